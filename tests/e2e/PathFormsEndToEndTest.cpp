// SPDX-License-Identifier: MIT
// The built program on paths typed the way a terminal user types them, and on names that a cabinet
// can only hold in another form: the output lands where the folder's own name says, and no file
// of a packed tree is silently given up for another.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>

#include "e2e/HeadlessRun.h"
#include "support/LocalBytes.h"
#include "support/Support.h"

namespace brixamo::test {
namespace {

// Every cabinet below root, as paths relative to it.
QStringList CabinetsBelow(const QString& root) {
    QStringList found;
    QDirIterator it(root, {"*.CAB"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) found << QDir(root).relativeFilePath(it.next());
    return found;
}

// "." and ".." name a folder as surely as its name does: the cabinet is FOLDER.CAB beside that
// folder, never a hidden "..CAB" inside the tree being packed.
TEST(PathFormsEndToEnd, DotFormsPackTheFolderTheyName) {
    const struct {
        const char* workingDir;
        const char* path;
    } cases[] = {
        {"Docs", "."},
        {"Docs/sub", ".."},
        {"", "Docs/."},
        {"Docs", "../Docs/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.workingDir) + " : " + c.path);
        TempDir dir;
        writeFile(dir.file("Docs/a.txt"), "top");
        writeFile(dir.file("Docs/sub/b.txt"), "below");
        const ProcessResult run = RunHeadless({QString::fromUtf8(c.path)}, dir.file(c.workingDir));
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(CabinetsBelow(dir.path()).join(", ").toStdString(), "DOCS.CAB");
    }
}

// ".." after a link goes where the system goes: out of the link's target, not back beside the
// link.
TEST(PathFormsEndToEnd, DotDotAfterALinkLeadsOutOfItsTarget) {
    TempDir dir;
    writeFile(dir.file("real/x/in.txt"), "below the target");
    writeFile(dir.file("real/beside.txt"), "beside the target");
    writeFile(dir.file("here/own.txt"), "beside the link");
    ASSERT_TRUE(QFile::link(dir.file("real/x"), dir.file("here/lnk")));
    const ProcessResult run = RunHeadless({"lnk/.."}, dir.file("here"));
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(CabinetsBelow(dir.path()).join(", ").toStdString(), "REAL.CAB");
}

// A "\" is an ordinary character in a Linux name but the separator inside a cabinet, so `a\b` and
// the file b of folder a would be stored under one name and one of them lost on extraction. The
// pack is refused instead, naming the file, and no cabinet is left.
TEST(PathFormsEndToEnd, ABackslashNameNeverTakesAnotherFilesPlace) {
    TempDir dir;
    writeFile(dir.file("Tree/a\\b"), "the file with a backslash");
    writeFile(dir.file("Tree/a/b"), "the file in folder a");
    const ProcessResult pack = RunHeadless({dir.file("Tree")});
    EXPECT_EQ(pack.exitCode, 1) << pack.err.toStdString();
    EXPECT_TRUE(pack.err.contains("Can't store a\\b: a backslash separates folders in a cabinet"))
        << pack.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.file("TREE.CAB")));
    EXPECT_EQ(CabinetsBelow(dir.path()), QStringList());
}

// Names that no reader can put back as they were: the pack fails naming the file and what to
// rename, and leaves no cabinet. Case twins are no such names: they come back on Linux.
TEST(PathFormsEndToEnd, NamesNoReaderCanPutBackAreRefused) {
    const QByteArray longName = "d/" + QByteArray(254, 'n');  // 256 bytes stored, 255 the most
    const struct {
        const char* what;
        std::vector<QByteArray> files;  // below Tree, as bytes
        QStringList inMessage;          // empty: the pack succeeds
    } cases[] = {
        {"a stored name of 256 bytes",
         {longName},
         {"longer than 255 bytes", "rename the file or its folders"}},
        {"a drive at the top",
         {"c:/in.txt", "in.txt"},
         {"Can't store c:/in.txt", "c:", "rename that folder"}},
        {"a Latin-1 and a UTF-8 name read back as one",
         {"caf\xE9.txt", "caf\xC3\xA9.txt"},
         {"it would be extracted onto", "rename one of the two"}},
        {"case twins", {"A.txt", "a.txt"}, {}},
        {"a drive further down, and a name that only starts like one", {"sub/c:/x.txt", "c:x.txt"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const QByteArray& file : c.files) {
            const QByteArray path = LocalBytes(dir.file("Tree/")) + file;
            QDir().mkpath(FromLocalBytes(path.left(path.lastIndexOf('/'))));
            writeFileBytes(path, "contents of " + file);
        }
        const ProcessResult pack = RunHeadless({dir.file("Tree")});
        if (c.inMessage.isEmpty()) {
            EXPECT_EQ(pack.exitCode, 0) << pack.err.toStdString();
            const ProcessResult unpack = RunHeadless({dir.file("TREE.CAB")});
            EXPECT_EQ(unpack.exitCode, 0) << unpack.err.toStdString();
            EXPECT_EQ(listTree(dir.file("TREE")).size(), static_cast<qsizetype>(c.files.size()));
            continue;
        }
        EXPECT_EQ(pack.exitCode, 1) << pack.err.toStdString();
        const QString err = QString::fromLocal8Bit(pack.err);
        for (const QString& words : c.inMessage) EXPECT_TRUE(err.contains(words)) << err.toStdString();
        EXPECT_EQ(CabinetsBelow(dir.path()), QStringList());
    }
}

}  // namespace
}  // namespace brixamo::test
