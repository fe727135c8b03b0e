// SPDX-License-Identifier: MIT
// The built program run headless on temporary trees: what it writes, what it prints, its status.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include "cabinet/OperationFixture.h"
#include "e2e/HeadlessRun.h"
#include "support/Support.h"

namespace brixamo::test {
namespace {

// Runs the program without any display, as a desktop-less session would.
ProcessResult RunBrixamo(const QStringList& args, const QString& workingDir = {}) {
    return RunHeadless(args, workingDir);
}

// A tree of sub-folders, empty files, one large file over many data blocks and non-ASCII names,
// each with a modification time on an even second, as DOS time keeps it.
void MakeTree(const QString& root) {
    // The odd sizes leave a short last block: a cabinet block holds at most 32768 bytes of data,
    // so 3 * 1024 * 1024 + 17 bytes make 96 full blocks and one of 17.
    const struct {
        const char* name;
        std::size_t size;
        bool compressible;
    } files[] = {
        {"readme.txt", 1200, true},
        {"empty.dat", 0, false},
        {"sub/empty2", 0, false},
        {"sub/deeper/notes.md", 70000, true},
        {"sub/deeper/noise.bin", 100000, false},
        {"big/large.bin", 3 * 1024 * 1024 + 17, true},
        {"big/large-noise.bin", 1024 * 1024 + 5, false},
        {"Grüße/café.txt", 300, true},
        {"日本/ファイル.txt", 500, true},
    };
    // Each file has its own seed, so that contents swapped between two files would show.
    std::uint32_t seed = 1;
    qint64 time = 1500000000;
    for (const auto& f : files) {
        const QString path = root + "/" + QString::fromUtf8(f.name);
        writeFile(path, seededBytes(seed++, f.size, f.compressible));
        // The step is added before use, so the first file gets 1500086402. Start and step are both
        // even, which keeps each time exact in DOS time's two-second units.
        SetMTime(path, time += 3600 * 24 + 2);
    }
}

// True when every file of both trees has the same relative name, bytes and (optionally) time.
void ExpectSameTree(const QString& expected, const QString& actual, bool times) {
    const QStringList names = listTree(expected);
    // Equal lists catch missing and extra files alike, and must hold before the names are used to
    // read both sides. A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_EQ(listTree(actual), names);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // Digests are compared so that a mismatch prints two short strings and not megabytes of
        // data.
        EXPECT_EQ(sha256Hex(readFile(actual + "/" + name)), sha256Hex(readFile(expected + "/" + name)));
        if (times) {
            EXPECT_EQ(MTime(actual + "/" + name), MTime(expected + "/" + name));
        }
    }
}

class EndToEnd : public ::testing::Test {
  protected:
    TempDir dir;
};

// The cabinet's name is the folder's in upper case, and extraction goes into a folder named after
// the cabinet. Tree and TREE are therefore two folders only where the file system tells case
// apart, and the comparison relies on that.
TEST_F(EndToEnd, FolderIsPackedAndExtractedBackIdentically) {
    MakeTree(dir.file("Tree"));
    const ProcessResult pack = RunBrixamo({dir.file("Tree")});
    ASSERT_EQ(pack.exitCode, 0) << pack.err.toStdString();
    ASSERT_TRUE(QFileInfo(dir.file("TREE.CAB")).isFile());

    const ProcessResult unpack = RunBrixamo({dir.file("TREE.CAB")});
    ASSERT_EQ(unpack.exitCode, 0) << unpack.err.toStdString();
    ExpectSameTree(dir.file("Tree"), dir.file("TREE"), true);
    EXPECT_TRUE(unpack.err.contains("TREE.CAB  --->  ")) << unpack.err.toStdString();
}

// Runs through the peers.
using EndToEndInterop = EndToEnd;

TEST_F(EndToEndInterop, PackedFolderOpensIdenticallyInEveryPeer) {
    MakeTree(dir.file("Tree"));
    ASSERT_EQ(RunBrixamo({dir.file("Tree")}).exitCode, 0);
    const struct {
        const char* program;
        QStringList args;  // the output folder follows the cabinet in each form below
    } peers[] = {
        {"cabextract", {"-q", "-d", dir.file("cabextract"), dir.file("TREE.CAB")}},
        {"7zz", {"x", "-y", "-o" + dir.file("7zz"), dir.file("TREE.CAB")}},
        {"bsdtar", {"-x", "-f", dir.file("TREE.CAB"), "-C", dir.file("bsdtar")}},
    };
    // A missing peer is passed over with a message, since GTEST_SKIP would end the test before the
    // remaining peers had their turn.
    for (const auto& peer : peers) {
        SCOPED_TRACE(peer.program);
        const QString program = findProgram(peer.program);
        if (program.isEmpty()) {
            std::printf("skipping %s: not installed\n", peer.program);
            continue;
        }
        // Made beforehand because bsdtar changes into the folder given with -C, which must exist.
        QDir().mkpath(dir.file(peer.program));
        const ProcessResult r = runProcess(program, peer.args);
        ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        // Only names and bytes are compared here, not modification times.
        ExpectSameTree(dir.file("Tree"), dir.file(peer.program), false);
    }
}

TEST_F(EndToEndInterop, CabinetOfGcabIsExtracted) {
    const QString gcab = findProgram("gcab");
    if (gcab.isEmpty()) GTEST_SKIP() << "gcab is not installed";
    MakeTree(dir.file("src"));
    QStringList args{"-c", "-z", dir.file("peer.cab")};
    // These names are relative to src, so gcab has to run in that folder to find the files.
    args << listTree(dir.file("src"));
    const ProcessResult made = runProcess(gcab, args, dir.file("src"));
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();

    const ProcessResult r = RunBrixamo({dir.file("peer.cab")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    ExpectSameTree(dir.file("src"), dir.file("peer"), false);
}

// The cabinet of a single file takes its name in upper case with the last letter of the extension
// replaced: readme.txt becomes README.TX_. Expansion gives the lower-case name back, which the
// cabinet's own file name no longer holds.
TEST_F(EndToEnd, TextFileIsCompressedAndExpandedBack) {
    writeFile(dir.file("readme.txt"), seededBytes(7, 50000, true));
    SetMTime(dir.file("readme.txt"), 1234567890);
    const ProcessResult pack = RunBrixamo({dir.file("readme.txt")});
    ASSERT_EQ(pack.exitCode, 0) << pack.err.toStdString();
    ASSERT_TRUE(QFileInfo(dir.file("README.TX_")).isFile());

    // Expanding in another folder keeps the original out of the way, so both files are there to
    // compare.
    QDir().mkpath(dir.file("back"));
    ASSERT_TRUE(QFile::rename(dir.file("README.TX_"), dir.file("back/README.TX_")));
    const ProcessResult unpack = RunBrixamo({dir.file("back/README.TX_")});
    ASSERT_EQ(unpack.exitCode, 0) << unpack.err.toStdString();
    EXPECT_EQ(readFile(dir.file("back/readme.txt")), readFile(dir.file("readme.txt")));
    EXPECT_EQ(MTime(dir.file("back/readme.txt")), 1234567890);
}

// A path typed in a terminal names a file of the current folder, without any folder part.
TEST_F(EndToEnd, PathsRelativeToTheCurrentFolderWork) {
    writeFile(dir.file("Docs/sub/b.txt"), "only in a sub-folder");
    writeFile(dir.file("readme.txt"), "text");
    ASSERT_EQ(RunBrixamo({"Docs"}, dir.path()).exitCode, 0);
    ASSERT_EQ(RunBrixamo({"readme.txt"}, dir.path()).exitCode, 0);
    // With the original moved away, the readme.txt read at the end can only come from the
    // expansion.
    ASSERT_TRUE(QFile::rename(dir.file("readme.txt"), dir.file("original.txt")));

    const ProcessResult extract = RunBrixamo({"DOCS.CAB"}, dir.path());
    EXPECT_EQ(extract.exitCode, 0) << extract.err.toStdString();
    EXPECT_EQ(readFile(dir.file("DOCS/sub/b.txt")), "only in a sub-folder");
    const ProcessResult expand = RunBrixamo({"README.TX_"}, dir.path());
    EXPECT_EQ(expand.exitCode, 0) << expand.err.toStdString();
    EXPECT_EQ(readFile(dir.file("readme.txt")), "text");
}

// Each failure of an operation: its text on standard error, status 1, and nothing lost.
TEST_F(EndToEnd, FailuresPrintTheirTextAndExitWithOne) {
    // Sub-folders alone do not count as content: no file lies anywhere below this folder.
    QDir().mkpath(dir.file("empty/a/b"));
    writeFile(dir.file("setup.ex_"), "plain text");
    writeFile(dir.file("src/a.txt"), "a");
    writeFile(dir.file("src/b.txt"), "b");
    // Two files in a cabinet whose name does not end in CAB: it would be expanded to a single
    // file, so it is refused.
    MakeCabinet(dir.file("DATA.BIN"), {{dir.file("src/a.txt"), "a.txt"}, {dir.file("src/b.txt"), "b.txt"}});
    // Without an extension to drop, the destination folder would bear the name of the cabinet
    // itself, which is already taken by a file.
    MakeCabinet(dir.file("MYCAB"), {{dir.file("src/a.txt"), "a.txt"}});
    // The stored name is the cabinet's own, so expanding it in place would overwrite the cabinet
    // being read.
    MakeCabinet(dir.file("self.bin"), {{dir.file("src/a.txt"), "self.bin"}});
    writeFile(dir.file("blocked.txt"), "cannot be replaced");
    QDir().mkpath(dir.file("BLOCKED.TX_/in-the-way"));  // a folder where the cabinet would go
    // The path grows by 41 characters a turn, each folder name staying at 40, and is then cut to
    // 250. If the cut falls just after a slash, that slash is dropped and 249 remain.
    QString deep = dir.path();
    while (deep.size() < 250) deep += "/" + QString(40, 'd');
    deep = deep.left(250);
    while (deep.endsWith('/')) deep.chop(1);
    QDir().mkpath(deep);
    // The cabinet's path is about 256 characters and can still be opened; the file inside would
    // land at about 250 + 2 + 21 = 273, in folder x, and it is this longer path that fails.
    MakeCabinet(deep + "/x.cab", {{dir.file("src/a.txt"), QString(20, 'n')}});

    const struct {
        QString path;
        const char* text;
    } cases[] = {
        {dir.file("empty"), "This folder is empty or not exist"},
        {dir.file("setup.ex_"), "Can't compress file with a trailing underscore in the extension"},
        {dir.file("DATA.BIN"), "More than one object is compressed into this Cabinet file"},
        {dir.file("MYCAB"), "Can't create destination folder"},
        {dir.file("self.bin"), "SetupIterateCabinet failed to decompress this Cabinet file"},
        {dir.file("blocked.txt"), "MakeCab object failed to compress this file"},
        {deep + "/x.cab", "SetupIterateCabinet failed to extract objects from this Cabinet file"},
    };
    // Taken before the runs, to show afterwards that the failed expansion left the cabinet's bytes
    // alone.
    const QByteArray cabinetBefore = readFile(dir.file("self.bin"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ProcessResult r = RunBrixamo({c.path});
        EXPECT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, 1);
        // Only the presence of the text is checked, so other lines around it on standard error do
        // no harm.
        EXPECT_TRUE(r.err.contains(c.text)) << r.err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(dir.file("EMPTY.CAB")));
    EXPECT_EQ(readFile(dir.file("self.bin")), cabinetBefore);
    // The folder in the way must survive with its content, not be cleared to make room for the
    // cabinet.
    EXPECT_TRUE(QFileInfo(dir.file("BLOCKED.TX_/in-the-way")).isDir());
}

}  // namespace
}  // namespace brixamo::test
