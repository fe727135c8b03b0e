// SPDX-License-Identifier: MIT
// The built program told what to do, as the desktop entry and the file managers' actions tell it,
// and handed names that only Linux allows: what the user asked for is what happens.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "e2e/HeadlessRun.h"
#include "support/Support.h"

namespace brixamo::test {
namespace {

QString lineAfter(const QByteArray& err, const QString& text) {
    const QStringList lines = QString::fromLocal8Bit(err).split(u'\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        if (lines[i] == text) return lines[i + 1];
    return {};
}

// Told to extract what is no cabinet: the error and its cause, nothing written, never a pack.
TEST(IntentEndToEnd, ExtractingWhatIsNoCabinetFailsAndWritesNothing) {
    const struct {
        const char* what;
        const char* name;
        bool folder;
    } cases[] = {
        {"an error page saved as .cab", "download.cab", false},
        {"another installer's data1.cab", "data1.cab", false},
        {"a plain file named otherwise", "notes.txt", false},
        {"a folder", "Docs", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const QString path = dir.file(c.name);
        if (c.folder)
            writeFile(path + "/a.txt", "a");
        else
            writeFile(path, c.name == QLatin1String("data1.cab") ? QByteArray("ISc(\x01\x02\x03 not ours", 16)
                                                                 : QByteArray("<html>Not found</html>\n"));
        const QStringList before = listEverything(dir.path());
        const ProcessResult r = RunHeadless({"--extract", path});
        EXPECT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_FALSE(lineAfter(r.err, "This is not a Cabinet file").isEmpty()) << r.err.toStdString();
        EXPECT_EQ(listEverything(dir.path()), before);
    }
}

// Told to compress a cabinet: it is compressed as the file it is, and comes back byte for byte.
TEST(IntentEndToEnd, CompressingACabinetMakesASingleFileCabinetOfIt) {
    TempDir dir;
    writeFile(dir.file("Photos/a.txt"), seededBytes(1, 4000, true));
    writeFile(dir.file("Photos/sub/b.bin"), seededBytes(2, 70000, false));
    ASSERT_EQ(RunHeadless({dir.file("Photos")}).exitCode, 0);
    const QByteArray cabinet = readFile(dir.file("PHOTOS.CAB"));
    ASSERT_TRUE(QFile::rename(dir.file("PHOTOS.CAB"), dir.file("backup.bin")));
    ASSERT_TRUE(QDir(dir.file("Photos")).removeRecursively());

    const ProcessResult r = RunHeadless({"--compress", dir.file("backup.bin")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.file("backup"))) << "unpacked";
    ASSERT_TRUE(QFile::exists(dir.file("BACKUP.BI_")));
    ASSERT_TRUE(QFile::remove(dir.file("backup.bin")));
    ASSERT_EQ(RunHeadless({dir.file("BACKUP.BI_")}).exitCode, 0);
    EXPECT_TRUE(readFile(dir.file("backup.bin")) == cabinet);

    // Told to extract, a cabinet of several files named otherwise goes into a folder.
    const ProcessResult x = RunHeadless({"--extract", dir.file("backup.bin")});
    EXPECT_EQ(x.exitCode, 0) << x.err.toStdString();
    EXPECT_EQ(listTree(dir.file("backup")), QStringList({"a.txt", "sub/b.bin"}));
}

// Names with a double quote, leading or trailing spaces, or given with a trailing "/": each is
// packed under its own name and comes back as it was.
TEST(IntentEndToEnd, EveryNameLinuxAllowsIsHandedOver) {
    const struct {
        const char* what;
        QString given;  // below the folder
        QString made;   // what packing it makes beside it
        bool folder;
    } cases[] = {
        {"a double quote", "say \"hi\".txt", "SAY \"HI\".TX_", false},
        {"a leading space", " lead.txt", " LEAD.TX_", false},
        {"a trailing space", "trail.txt ", "TRAIL.TX_", false},
        {"a folder ending in a space", "notes ", "NOTES .CAB", true},
        {"a folder given with a trailing /", "Docs/", "DOCS.CAB", true},
        {"a folder ending in a space, given with a trailing /", "old notes /", "OLD NOTES .CAB", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        QString name = c.given;
        if (name.endsWith(u'/')) name.chop(1);
        if (c.folder)
            writeFile(dir.file(name + "/inside.txt"), "inside");
        else
            writeFile(dir.file(name), "a name of its own");
        for (const QStringList& args :
             {QStringList{dir.file(c.given)}, QStringList{"--compress", dir.file(c.given)}}) {
            SCOPED_TRACE(args.join(' ').toStdString());
            QFile::remove(dir.file(c.made));
            const ProcessResult r = RunHeadless(args);
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_TRUE(QFile::exists(dir.file(c.made)))
                << listEverything(dir.path()).join(", ").toStdString();
        }
        // The cabinet gives the name back.
        const QString out = dir.file("back");
        ASSERT_TRUE(QDir().mkpath(out));
        ASSERT_TRUE(QFile::rename(dir.file(c.made), out + "/" + c.made));
        ASSERT_EQ(RunHeadless({"--extract", out + "/" + c.made}).exitCode, 0);
        QStringList back = listTree(out);
        back.removeOne(c.made);
        // A file comes back under its stored name; a folder's files into a folder named after the
        // cabinet.
        const QString expected = c.folder ? c.made.chopped(4) + "/inside.txt" : name;
        EXPECT_EQ(back, QStringList{expected});
    }
}

}  // namespace
}  // namespace brixamo::test
