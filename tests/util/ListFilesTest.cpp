// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "platform/system/DirectoryEnum.h"
#include "platform/system/LocalBytes.h"
#include "platform/system/RaisedError.h"
#include "support/Support.h"
#include "util/modApiUtils.h"

namespace brixamo::test {
namespace {

TEST(ListFiles, NothingToListGivesAnEmptyList) {
    TempDir dir;
    writeFile(dir.file("plain.txt"), "x");
    QDir().mkpath(dir.file("empty"));
    QDir().mkpath(dir.file("hollow/a/b"));
    QDir().mkpath(dir.file("hollow/c"));
    const struct {
        QString path;
        const char* why;
    } cases[] = {
        {"", "empty path"},
        {dir.file("missing"), "missing path"},
        {dir.file("plain.txt"), "a file, not a folder"},
        {dir.file("empty"), "empty folder"},
        {dir.file("hollow"), "only empty sub-folders"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_TRUE(ListFiles(Bytes(c.path), true, "*").isEmpty());
    }
}

// Byte order, not the file system's: the same tree must give the same cabinet wherever it lies.
TEST(ListFiles, OwnFilesFirstThenEachSubFolderDepthFirstInByteOrder) {
    TempDir dir;
    const QString docs = dir.file("Docs");
    const QByteArray latin1 = "caf\xE9.txt";  // not UTF-8: listed all the same
    const char* const created[] = {
        "b.txt",  "Sub/e.txt",  "a.txt", "Sub/Deeper/d.txt", "\xC3\xA9t\xC3\xA9.txt",
        "Z",      "9.txt",      "B.txt", "Other/f.txt",      "Sub/c.txt",
        "10.txt", "apple/g.txt"};
    for (const char* name : created) writeFile(docs + "/" + QString::fromUtf8(name), name);
    writeFileBytes(LocalBytes(docs) + "/" + latin1, "latin-1");

    const QList<QByteArray> expected = {"10.txt",      "9.txt",     "B.txt",     "Z",
                                        "a.txt",       "b.txt",     latin1,      "\xC3\xA9t\xC3\xA9.txt",
                                        "Other/f.txt", "Sub/c.txt", "Sub/e.txt", "Sub/Deeper/d.txt",
                                        "apple/g.txt"};
    QList<QByteArray> listed;
    for (const std::string& path : ListFiles(Bytes(docs), true, "*"))
        listed << QByteArray::fromStdString(path.substr(LocalBytes(docs).size() + 1));
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(Texts(ListFiles(Bytes(docs + "/"), true, "*").paths()),
              Texts(ListFiles(Bytes(docs), true, "*").paths()))
        << "a trailing \"/\" is never doubled";
    EXPECT_EQ(ListFiles(Bytes(docs), false, "*").size(), 8);
}

TEST(ListFiles, LeavesOutHiddenAndSystemEntriesAndLinksToFolders) {
    TempDir dir;
    const QString root = dir.file("root");
    writeFile(root + "/kept.txt", "k");
    writeFile(root + "/.hidden.txt", "h");
    writeFile(root + "/.hiddendir/inside.txt", "h");
    writeFile(root + "/sub/.deep/inside.txt", "h");
    writeFile(root + "/sub/kept2.txt", "k");
    writeFile(dir.file("outside/elsewhere.txt"), "o");
    ASSERT_EQ(mkfifo(QFile::encodeName(root + "/pipe").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(dir.file("outside"), root + "/folderlink"));
    ASSERT_TRUE(QFile::link(root + "/kept.txt", root + "/filelink"));
    ASSERT_TRUE(QFile::link(dir.file("nowhere"), root + "/dangling"));

    QStringList listed = Texts(ListFiles(Bytes(root), true, "*").paths());
    listed.sort();
    EXPECT_EQ(listed, QStringList({root + "/filelink", root + "/kept.txt", root + "/sub/kept2.txt"}));
}

TEST(ListFiles, PatternFiltersFilesButEverySubFolderIsEntered) {
    TempDir dir;
    const QString root = dir.file("root");
    writeFile(root + "/a.TXT", "a");
    writeFile(root + "/b.txt", "b");
    writeFile(root + "/cTXT", "c");
    writeFile(root + "/x.doc/inner.TXT", "d");

    EXPECT_EQ(Texts(ListFiles(Bytes(root), true, "TXT").paths()),
              QStringList({root + "/a.TXT", root + "/x.doc/inner.TXT"}));
}

TEST(ListFiles, UnreadableSubFolderRaisesInsteadOfLeavingFilesOut) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    TempDir dir;
    const QString root = dir.file("root");
    writeFile(root + "/a.txt", "a");
    writeFile(root + "/locked/b.txt", "b");
    ASSERT_EQ(chmod(QFile::encodeName(root + "/locked").constData(), 0), 0);

    try {
        ListFiles(Bytes(root), true, "*");
        ADD_FAILURE() << "an unreadable folder was passed over";
    } catch (const RaisedError& error) {
        EXPECT_EQ(error.number(), kErrPathAccess);
        EXPECT_TRUE(QString::fromStdString(error.description()).contains(root + "/locked"))
            << error.description();
    }
    chmod(QFile::encodeName(root + "/locked").constData(), 0700);
}

TEST(DirectoryEnum, StarDotStarMatchesNamesWithAndWithoutADot) {
    TempDir dir;
    writeFile(dir.file("plain"), "");
    writeFile(dir.file("dotted.ext"), "");
    QDir().mkpath(dir.file("folder"));
    QStringList names;
    std::string name;
    for (DirectoryEnum e(Bytes(dir.path() + "/*.*"), DirectoryEnum::Kind::Files); e.next(name);)
        names << Text(name);
    names.sort();
    EXPECT_EQ(names, QStringList({"dotted.ext", "plain"}));
    names.clear();
    for (DirectoryEnum e(Bytes(dir.path() + "/*.*"), DirectoryEnum::Kind::FilesAndFolders); e.next(name);)
        names << Text(name);
    names.sort();
    EXPECT_EQ(names, QStringList({"dotted.ext", "folder", "plain"}));
}

}  // namespace
}  // namespace brixamo::test
