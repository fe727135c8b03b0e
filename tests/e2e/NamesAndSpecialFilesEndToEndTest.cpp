// SPDX-License-Identifier: MIT
// The built program on names that are not UTF-8, on special files in place of files, and on
// damaged cabinets: every name packed, nothing blocking, no failure reported as success.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "cabinet/OperationFixture.h"
#include "e2e/HeadlessRun.h"
#include "platform/cab/CabBuilder.h"
#include "platform/cab/common/Format.h"
#include "platform/system/LocalBytes.h"
#include "support/Support.h"

namespace brixamo::test {
namespace {

// Runs the program headless on one path given as raw bytes, which QProcess would re-encode: a
// shell turns the octal escapes back into the bytes. A run that hangs ends as crashed.
ProcessResult RunOnBytes(const QByteArray& path) {
    QByteArray escaped;
    for (const char c : path) escaped += "\\" + QByteArray::number(static_cast<unsigned char>(c), 8);
    const QString exe = QString::fromUtf8(BRIXAMO_EXE);
    return RunProgramHeadless("/bin/sh",
                              {"-c", "exec \"$0\" \"$(printf \"$1\")\"", exe, QString::fromLatin1(escaped)},
                              QFileInfo(exe).path());
}

bool existsBytes(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

class NamesEndToEnd : public ::testing::Test {
  protected:
    TempDir dir;
    QByteArray at(const char* relative) const { return LocalBytes(dir.path()) + "/" + relative; }
};

// A Latin-1 name is packed as its bytes, unflagged: a reader of unflagged names as Windows-1252
// (ours) gives café.txt, a reader that keeps the bytes gives them back as they were.
// Read back by cabextract too.
using NamesEndToEndInterop = NamesEndToEnd;

TEST_F(NamesEndToEndInterop, LatinOneNameIsPackedAndReadBack) {
    QDir().mkpath(dir.file("Tree/sub"));
    writeFileBytes(at("Tree/caf\xE9.txt"), "latin-1 name");
    writeFileBytes(at("Tree/sub/\xFF\xFE"), "two bytes that never start UTF-8");
    writeFile(dir.file(QString::fromUtf8("Tree/naïve.txt")), "utf-8 name");
    const ProcessResult pack = RunHeadless({dir.file("Tree")});
    ASSERT_EQ(pack.exitCode, 0) << pack.err.toStdString();
    EXPECT_FALSE(pack.err.contains("caf\xE9")) << "an undecodable byte reached standard error raw";
    EXPECT_TRUE(pack.err.contains("caf\xEF\xBF\xBD.txt")) << pack.err.toStdString();

    const ProcessResult unpack = RunHeadless({dir.file("TREE.CAB")});
    ASSERT_EQ(unpack.exitCode, 0) << unpack.err.toStdString();
    EXPECT_EQ(readFile(dir.file(QString::fromUtf8("TREE/café.txt"))), "latin-1 name");
    EXPECT_EQ(readFile(dir.file(QString::fromUtf8("TREE/sub/ÿþ"))), "two bytes that never start UTF-8");
    EXPECT_EQ(readFile(dir.file(QString::fromUtf8("TREE/naïve.txt"))), "utf-8 name");

    const QString cabextract = findProgram("cabextract");
    if (cabextract.isEmpty()) GTEST_SKIP() << "cabextract is not installed";
    const ProcessResult peer = runProcess(cabextract, {"-q", "-d", dir.file("peer"), dir.file("TREE.CAB")});
    ASSERT_EQ(peer.exitCode, 0) << peer.err.toStdString();
    EXPECT_EQ(readFileBytes(at("peer/caf\xE9.txt")), "latin-1 name");
    EXPECT_EQ(readFile(dir.file(QString::fromUtf8("peer/naïve.txt"))), "utf-8 name");
}

// A name that begins with a byte order mark is a name of its own, not the name after the mark: both
// files are packed under their own names and come back with their own contents.
TEST_F(NamesEndToEnd, ANameBeginningWithAByteOrderMarkKeepsIt) {
    QDir().mkpath(dir.file("Marks"));
    writeFileBytes(at("Marks/\xEF\xBB\xBF"
                      "a.txt"),
                   "after the mark");
    writeFileBytes(at("Marks/a.txt"), "plain");
    const ProcessResult pack = RunHeadless({dir.file("Marks")});
    ASSERT_EQ(pack.exitCode, 0) << pack.err.toStdString();
    const ProcessResult unpack = RunHeadless({dir.file("MARKS.CAB")});
    ASSERT_EQ(unpack.exitCode, 0) << unpack.err.toStdString();
    EXPECT_EQ(readFileBytes(at("MARKS/\xEF\xBB\xBF"
                               "a.txt")),
              "after the mark");
    EXPECT_EQ(readFileBytes(at("MARKS/a.txt")), "plain");
}

// A name flagged UTF-8 that is not has nothing better to be read as than its bytes: the folder
// and the file below it are made under those very bytes, and the run succeeds.
TEST_F(NamesEndToEnd, FlaggedNameWithABadByteIsExtractedUnderItsBytes) {
    CabRecipe recipe;
    recipe.files = {{"d\xE9\\f.txt", "below a bad byte", 0, 0x20 | cab::kAttribNameIsUtf8}};
    writeFile(dir.file("bad.cab"), buildCabinet(recipe).bytes);
    const ProcessResult r = RunHeadless({dir.file("bad.cab")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readFileBytes(at("bad/d\xE9/f.txt")), "below a bad byte");
}

// Paths that are not UTF-8 on the command line: a folder packed beside itself, a file compressed
// beside itself and expanded back, each under the name made from the very bytes given.
TEST_F(NamesEndToEnd, CommandLinePathThatIsNotUtf8Works) {
    ASSERT_EQ(::mkdir(at("D\xE9j\xE0").constData(), 0755), 0);
    writeFileBytes(at("D\xE9j\xE0/f.txt"), "in a latin-1 folder");
    writeFileBytes(at("caf\xE9.txt"), "a latin-1 file");

    const ProcessResult folder = RunOnBytes(at("D\xE9j\xE0"));
    ASSERT_EQ(folder.exitCode, 0) << folder.err.toStdString();
    EXPECT_TRUE(existsBytes(at("D\xE9J\xE0.CAB")));
    const ProcessResult file = RunOnBytes(at("caf\xE9.txt"));
    ASSERT_EQ(file.exitCode, 0) << file.err.toStdString();
    EXPECT_FALSE(file.err.contains("caf\xE9")) << "an undecodable byte reached standard error raw";
    ASSERT_TRUE(existsBytes(at("CAF\xE9.TX_")));

    QDir().mkpath(dir.file("back"));
    ASSERT_EQ(::rename(at("CAF\xE9.TX_").constData(), at("back/CAF\xE9.TX_").constData()), 0);
    const ProcessResult expand = RunOnBytes(at("back/CAF\xE9.TX_"));
    ASSERT_EQ(expand.exitCode, 0) << expand.err.toStdString();
    // The stored name had no UTF-8 flag: it comes back as Windows-1252 reads it.
    EXPECT_EQ(readFile(dir.file(QString::fromUtf8("back/café.txt"))), "a latin-1 file");
}

// The same tree gives the same cabinet, whatever order its folders' entries were made in and
// whatever order the file system lists them in: one copy lies in memory (tmpfs lists the newest
// entry first) where that is at hand, the other beside the test's folder.
TEST_F(NamesEndToEnd, SameTreeGivesTheSameCabinet) {
    QTemporaryDir inMemory(QFileInfo("/dev/shm").isWritable() ? "/dev/shm/brixamo-test-XXXXXX"
                                                              : dir.file("two-XXXXXX"));
    ASSERT_TRUE(inMemory.isValid());
    const QString copies[] = {dir.file("one"), inMemory.path()};
    QStringList names = {"b.txt", "A.txt", "sub/z.bin", "sub/y.bin", "c.txt", "sub/deep/x", "a.txt", "Z"};
    for (const QString& copy : copies) {
        for (const QString& name : names) {
            const QString path = copy + "/Tree/" + name;
            writeFile(path, name.toUtf8());
            SetMTime(path, 1600000000);
        }
        std::reverse(names.begin(), names.end());
        const ProcessResult r = RunHeadless({copy + "/Tree"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    const QByteArray one = readFile(copies[0] + "/TREE.CAB");
    EXPECT_FALSE(one.isEmpty());
    EXPECT_EQ(one, readFile(copies[1] + "/TREE.CAB"));
}

// A control character in a name is shown escaped, never sent to the terminal as it is.
TEST_F(NamesEndToEnd, ControlCharactersInNamesAreShownEscaped) {
    QDir().mkpath(dir.file("Tree"));
    writeFileBytes(at("Tree/two\nlines\x1B[2J.txt"), "x");
    const ProcessResult pack = RunHeadless({dir.file("Tree")});
    ASSERT_EQ(pack.exitCode, 0) << pack.err.toStdString();
    EXPECT_TRUE(pack.err.contains("two\\x0Alines\\x1B[2J.txt")) << pack.err.toStdString();
    EXPECT_FALSE(pack.err.contains('\x1B'));
}

// A FIFO or socket given as the path is no cabinet and cannot be compressed; nothing waits on it.
TEST_F(NamesEndToEnd, SpecialFileAsThePathFailsWithoutBlocking) {
    ASSERT_EQ(::mkfifo(at("pipe").constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(at("pipe.cab").constData(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = at("sock");
    ASSERT_LT(static_cast<std::size_t>(socketPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), static_cast<std::size_t>(socketPath.size()));
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    for (const char* name : {"pipe", "pipe.cab", "sock"}) {
        SCOPED_TRACE(name);
        const ProcessResult r = RunOnBytes(at(name));
        ASSERT_FALSE(r.crashed) << "the run hung";
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains("MakeCab object failed to compress this file")) << r.err.toStdString();
    }
    ::close(sock);
    QStringList beside =
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    beside.sort();
    EXPECT_EQ(beside, QStringList({"pipe", "pipe.cab", "sock"})) << "no cabinet or temporary is left";
}

// A file that begins as a cabinet but does not read as one fails as "not a Cabinet file", by
// extraction or expansion as its name says, and is never compressed into NAME.CA_.
TEST_F(NamesEndToEnd, DamagedCabinetsFailInsteadOfBeingCompressed) {
    CabRecipe recipe;
    recipe.files = {{"a.txt", "aaaa"}, {"b.txt", "bbbb"}};
    const QByteArray good = buildCabinet(recipe).bytes;
    CabRecipe nothing;
    nothing.files = {{"..\\..", "no name left"}};
    writeFile(dir.file("cut.cab"), good.left(40));
    writeFile(dir.file("cut.bin"), good.left(40));
    writeFile(dir.file("names.cab"), buildCabinet(nothing).bytes);
    writeFile(dir.file("names.bin"), buildCabinet(nothing).bytes);
    for (const char* name : {"cut.cab", "cut.bin", "names.cab", "names.bin"}) {
        SCOPED_TRACE(name);
        const ProcessResult r = RunHeadless({dir.file(name)});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains("This is not a Cabinet file")) << r.err.toStdString();
    }
    QStringList beside = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    beside.sort();
    EXPECT_EQ(beside, QStringList({"cut.bin", "cut.cab", "names.bin", "names.cab"}));
}

// Four letters are not a cabinet: a text that merely starts with them is compressed and comes
// back as it was.
TEST_F(NamesEndToEnd, AFileThatOnlyStartsWithTheSignatureIsCompressed) {
    writeFile(dir.file("notes.txt"), "MSCF is how my notes start");
    const ProcessResult pack = RunHeadless({dir.file("notes.txt")});
    ASSERT_EQ(pack.exitCode, 0) << pack.err.toStdString();
    QDir().mkpath(dir.file("back"));
    ASSERT_TRUE(QFile::rename(dir.file("NOTES.TX_"), dir.file("back/NOTES.TX_")));
    const ProcessResult unpack = RunHeadless({dir.file("back/NOTES.TX_")});
    ASSERT_EQ(unpack.exitCode, 0) << unpack.err.toStdString();
    EXPECT_EQ(readFile(dir.file("back/notes.txt")), "MSCF is how my notes start");
}

// Every broken cabinet of the corpus that carries the signature fails; one without it is a plain
// file like any other and is compressed.
TEST(CorpusEndToEnd, BrokenCabinetsEndInFailureAndAreNeverCompressed) {
    const auto corpus = corpusDir();
    if (!corpus) GTEST_SKIP() << "the corpus of real cabinets is absent";
    int broken = 0;
    for (const QStringList& row : readTsv(*corpus + "/MANIFEST.tsv")) {
        if (row.size() < 8 || row[7] != "broken") continue;
        ++broken;
        SCOPED_TRACE(row[0].toStdString());
        TempDir dir;
        const QString name = QFileInfo(row[0]).fileName();
        ASSERT_TRUE(QFile::copy(*corpus + "/" + row[0], dir.file(name)));
        const bool signature = readFile(dir.file(name)).startsWith("MSCF");
        const ProcessResult r = RunHeadless({dir.file(name)});
        ASSERT_FALSE(r.crashed);
        const QStringList compressed = QDir(dir.path()).entryList({"*_"}, QDir::Files);
        if (signature) {
            EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
            EXPECT_TRUE(compressed.isEmpty()) << compressed.join(' ').toStdString();
        } else {
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_EQ(compressed.size(), 1);
        }
    }
    EXPECT_GT(broken, 0);
}

}  // namespace
}  // namespace brixamo::test
