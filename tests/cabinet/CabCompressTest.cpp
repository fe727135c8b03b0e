// SPDX-License-Identifier: MIT
// Single-file and folder compression, against a compressor double that records every call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "cabinet/CabState.h"
#include "cabinet/OperationFixture.h"
#include "cabinet/modApiCabinet.h"
#include "platform/cab/common/FolderAccess.h"
#include "support/Support.h"
#include "util/modApiUtils.h"

namespace brixamo::test {
namespace {

TEST(CabCompressedName, CutsTheExtensionToTwoCharactersAndAnUnderscore) {
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/tmp/readme.txt", "/tmp/README.TX_"},
        {"/tmp/notes", "/tmp/NOTES._"},
        {"/tmp/a.c", "/tmp/A.C_"},
        {"/tmp/data.gz", "/tmp/DATA.GZ_"},
        {"/tmp/page.html", "/tmp/PAGE.HT_"},
        {"/tmp/My.Dir/notes", "/tmp/My.Dir/NOTES._"},  // the folder's dot is no extension, its case is kept
        {"/tmp/file.", "/tmp/FILE.._"},                // a final dot gives an empty extension
        {"/tmp/setup.ex_", ""},
        {"/tmp/ARCHIVE.X_", ""},
        {"/home/Me/Docs/archive.tar.gz", "/home/Me/Docs/ARCHIVE.TAR.GZ_"},
        {"relative.txt", "RELATIVE.TX_"},
        {"/tmp/été.txt", "/tmp/ÉTÉ.TX_"},
        {"/tmp/straße.txt", "/tmp/STRASSE.TX_"},                   // one letter may upper-case to two
        {"/tmp/x.\xF0\x9F\x98\x80z", "/tmp/X.\xF0\x9F\x98\x80_"},  // two UTF-16 units: one character
        {"/tmp/x.a\xF0\x9F\x98\x80", "/tmp/X.A_"},                 // never half a character
        {"/tmp/caf\xE9.d\xE9x", "/tmp/CAF\xE9.D\xE9_"},            // bytes that are not UTF-8 stay, one each
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CabCompressedName(c.path), c.expected);
    }
}

class CompressTest : public EngineTest {
  protected:
    MakerDoubleScope maker;
    MakerLog& log() { return maker.log(); }
};

TEST_F(CompressTest, FileIsAddedUnderItsOwnNameBesideTheCabinet) {
    StartEngine();
    TempDir dir;
    const QString file = dir.file("readme.txt");
    writeFile(file, "text");

    EXPECT_TRUE(CabCompressFile(Bytes(file), ""));
    ASSERT_EQ(log().methods(), QStringList({"CreateCab", "AddFile", "CloseCab"}));
    EXPECT_EQ(log().calls[0].args, VariantList({dir.file("README.TX_").toStdString(), false, false, false}));
    EXPECT_EQ(log().calls[1].args, VariantList({file.toStdString(), std::string("readme.txt")}));
    EXPECT_EQ(log().calls[1].echo, "README.TX_  <---  " + file)
        << "the line is shown before the file is added";
}

TEST_F(CompressTest, FileWithTrailingUnderscoreIsRefusedWithoutOpeningACabinet) {
    StartEngine();
    EXPECT_FALSE(CabCompressFile("/tmp/setup.ex_", ""));
    EXPECT_TRUE(log().calls.empty());
    EXPECT_EQ(echo(), "Can't compress file with a trailing underscore in the extension");
}

TEST_F(CompressTest, AnyCompressorErrorOnAFileShowsOneFixedText) {
    StartEngine();
    for (const char* failing : {"CreateCab", "AddFile", "CloseCab"}) {
        SCOPED_TRACE(failing);
        log().calls.clear();
        log().failMethod = failing;
        cabstate::CabMaker = CreateObject(kMakeCabProgId);  // a fresh call count
        EXPECT_FALSE(CabCompressFile("/tmp/readme.txt", ""));
        EXPECT_EQ(echo(), "MakeCab object failed to compress this file");
        EXPECT_EQ(log().calls.back().method, failing) << "nothing more is asked of the compressor";
    }
}

