// SPDX-License-Identifier: MIT
// The probe, extraction into a folder and single-file expansion, over the real iteration service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QFileInfo>

#include "cabinet/CabState.h"
#include "cabinet/OperationFixture.h"
#include "cabinet/modApiCabinet.h"
#include "platform/cab/CabBuilder.h"
#include "platform/cab/common/FolderAccess.h"
#include "platform/cab/common/Format.h"
#include "support/LocalBytes.h"
#include "support/Support.h"

namespace brixamo::test {
namespace {

// A cabinet written by gcab from files under dir, stored under their paths relative to dir.
QString GcabCabinet(const TempDir& dir, const QString& cabinetName, const QStringList& names) {
    const QString gcab = findProgram("gcab");
    if (gcab.isEmpty()) return {};
    QStringList args{"-c", dir.file(cabinetName)};
    for (const QString& name : names) {
        writeFile(dir.file(name), ("content of " + name).toUtf8());
        args << name;
    }
    const ProcessResult r = runProcess(gcab, args, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return dir.file(cabinetName);
}

// A cabinet of the real compressor holding a small generated file under each name.
QString Cabinet(const TempDir& dir, const QString& cabinetName, const QStringList& names) {
    std::vector<std::pair<QString, QString>> files;
    int n = 0;
    for (const QString& name : names) {
        const QString source = dir.file(QString("src/%1").arg(n++));
        writeFile(source, ("content of " + name).toUtf8());
        files.emplace_back(source, name);
    }
    MakeCabinet(dir.file(cabinetName), files);
    return dir.file(cabinetName);
}

class ExtractTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        StartEngine();
    }
    TempDir dir;
};

TEST_F(ExtractTest, ProbeCountsFilesAndWritesNothing) {
    writeFile(dir.file("plain.txt"), "not a cabinet");
    writeFile(dir.file("empty"), "");
    const QString three = Cabinet(dir, "three.cab", {"a", "b/c", "d"});
    const QString one = Cabinet(dir, "ONE.TX_", {"one.txt"});
    const QStringList before = listTree(dir.path());

    const struct {
        QString path;
        int count;
    } cases[] = {{dir.file("plain.txt"), 0},
                 {dir.file("empty"), 0},
                 {dir.file("missing.cab"), 0},
                 {three, 3},
                 {one, 1},
                 {three, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(CabFileCount(Bytes(c.path)), c.count);
    }
    EXPECT_EQ(listTree(dir.path()), before);
}

// The probe follows a set into its next parts, as the walk of an extraction or an expansion
// does: it counts the files they would announce, not only those that begin in the part given.
TEST_F(ExtractTest, ProbeCountsWhatTheWalkAnnouncesAcrossTheSet) {
    CabRecipe recipe;
    recipe.blockSize = 8192;
    recipe.files = {
        {"first.txt", seededBytes(1, 9000, true)},
        {"spans.bin", seededBytes(2, 60000, false)},  // from the first part into the third
        {"middle.txt", seededBytes(3, 3000, true)},   // these two begin in the third
        {"last.bin", seededBytes(4, 9000, false)},
    };
    const std::vector<BuiltCab> parts = buildSet(recipe, {"set-1.cab", "set-2.cab", "set-3.cab"}, false);
    for (std::size_t i = 0; i < parts.size(); ++i)
        writeFile(dir.file(QString("set-%1.cab").arg(i + 1)), parts[i].bytes);
    EXPECT_EQ(CabFileCount(Bytes(dir.file("set-1.cab"))), 4);
    EXPECT_EQ(CabFileCount(Bytes(dir.file("set-3.cab"))), 4) << "a later part is walked from the first";
    EXPECT_TRUE(CabExtract(Bytes(dir.file("set-1.cab")), ""));
    EXPECT_EQ(listTree(dir.file("set-1")), QStringList({"first.txt", "last.bin", "middle.txt", "spans.bin"}));
}

// An expansion writes one file, whether it lies in one part or runs across two; a set whose first
// part holds one file and whose next part holds another is refused, and nothing is written.
TEST_F(ExtractTest, ExpansionOfASetWritesItsOneFileOrRefusesSeveral) {
    const QByteArray big = seededBytes(5, 40000, false);
    const QByteArray after = seededBytes(6, 3000, true);
    const struct {
        const char* what;
        std::vector<CabFile> files;
        bool expanded;
    } cases[] = {
        {"one file across both parts", {{"big.bin", big}}, true},
        {"a second file in the next part", {{"big.bin", big}, {"after.txt", after}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir set;
        CabRecipe recipe;
        recipe.blockSize = 8192;
        recipe.files = c.files;
        const std::vector<BuiltCab> parts = buildSet(recipe, {"BIG.BI_", "BIG2.BI_"}, false);
        ASSERT_EQ(parts[0].fileRecords.size(), 1u) << "the first part lists big.bin alone";
        writeFile(set.file("BIG.BI_"), parts[0].bytes);
        writeFile(set.file("BIG2.BI_"), parts[1].bytes);
        EXPECT_EQ(CabExpand(Bytes(set.file("BIG.BI_")), "").ok, c.expanded);
        if (c.expanded) {
            EXPECT_EQ(readFile(set.file("big.bin")), big);
        } else {
            EXPECT_EQ(echo(), "More than one object is compressed into this Cabinet file");
            EXPECT_EQ(listTree(set.path()), QStringList({"BIG.BI_", "BIG2.BI_"}));
        }
    }
}

// A cabinet written by gcab.
using ExtractInterop = ExtractTest;

TEST_F(ExtractInterop, CabinetOfGcabIsExtractedIntoAFolderNamedAfterIt) {
    const QString cabinet = GcabCabinet(dir, "data.cab", {"a.txt", "sub/b.txt"});
    if (cabinet.isEmpty()) GTEST_SKIP() << "gcab is not installed";
    QDir(dir.file("sub")).removeRecursively();
    QFile::remove(dir.file("a.txt"));

    EXPECT_TRUE(CabExtract(Bytes(cabinet), ""));
    EXPECT_EQ(listTree(dir.file("data")), QStringList({"a.txt", "sub/b.txt"}));
    EXPECT_EQ(readFile(dir.file("data/sub/b.txt")), "content of sub/b.txt");
    EXPECT_EQ(echo(), "data.cab  --->  " + dir.file("data/sub/b.txt"));
    EXPECT_EQ(Text(cabstate::CabTarget), dir.file("data/"));
}

TEST_F(ExtractTest, DestinationWithOrWithoutSlashGivesTheSameRoot) {
    const QString cabinet = Cabinet(dir, "x.cab", {"f.txt"});
    for (const QString& destination : {dir.file("out"), dir.file("out/")}) {
        SCOPED_TRACE(destination.toStdString());
        QDir(dir.file("out")).removeRecursively();
        EXPECT_TRUE(CabExtract(Bytes(cabinet), Bytes(destination)));
        EXPECT_EQ(Text(cabstate::CabTarget), dir.file("out/"));
        EXPECT_EQ(listTree(dir.file("out")), QStringList({"f.txt"}));
    }
}

TEST_F(ExtractTest, PlainFileIsNotACabinetAndNoFolderIsMade) {
    writeFile(dir.file("notes.cab"), "plain text");
    EXPECT_FALSE(CabExtract(Bytes(dir.file("notes.cab")), ""));
    EXPECT_EQ(echo(), "This is not a Cabinet file");
    EXPECT_FALSE(QFileInfo::exists(dir.file("notes")));
}

TEST_F(ExtractTest, CabinetWithoutExtensionCannotBeItsOwnDestination) {
    const QString cabinet = Cabinet(dir, "MYCAB", {"f.txt"});
    const QByteArray before = readFile(cabinet);
    EXPECT_FALSE(CabExtract(Bytes(cabinet), ""));
    EXPECT_EQ(echo(), "Can't create destination folder");
    EXPECT_EQ(readFile(cabinet), before);
    EXPECT_TRUE(cabstate::CabFolderFailed);
}

// The root is measured in bytes of its UTF-8 form: "é" is one character and two bytes.
TEST_F(ExtractTest, TargetOf259BytesIsWrittenAnd260StopsTheWalk) {
    const QString cabinet = Cabinet(dir, "long.cab", {"a.txt", "123456789", "1234567890", "z.txt"});
    QString root = dir.path() + "/";
    while (root.toUtf8().size() + 2 <= 249) root += QString::fromUtf8("é");
    if (root.toUtf8().size() < 249) root += "x";
    ASSERT_EQ((root + "/").toUtf8().size(), 250);
    ASSERT_LT(root.size() + 1, 250) << "the test needs characters of more than one byte";

    const CabResult result = CabExtract(Bytes(cabinet), Bytes(root));
    EXPECT_FALSE(result);
    EXPECT_EQ(listTree(root), QStringList({"123456789", "a.txt"}));
    EXPECT_EQ(echo(), "SetupIterateCabinet failed to extract objects from this Cabinet file");
    EXPECT_EQ(result.cause.description, "1234567890: the target would be longer than 259 bytes");
    EXPECT_FALSE(cabstate::CabFolderFailed);
}

TEST_F(ExtractTest, FolderThatCannotBeCreatedStopsTheWalk) {
    const QString cabinet = Cabinet(dir, "clash.cab", {"sub", "sub/b.txt"});
    EXPECT_FALSE(CabExtract(Bytes(cabinet), ""));
    EXPECT_EQ(echo(), "Can't create destination folder");
    EXPECT_EQ(listTree(dir.file("clash")), QStringList({"sub"}));
}

// A link planted where a stored folder is about to be made, in the instant after it was found
// missing: nothing is made or written through it, and the failure says so.
TEST_F(ExtractTest, ALinkPlantedWhereAFolderIsMadeFailsTheWalkAndNothingLandsOutside) {
    const QString cabinet = Cabinet(dir, "planted.cab", {"a.txt", "sub/b.txt", "sub/deeper/c.txt"});
    ASSERT_TRUE(QDir().mkpath(dir.file("outside")));
    const QByteArray outside = dir.file("outside").toLocal8Bit();
    cab::setTestHook([&](cab::TestPoint point, int folder, const std::string& name) {
        if (point == cab::TestPoint::BeforeMakingFolder && name == "sub")
            ::symlinkat(outside.constData(), folder, name.c_str());
    });
    const CabResult extracted = CabExtract(Bytes(cabinet), "");
    cab::setTestHook({});
    EXPECT_FALSE(extracted);
    EXPECT_TRUE(cabstate::CabFolderFailed);
    EXPECT_EQ(echo(), "Can't create destination folder");
    EXPECT_EQ(extracted.cause.description,
              LocalBytesOf(dir.file("planted/sub")) + " is a symbolic link, and nothing is made through one");
    EXPECT_TRUE(QDir(dir.file("outside")).isEmpty());
    EXPECT_EQ(readFile(dir.file("planted/a.txt")), "content of a.txt");
}

TEST_F(ExtractTest, DamagedCabinetFailsAndLeavesAnExistingFileAsItWas) {
    const QString cabinet = Cabinet(dir, "cut.cab", {"a.txt", "b.txt"});
    QByteArray bytes = readFile(cabinet);
    writeFile(cabinet, bytes.left(bytes.size() - 8));  // the one data block loses its end
    writeFile(dir.file("cut/a.txt"), "precious");
    ASSERT_EQ(CabFileCount(Bytes(cabinet)), 2) << "the file records are intact";

    EXPECT_FALSE(CabExtract(Bytes(cabinet), ""));
    EXPECT_EQ(echo(), "SetupIterateCabinet failed to extract objects from this Cabinet file");
    EXPECT_EQ(readFile(dir.file("cut/a.txt")), "precious");
    EXPECT_EQ(listTree(dir.file("cut")), QStringList({"a.txt"})) << "no half-written file is left";
}

// A failed extraction takes back the folders it made that are still empty, and only those: not a
// destination that was there before, nor a folder that a file went into.
TEST_F(ExtractTest, AFailedExtractionRemovesTheEmptyFoldersItMade) {
    const struct {
        const char* what;
        bool destinationExists;
        bool wholeFileFirst;  // a file in a folder of its own is written before the damage
        QStringList folders;  // what is left, below dir
    } cases[] = {
        {"a new destination", false, false, {}},
        {"a destination there before", true, false, {"trunc"}},
        {"a folder holding a file written before", false, true, {"trunc", "trunc/keep"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir work;
        CabRecipe recipe;
        if (c.wholeFileFirst) {
            recipe.folders = 2;
            recipe.files.push_back({"keep\\a.txt", "whole", 0});
        }
        recipe.files.push_back({"lost\\deep\\b.txt", seededBytes(5, 5000, true),
                                static_cast<std::uint16_t>(recipe.folders - 1)});
        BuiltCab cab = buildCabinet(recipe);
        cab.bytes[static_cast<qsizetype>(cab.dataBlocks.back() + cab::kDataSize + 3)] ^= 0x10;
        writeFile(work.file("trunc.cab"), cab.bytes);
        if (c.destinationExists) QDir().mkpath(work.file("trunc"));

        EXPECT_FALSE(CabExtract(Bytes(work.file("trunc.cab")), ""));
        EXPECT_EQ(echo(), "SetupIterateCabinet failed to extract objects from this Cabinet file");
        QStringList left;
        for (const char* folder : {"trunc", "trunc/keep", "trunc/lost", "trunc/lost/deep"}) {
            if (QFileInfo(work.file(folder)).isDir()) left << folder;
        }
        EXPECT_EQ(left, c.folders);
        if (c.wholeFileFirst) {
            EXPECT_EQ(readFile(work.file("trunc/keep/a.txt")), "whole");
        }
    }
}

// Each file of a run costs the window one pass of its events, at the cancel test (the pass shows the
// line before and sees a click), and the run one more after its last file: never one after the line
// as well, which on a desktop costs as much again for every small file.
TEST_F(ExtractTest, EachFileCostsTheWindowOnePassOfItsEvents) {
    constexpr int kFiles = 40;
    QStringList names;
    for (int i = 0; i < kFiles; ++i) names << QString("f%1.txt").arg(i);
    const QString cabinet = Cabinet(dir, "many.cab", names);
    int passes = 0;
    const QMetaObject::Connection counting = QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [&] { ++passes; });
    const bool extracted = CabExtract(Bytes(cabinet), "").ok;
    const int extracting = passes;
    passes = 0;
    const bool packed = CabCompressFolder(Bytes(dir.file("many")), "").ok;
    QObject::disconnect(counting);
    ASSERT_TRUE(extracted);
    ASSERT_TRUE(packed);
    // The probe shows nothing; a pass may take two wake-ups (posted events, then the window's).
    EXPECT_GE(extracting, kFiles);
    EXPECT_LE(extracting, 2 * (kFiles + 1) - kFiles / 2) << "a second pass for some files";
    EXPECT_GE(passes, kFiles);
    EXPECT_LE(passes, 2 * (kFiles + 2) - kFiles / 2) << "a second pass for some files";
}

TEST_F(ExtractTest, CancelWhileAFileShowsWritesItAndNotTheNext) {
    const QString cabinet = Cabinet(dir, "three.cab", {"one.txt", "two.txt", "three.txt"});
    {
        CancelWhenShown cancel(label(), dir.file("three/one.txt"));
        EXPECT_FALSE(CabExtract(Bytes(cabinet), ""));
        EXPECT_TRUE(cancel.fired());
        EXPECT_TRUE(CabCancel);
        EXPECT_EQ(listTree(dir.file("three")), QStringList({"one.txt"}));
        EXPECT_EQ(echo(), "three.cab  --->  " + dir.file("three/one.txt")) << "no text replaces the line";
    }
    QDir(dir.file("three")).removeRecursively();
    {
        CancelWhenShown cancel(label(), dir.file("three/three.txt"));
        EXPECT_TRUE(CabExtract(Bytes(cabinet), ""));
        EXPECT_TRUE(cancel.fired());
        EXPECT_EQ(listTree(dir.file("three")).size(), 3);
    }
}

TEST_F(ExtractTest, StoredModificationTimesComeBack) {
    writeFile(dir.file("src/old.txt"), "old");
    SetMTime(dir.file("src/old.txt"), 1000000000);  // 2001-09-09, an even second as DOS time keeps
    MakeCabinet(dir.file("dated.cab"), {{dir.file("src/old.txt"), "old.txt"}});
    MakeCabinet(dir.file("OLD.TX_"), {{dir.file("src/old.txt"), "old.txt"}});

    ASSERT_TRUE(CabExtract(Bytes(dir.file("dated.cab")), ""));
    EXPECT_EQ(MTime(dir.file("dated/old.txt")), 1000000000);
    ASSERT_TRUE(CabExpand(Bytes(dir.file("OLD.TX_")), Bytes(dir.file("expanded.txt"))));
    EXPECT_EQ(MTime(dir.file("expanded.txt")), 1000000000);
}

TEST_F(ExtractTest, ExpansionWritesTheOneFileWhereTheDestinationSays) {
    const QString cabinet = Cabinet(dir, "README.TX_", {"readme.txt"});
    QDir().mkpath(dir.file("out"));
    const struct {
        QString destination;
        QString written;
    } cases[] = {
        {"", dir.file("readme.txt")},                          // beside the cabinet, in the stored case
        {dir.file("out/"), dir.file("out/readme.txt")},        // a folder receives the stored name
        {dir.file("out/copy.txt"), dir.file("out/copy.txt")},  // a full path replaces it
        {dir.file("out/plain"), dir.file("out/plain")},        // no "/": a file, not a folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination.toStdString());
        CabCancel = true;  // left from before: an expansion does not look at it
        EXPECT_TRUE(CabExpand(Bytes(cabinet), Bytes(c.destination)));
        EXPECT_EQ(readFile(c.written), "content of readme.txt");
        EXPECT_EQ(echo(), "README.TX_  --->  " + c.written);
    }
}

TEST_F(ExtractTest, ExpansionRefusesWhatItCannotExpandAndWritesNothing) {
    writeFile(dir.file("plain.txt"), "plain");
    const QString two = Cabinet(dir, "DATA.BIN", {"a.txt", "b.txt"});
    const QString nested = Cabinet(dir, "NESTED.TX_", {"sub/a.txt"});
    const QStringList before = listTree(dir.path());
    const struct {
        QString cabinet;
        const char* text;
    } cases[] = {
        {dir.file("plain.txt"), "This is not a Cabinet file"},
        {two, "More than one object is compressed into this Cabinet file"},
        {nested, "SetupIterateCabinet failed to decompress this Cabinet file"},  // sub/ is not created
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(CabExpand(Bytes(c.cabinet), ""));
        EXPECT_EQ(echo(), c.text);
    }
    EXPECT_EQ(listTree(dir.path()), before);
}

TEST_F(ExtractTest, CabinetHoldingItsOwnNameIsNotReplacedByItsContents) {
    const QString cabinet = Cabinet(dir, "self.bin", {"self.bin"});
    const QByteArray before = readFile(cabinet);
    EXPECT_FALSE(CabExpand(Bytes(cabinet), ""));
    EXPECT_EQ(echo(), "SetupIterateCabinet failed to decompress this Cabinet file");
    EXPECT_EQ(readFile(cabinet), before);
    EXPECT_EQ(CabFileCount(Bytes(cabinet)), 1);
}

// Another name of the cabinet (a hard link) in the destination is the cabinet all the same, in
// whichever folder it lies.
TEST_F(ExtractTest, CabinetIsNotReplacedThroughAnotherOfItsNames) {
    const QString cabinet = Cabinet(dir, "data.cab", {"a.txt", "sub/copy.bin"});
    const QByteArray before = readFile(cabinet);
    ASSERT_TRUE(QDir().mkpath(dir.file("out/sub")));
    ASSERT_EQ(::link(LocalBytes(cabinet).constData(), LocalBytes(dir.file("out/sub/copy.bin")).constData()),
              0);
    EXPECT_FALSE(CabExtract(Bytes(cabinet), Bytes(dir.file("out"))));
    EXPECT_EQ(readFile(cabinet), before);
    EXPECT_EQ(readFile(dir.file("out/sub/copy.bin")), before);
}

TEST_F(ExtractTest, WithoutTheEchoLineFailuresShowNothing) {
    CabTerminate();
    StartEngine(false);
    writeFile(dir.file("plain.txt"), "plain");
    const QString two = Cabinet(dir, "two.cab", {"a.txt", "b.txt"});
    label().setText("untouched");
    EXPECT_FALSE(CabExtract(Bytes(dir.file("plain.txt")), ""));
    EXPECT_FALSE(CabExpand(Bytes(two), ""));
    EXPECT_FALSE(CabExtract(Bytes(two), Bytes(dir.file("plain.txt"))));
    EXPECT_TRUE(CabExtract(Bytes(two), ""));
    EXPECT_EQ(echo(), "untouched");
}

}  // namespace
}  // namespace brixamo::test