TEST_F(CompressTest, CreateCabArgumentCountFollowsTheVersion) {
    StartEngine();
    TempDir dir;
    writeFile(dir.file("Docs/a.txt"), "a");
    const struct {
        const char* version;
        int args;
    } cases[] = {{"5.0", 3}, {"5.1", 4}, {"5.2", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        cabstate::CabOSVersion = c.version;
        log().calls.clear();
        ASSERT_TRUE(CabCompressFile(Bytes(dir.file("Docs/a.txt")), ""));
        ASSERT_TRUE(CabCompressFolder(Bytes(dir.file("Docs")), ""));
        for (const MakerCall& call : log().calls) {
            if (call.method == "CreateCab") {
                EXPECT_EQ(call.args.size(), c.args);
            }
        }
        EXPECT_EQ(log().methods().count("CreateCab"), 2);
    }
}

TEST_F(CompressTest, FolderTreeIsAddedInListingOrderWithNamesBelowTheFolder) {
    StartEngine();
    TempDir dir;
    const QString docs = dir.file("Docs");
    writeFile(docs + "/b.txt", "b");
    writeFile(docs + "/Sub/c.txt", "c");
    writeFile(docs + "/a.txt", "a");
    const QStringList files = Texts(ListFiles(Bytes(docs), true, "*").paths());
    ASSERT_EQ(files.size(), 3);

    EXPECT_TRUE(CabCompressFolder(Bytes(docs), ""));
    ASSERT_EQ(log().methods(), QStringList({"CreateCab", "AddFile", "AddFile", "AddFile", "CloseCab"}));
    EXPECT_EQ(log().calls[0].args, VariantList({dir.file("DOCS.CAB").toStdString(), false, false, false}));
    QStringList names;
    for (int i = 0; i < 3; ++i) {
        const MakerCall& call = log().calls[static_cast<std::size_t>(i) + 1];
        EXPECT_EQ(std::get<std::string>(call.args[0]), files[i].toStdString());
        EXPECT_EQ(call.echo, "DOCS.CAB  <---  " + files[i]);
        names << QString::fromStdString(std::get<std::string>(call.args[1]));
    }
    EXPECT_EQ(names, QStringList(files).replaceInStrings(docs + "/", ""));
    EXPECT_TRUE(names.contains("Sub/c.txt"));
    EXPECT_EQ(log().calls.back().echo, "Saving... DOCS.CAB");
}

TEST_F(CompressTest, NothingToPackOpensNoCabinet) {
    StartEngine();
    TempDir dir;
    QDir().mkpath(dir.file("empty"));
    QDir().mkpath(dir.file("hollow/a/b"));
    writeFile(dir.file("hiddenonly/.secret"), "s");
    for (const QString& folder :
         {dir.file("empty"), dir.file("hollow"), dir.file("hiddenonly"), dir.file("missing")}) {
        SCOPED_TRACE(folder.toStdString());
        label().clear();
        EXPECT_FALSE(CabCompressFolder(Bytes(folder), ""));
        EXPECT_EQ(echo(), "This folder is empty or not exist");
        EXPECT_FALSE(CabCancel);
    }
    EXPECT_TRUE(log().calls.empty());
}

class FolderCancelTest : public CompressTest {
  protected:
    void SetUp() override {
        CompressTest::SetUp();
        StartEngine();
        for (const char* name : {"one.txt", "two.txt", "three.txt"})
            writeFile(dir.file(QString("Docs/") + name), name);
        files = Texts(ListFiles(Bytes(dir.file("Docs")), true, "*").paths());
        ASSERT_EQ(files.size(), 3);
    }
    TempDir dir;
    QStringList files;
};

TEST_F(FolderCancelTest, CancelWhileTheFirstFileShowsAddsOnlyThatFile) {
    const int createdBefore = log().created;
    CancelWhenShown cancel(label(), files[0]);

    EXPECT_FALSE(CabCompressFolder(Bytes(dir.file("Docs")), ""));
    EXPECT_TRUE(cancel.fired());
    EXPECT_TRUE(CabCancel);
    EXPECT_EQ(log().methods(), QStringList({"CreateCab", "AddFile"})) << "no CloseCab after a cancel";
    EXPECT_EQ(std::get<std::string>(log().calls[1].args[0]), files[0].toStdString());
    EXPECT_EQ(log().created, createdBefore + 1) << "the compressor is re-created";
    EXPECT_TRUE(echo().endsWith(files[0])) << "no text replaces the line";
}

TEST_F(FolderCancelTest, CancelWhileTheLastFileShowsStillCompletesTheCabinet) {
    CancelWhenShown cancel(label(), files[2]);
    EXPECT_TRUE(CabCompressFolder(Bytes(dir.file("Docs")), ""));
    EXPECT_TRUE(cancel.fired());
    EXPECT_EQ(log().methods().count("AddFile"), 3);
    EXPECT_EQ(log().methods().back(), "CloseCab");
}

TEST_F(FolderCancelTest, CancelAskedBeforeTheStartIsForgotten) {
    CabCancel = true;
    EXPECT_TRUE(CabCompressFolder(Bytes(dir.file("Docs")), ""));
    EXPECT_FALSE(CabCancel);
}

TEST_F(FolderCancelTest, AddFileErrorStopsTheLoopAndShowsItsDescription) {
    log().failMethod = "AddFile";
    log().failNth = 2;
    EXPECT_FALSE(CabCompressFolder(Bytes(dir.file("Docs")), ""));
    EXPECT_EQ(log().methods(), QStringList({"CreateCab", "AddFile", "AddFile"}));
    EXPECT_EQ(echo(), "the double refused AddFile");
    EXPECT_FALSE(CabCancel);
}

// With the real compressor: a cancel leaves an earlier cabinet exactly as it was, and nothing beside it.
class RealCompressorTest : public EngineTest {};

TEST_F(RealCompressorTest, CancelledFolderLeavesTheEarlierCabinetAsItWas) {
    StartEngine();
    TempDir dir;
    for (const char* name : {"one.txt", "two.txt", "three.txt"})
        writeFile(dir.file(QString("Docs/") + name), name);
    writeFile(dir.file("DOCS.CAB"), "an earlier cabinet");
    const QStringList files = Texts(ListFiles(Bytes(dir.file("Docs")), true, "*").paths());
    CancelWhenShown cancel(label(), files[1]);

    EXPECT_FALSE(CabCompressFolder(Bytes(dir.file("Docs")), ""));
    EXPECT_TRUE(cancel.fired());
    EXPECT_EQ(readFile(dir.file("DOCS.CAB")), "an earlier cabinet");
    QStringList beside = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    beside.sort();
    EXPECT_EQ(beside, QStringList({"DOCS.CAB", "Docs"})) << "no temporary file is left";

    EXPECT_TRUE(CabCompressFolder(Bytes(dir.file("Docs")), "")) << "the re-created compressor works";
    EXPECT_EQ(CabFileCount(Bytes(dir.file("DOCS.CAB"))), 3);
}

// A FIFO put in place of a listed file while the folder is packed fails the pack at that file
// with its text, instead of waiting for a writer that never comes, and leaves no cabinet.
TEST_F(RealCompressorTest, FifoInPlaceOfAListedFileFailsThePackWithoutBlocking) {
    StartEngine();
    TempDir dir;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) writeFile(dir.file(QString("Docs/") + name), name);
    const QString swapped = dir.file("Docs/b.txt");
    // Swapped once the file before it shows: the window's one pass before b.txt is added.
    CancelWhenShown swap(label(), dir.file("Docs/a.txt"), [&] {
        ASSERT_TRUE(QFile::remove(swapped));
        ASSERT_EQ(::mkfifo(QFile::encodeName(swapped).constData(), 0600), 0);
    });
    // Should the open wait after all, a writer comes after a while and the test fails instead of hanging.
    std::atomic<bool> rescued = false;
    std::atomic<bool> done = false;
    std::thread rescuer([&] {
        for (int i = 0; i < 600 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (done) return;
        rescued = true;
        const int fd = ::open(QFile::encodeName(swapped).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    });

    EXPECT_FALSE(CabCompressFolder(Bytes(dir.file("Docs")), ""));
    done = true;
    rescuer.join();
    EXPECT_TRUE(swap.fired());
    EXPECT_FALSE(rescued) << "the pack waited on the FIFO";
    // What went wrong comes first, and the file is named as it lies in the folder packed.
    EXPECT_TRUE(echo().startsWith("Can't add b.txt: it is not a regular file")) << echo().toStdString();
    QStringList beside = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_EQ(beside, QStringList({"Docs"})) << "no cabinet or temporary is left";
}

// A folder swapped for a link to a folder outside the tree after it was listed, just before its
// files are opened: the files outside are not packed under the tree's names; the pack fails,
// naming the file, and leaves no cabinet.
TEST_F(RealCompressorTest, FolderSwappedForALinkOnceListedFailsThePackWithNothingFromOutside) {
    StartEngine();
    TempDir dir;
    writeFile(dir.file("Docs/a.txt"), "a");
    writeFile(dir.file("Docs/sub/b.txt"), "inside");
    writeFile(dir.file("outside/b.txt"), "outside");
    const QByteArray outside = dir.file("outside").toLocal8Bit();
    int swapped = 0;
    cab::setTestHook([&](cab::TestPoint point, int root, const std::string& below) {
        if (point != cab::TestPoint::BeforeEnteringSource || below != "sub") return;
        if (::renameat(root, "sub", root, "moved") == 0 && ::symlinkat(outside.constData(), root, "sub") == 0)
            ++swapped;
    });
    const bool packed = CabCompressFolder(Bytes(dir.file("Docs")), "").ok;
    cab::setTestHook({});
    EXPECT_FALSE(packed);
    EXPECT_EQ(swapped, 1);
    EXPECT_EQ(echo(),
              "Can't open sub/b.txt: one of its folders was replaced by a symbolic link while the "
              "folder was packed");
    QStringList beside = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    beside.sort();
    EXPECT_EQ(beside, QStringList({"Docs", "outside"})) << "no cabinet or temporary is left";
}

class EchoOffTest : public CompressTest {};

TEST_F(EchoOffTest, NothingIsShownAndNoCancelIsSeen) {
    StartEngine(false);
    TempDir dir;
    writeFile(dir.file("Docs/a.txt"), "a");
    writeFile(dir.file("Docs/b.txt"), "b");
    label().setText("untouched");
    // A click waiting in the queue is never handled: no messages are processed without the echo line.
    QMetaObject::invokeMethod(
        qApp, [] { CabCancel = true; }, Qt::QueuedConnection);

    EXPECT_TRUE(CabCompressFolder(Bytes(dir.file("Docs")), ""));
    EXPECT_FALSE(CabCancel);
    EXPECT_FALSE(CabCompressFolder(Bytes(dir.file("missing")), ""));
    EXPECT_FALSE(CabCompressFile("/tmp/setup.ex_", ""));
    EXPECT_TRUE(CabCompressFile(Bytes(dir.file("Docs/a.txt")), ""));
    EXPECT_EQ(echo(), "untouched");
}

}  // namespace
}  // namespace brixamo::test
