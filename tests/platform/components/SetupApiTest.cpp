// SPDX-License-Identifier: MIT
// The iteration service's contract with its callback: notifications, answers, results, and how a
// file is written.

#include "platform/components/SetupApi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

#include "WalkRecorder.h"
#include "platform/cab/CabBuilder.h"
#include "platform/cab/common/DosTime.h"
#include "platform/cab/common/Format.h"
#include "platform/cab/read/CabinetWalk.h"
#include "support/Support.h"

namespace brixamo::test {

namespace {

QString put(const TempDir& dir, const QString& name, const QByteArray& bytes) {
    writeFile(dir.file(name), bytes);
    return dir.file(name);
}

// Three files in two MSZIP folders, the first one over several blocks.
CabRecipe threeFiles() {
    CabRecipe recipe;
    recipe.typeCompress = cab::kCompressMszip;
    recipe.folders = 2;
    recipe.files = {
        {"big.txt", seededBytes(10, 100000, true), 0},
        {"sub\\noise.bin", seededBytes(11, 5000, false), 0, 0x21},
        {"deep/er/last.txt", seededBytes(12, 300, true), 1, 0x20 | 0x40},
    };
    return recipe;
}

}  // namespace

TEST(SetupApi, StartUpProbeAndReachability) {
    EXPECT_EQ(SetupIterateCabinetA(nullptr, 0, nullptr, 0), 0);
    ASSERT_NE(LoadSetupIterateCabinet(), nullptr);
    SetSetupApiReachable(false);
    EXPECT_EQ(LoadSetupIterateCabinet(), nullptr);
    SetSetupApiReachable(true);
    EXPECT_EQ(LoadSetupIterateCabinet(), &SetupIterateCabinetA);
}

TEST(SetupApi, WhatIsNoCabinetAnnouncesNoFile) {
    TempDir dir;
    const QString cases[] = {
        dir.file("missing.cab"),
        put(dir, "text.cab", "just some text, long enough to be read as a header if it were one"),
        put(dir, "empty.cab", {}),
        dir.path(),  // a folder
    };
    for (const QString& path : cases) {
        SCOPED_TRACE(path.toStdString());
        WalkRecorder r;
        r.root = dir.path();
        EXPECT_EQ(r.walk(path), 0);
        EXPECT_TRUE(r.names().isEmpty());
    }
}

// Each file's notice that it is written follows its announcement, in the cabinet's order; one by
// one it follows at once, behind the writers it may come later, but never out of order.
void expectWrittenInOrder(const WalkRecorder& r, const QString& out, bool oneByOne) {
    QStringList announced, written;
    std::vector<std::uint32_t> kinds;
    for (const WalkEvent& e : r.events) {
        kinds.push_back(e.notification);
        if (e.notification == SPFILENOTIFY_FILEINCABINET) announced << out + "/" + e.name;
        if (e.notification == SPFILENOTIFY_FILEEXTRACTED) {
            written << e.name;  // the target written
            EXPECT_LE(written.size(), announced.size());
        }
    }
    EXPECT_EQ(written, announced);
    if (oneByOne) {
        EXPECT_EQ(kinds, (std::vector<std::uint32_t>{SPFILENOTIFY_CABINETINFO, SPFILENOTIFY_FILEINCABINET,
                                                     SPFILENOTIFY_FILEEXTRACTED, SPFILENOTIFY_FILEINCABINET,
                                                     SPFILENOTIFY_FILEEXTRACTED, SPFILENOTIFY_FILEINCABINET,
                                                     SPFILENOTIFY_FILEEXTRACTED}));
    }
}

TEST(SetupApi, AnnouncesEachFileInOrderAndWritesWhatItIsTold) {
    const CabRecipe recipe = threeFiles();
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        const ForcedExtractThreads forced(threads);
        TempDir dir;
        const QString cab = put(dir, "three.cab", buildCabinet(recipe).bytes);
        const QString out = dir.file("out");
        QDir().mkpath(out);
        WalkRecorder r;
        r.root = out;
        // The target field arrives zeroed: the callback's to fill.
        bool zeroed = true;
        r.decide = [&zeroed](const FILE_IN_CABINET_INFO_A& info) {
            for (char c : info.FullTargetName) zeroed = zeroed && c == 0;
            return FILEOP_DOIT;
        };
        ASSERT_NE(r.walk(cab), 0);
        EXPECT_TRUE(zeroed);
        EXPECT_EQ(r.names(), QStringList({"big.txt", "sub/noise.bin", "deep/er/last.txt"}));
        expectWrittenInOrder(r, out, threads == 1);
        for (std::size_t i = 0; i < recipe.files.size(); ++i) {
            SCOPED_TRACE(recipe.files[i].name);
            const FILE_IN_CABINET_INFO_A& info = r.files[i];
            EXPECT_EQ(info.FileSize, static_cast<std::uint32_t>(recipe.files[i].data.size()));
            EXPECT_EQ(info.DosDate, recipe.files[i].date);
            EXPECT_EQ(info.DosTime, recipe.files[i].time);
            EXPECT_EQ(info.DosAttribs, recipe.files[i].attribs);
            EXPECT_EQ(readFile(out + "/" + r.names()[static_cast<qsizetype>(i)]), recipe.files[i].data);
        }
        EXPECT_EQ(listTree(out).size(), 3);  // and no temporary left beside them
    }
}

TEST(SetupApi, AbortStopsTheWalkAndSkipWritesNothing) {
    TempDir dir;
    const QString cab = put(dir, "three.cab", buildCabinet(threeFiles()).bytes);
    const QString out = dir.file("out");
    QDir().mkpath(out);
    struct Case {
        std::vector<std::uint32_t> answers;
        bool result;
        QStringList written;
        int announced;
    } const cases[] = {
        {{FILEOP_ABORT}, false, {}, 1},
        {{FILEOP_DOIT, FILEOP_ABORT}, false, {"big.txt"}, 2},
        {{FILEOP_SKIP, FILEOP_SKIP, FILEOP_SKIP}, true, {}, 3},
        // Skipping the first file of a folder still decodes it for the one after.
        {{FILEOP_SKIP, FILEOP_DOIT, FILEOP_SKIP}, true, {"sub/noise.bin"}, 3},
        {{FILEOP_DOIT, FILEOP_SKIP, FILEOP_DOIT}, true, {"big.txt", "deep/er/last.txt"}, 3},
        {{7}, false, {}, 1},  // an answer the service does not know stops it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers.size());
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        WalkRecorder r;
        r.root = out;
        std::size_t next = 0;
        r.decide = [&](const FILE_IN_CABINET_INFO_A&) { return c.answers.at(next++); };
        EXPECT_EQ(r.walk(cab) != 0, c.result);
        EXPECT_EQ(r.names().size(), c.announced);
        QStringList written = listTree(out);
        QStringList expected = c.written;
        expected.sort();
        EXPECT_EQ(written, expected);
    }
}

TEST(SetupApi, AWalkThatSkipsEveryFileReadsNoDataBlock) {
    TempDir dir;
    const BuiltCab built = buildCabinet(threeFiles());
    ASSERT_GE(built.dataBlocks.size(), 3u);
    // The records whole, the data blocks gone or damaged: only a walk that decodes nothing passes.
    QByteArray garbled = built.bytes;
    for (std::size_t block : built.dataBlocks) put32(garbled, block + cab::kDataCsum, 0xBADC0DE);
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"records-only.cab", built.bytes.left(static_cast<qsizetype>(built.dataBlocks.front()))},
        {"garbled.cab", garbled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString cab = put(dir, c.name, c.bytes);
        WalkRecorder skipping;
        skipping.decide = [](const FILE_IN_CABINET_INFO_A&) { return FILEOP_SKIP; };
        EXPECT_NE(skipping.walk(cab), 0);
        EXPECT_EQ(skipping.names().size(), 3);
        WalkRecorder extracting;
        extracting.root = dir.file("out");
        QDir().mkpath(extracting.root);
        EXPECT_EQ(extracting.walk(cab), 0);  // the same data is needed, and fails, once a file is wanted
    }
}

TEST(SetupApi, FilesListedOutOfOrderAreStillRight) {
    TempDir dir;
    CabRecipe recipe = threeFiles();
    recipe.folders = 1;
    for (CabFile& f : recipe.files) f.folder = 0;
    BuiltCab built = buildCabinet(recipe);
    // Swap the offsets of the first two records: the walk must go back in the folder.
    const std::size_t a = built.fileRecords[0] + cab::kFileUoffFolderStart;
    const std::size_t b = built.fileRecords[1] + cab::kFileUoffFolderStart;
    const QByteArray offA = built.bytes.mid(static_cast<qsizetype>(a), 4);
    built.bytes.replace(static_cast<qsizetype>(a), 4, built.bytes.mid(static_cast<qsizetype>(b), 4));
    built.bytes.replace(static_cast<qsizetype>(b), 4, offA);
    put32(built.bytes, built.fileRecords[0] + cab::kFileCbFile, 5000);
    put32(built.bytes, built.fileRecords[1] + cab::kFileCbFile, 100000);
    const QString cab = put(dir, "swapped.cab", built.bytes);
    WalkRecorder r;
    r.root = dir.file("out");
    QDir().mkpath(r.root);
    ASSERT_NE(r.walk(cab), 0);
    EXPECT_EQ(readFile(r.root + "/big.txt"), recipe.files[1].data);
    EXPECT_EQ(readFile(r.root + "/sub/noise.bin"), recipe.files[0].data);
    EXPECT_EQ(readFile(r.root + "/deep/er/last.txt"), recipe.files[2].data);
}

TEST(SetupApi, TargetsThatCannotBeWrittenFailTheWalk) {
    TempDir dir;
    const QString cab = put(dir, "three.cab", buildCabinet(threeFiles()).bytes);
    struct Case {
        QString target;
        unsigned threads;
    };
    const Case cases[] = {
        {"", 1},                                  // an empty target name
        {dir.file("no/such/folder/big.txt"), 1},  // the service creates no folders
        {dir.path(), 1},                          // a folder is in the way
        {QString(300, 'x'), 1},                   // longer than the field: never zero-terminated
        // Behind the writers the walk learns of the failure a little later, but no later than
        // the next record for the same target, which waits for it.
        {dir.file("no/such/folder/big.txt"), 4},
        {dir.path(), 4},
    };
    for (const auto& [target, threads] : cases) {
        SCOPED_TRACE(target.toStdString());
        SCOPED_TRACE(threads);
        const ForcedExtractThreads forced(threads);
        WalkRecorder r;
        r.fillTarget = false;
        r.decide = [&name = target](const FILE_IN_CABINET_INFO_A& info) {
            std::memcpy(const_cast<char*>(info.FullTargetName), name.toLocal8Bit().constData(),
                        std::min<std::size_t>(MAX_PATH, static_cast<std::size_t>(name.size())));
            return FILEOP_DOIT;
        };
        EXPECT_EQ(r.walk(cab), 0);
        if (threads == 1) {
            EXPECT_EQ(r.names().size(), 1);
        }
        EXPECT_LE(r.names().size(), 2);
    }
    EXPECT_EQ(listTree(dir.path()), QStringList({"three.cab"}));
}

// A link planted inside the destination carries no file outside it: the walk fails there. The
// destination itself may be a link, and a target that is not the destination plus the stored
// name has only its final name protected.
TEST(SetupApi, NoFileIsWrittenThroughALinkBelowTheDestination) {
    TempDir dir;
    const QString cab = put(dir, "three.cab", buildCabinet(threeFiles()).bytes);
    const QString outside = dir.file("outside");
    QDir().mkpath(outside + "/er");
    const struct {
        const char* link;  // below the destination, to outside
        const char* file;  // the stored file whose folder it takes
    } cases[] = {{"sub", "sub/noise.bin"}, {"deep", "deep/er/last.txt"}, {"deep/er", "deep/er/last.txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const QString dest = dir.file(QString("dest-") + QString(c.link).replace('/', '-'));
        QDir().mkpath(QFileInfo(dest + "/" + c.link).path());
        ASSERT_EQ(
            ::symlink(outside.toLocal8Bit().constData(), (dest + "/" + c.link).toLocal8Bit().constData()), 0);
        WalkRecorder r;
        r.root = dest;
        r.decide = [&c](const FILE_IN_CABINET_INFO_A& info) {
            return std::string(info.NameInCabinet) == c.file ? FILEOP_DOIT : FILEOP_SKIP;
        };
        EXPECT_EQ(r.walk(cab), 0);
        // Behind the writers the walk may announce a file after the one that failed.
        EXPECT_TRUE(r.names().contains(c.file));
    }
    EXPECT_EQ(listTree(outside), QStringList());

    const QString real = dir.file("real");
    QDir().mkpath(real);
    ASSERT_EQ(::symlink(real.toLocal8Bit().constData(), dir.file("mine").toLocal8Bit().constData()), 0);
    WalkRecorder r;
    r.root = dir.file("mine");
    EXPECT_NE(r.walk(cab), 0);
    EXPECT_EQ(listTree(real), QStringList({"big.txt", "deep/er/last.txt", "sub/noise.bin"}));
}

TEST(SetupApi, AnExistingFileIsReplacedOnlyByACompleteOne) {
    TempDir dir;
    CabRecipe recipe = threeFiles();
    BuiltCab built = buildCabinet(recipe);
    QByteArray damaged = built.bytes;
    damaged[static_cast<qsizetype>(built.dataBlocks[2] + 20)] ^= 0x55;  // inside big.txt's third block
    const QString out = dir.file("out");
    writeFile(out + "/big.txt", "the old contents");
    for (const auto& [bytes, good] : {std::pair{damaged, false}, std::pair{built.bytes, true}}) {
        SCOPED_TRACE(good);
        const QString cab = put(dir, "c.cab", bytes);
        WalkRecorder r;
        r.root = out;
        r.decide = [](const FILE_IN_CABINET_INFO_A& info) {
            return std::string(info.NameInCabinet) == "big.txt" ? FILEOP_DOIT : FILEOP_SKIP;
        };
        EXPECT_EQ(r.walk(cab) != 0, good);
        EXPECT_EQ(readFile(out + "/big.txt"), good ? recipe.files[0].data : QByteArray("the old contents"));
        EXPECT_EQ(listTree(out), QStringList({"big.txt"}));  // no temporary left behind
    }
}

TEST(SetupApi, AppliesTheStoredTimeAndAttributes) {
    TempDir dir;
    const CabRecipe recipe = threeFiles();
    const QString cab = put(dir, "three.cab", buildCabinet(recipe).bytes);
    WalkRecorder r;
    r.root = dir.file("out");
    QDir().mkpath(r.root);
    ASSERT_NE(r.walk(cab), 0);
    std::time_t expected = 0;
    ASSERT_TRUE(cab::fromDosDateTime({recipe.files[0].date, recipe.files[0].time}, expected));
    struct Case {
        const char* name;
        bool writable;
        bool executable;
    } const cases[] = {
        {"big.txt", true, false},
        {"sub/noise.bin", false, false},   // read-only
        {"deep/er/last.txt", true, true},  // executable
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat st {};
        ASSERT_EQ(::stat((r.root + "/" + c.name).toLocal8Bit().constData(), &st), 0);
        EXPECT_EQ(st.st_mtime, expected);
        EXPECT_EQ((st.st_mode & 0222) != 0, c.writable);
        EXPECT_EQ((st.st_mode & 0111) != 0, c.executable);
        if (c.executable) {
            EXPECT_EQ((st.st_mode & 0444) >> 2, st.st_mode & 0111);  // x exactly where r is
        }
    }
}

TEST(SetupApi, ACabinetExpandedOverItselfIsReadToTheEnd) {
    TempDir dir;
    CabRecipe recipe;
    recipe.typeCompress = cab::kCompressMszip;
    recipe.files = {{"self.cab", seededBytes(20, 70000, true)}, {"after.txt", seededBytes(21, 70000, true)}};
    const QString cab = put(dir, "self.cab", buildCabinet(recipe).bytes);
    WalkRecorder r;
    r.root = dir.path();  // the cabinet's own folder: its first file replaces it
    ASSERT_NE(r.walk(cab), 0);
    EXPECT_EQ(readFile(cab), recipe.files[0].data);
    EXPECT_EQ(readFile(dir.file("after.txt")), recipe.files[1].data);
}

TEST(SetupApi, StoredNamesAreMadeSafeAndUtf8) {
    TempDir dir;
    CabRecipe recipe;
    recipe.files = {
        {"..\\..\\evil.txt", "1"},
        {"/etc/abs.txt", "2"},
        {"C:\\Windows\\drive.txt", "3"},
        {"caf\xE9.txt", "4"},                                         // Windows-1252, unflagged
        {"na\xC3\xAFve.txt", "5", 0, 0x20 | cab::kAttribNameIsUtf8},  // UTF-8, flagged
        {"a:b.txt", "6"},                                             // ':' is an ordinary character
        {"x:", "7"},         // even last: no drive without a separator
        {"c:/in.txt", "8"},  // a drive before a separator goes
        {"last.txt", "9"},
    };
    const QString cab = put(dir, "names.cab", buildCabinet(recipe).bytes);
    WalkRecorder r;
    r.root = dir.file("out/inner");
    QDir().mkpath(r.root);
    ASSERT_NE(r.walk(cab), 0);
    const QStringList expected = {"evil.txt",
                                  "etc/abs.txt",
                                  "Windows/drive.txt",
                                  QString::fromUtf8("café.txt"),
                                  QString::fromUtf8("naïve.txt"),
                                  "a:b.txt",
                                  "x:",
                                  "in.txt",
                                  "last.txt"};
    EXPECT_EQ(r.names(), expected);
    QStringList sorted = expected;
    sorted.sort();
    QStringList inside = listTree(r.root);
    inside.sort();
    EXPECT_EQ(inside, sorted);
    EXPECT_EQ(listTree(dir.file("out")).size(), expected.size());  // nothing above the target
}

// A name with nothing left once made safe has no place to go: the walk fails there rather than
// lose the file without a word, after the files before it and before any after it.
TEST(SetupApi, StoredNameOfNothingFailsTheWalk) {
    for (const char* bad : {".", "..", "\\", "/", "C:\\", "C:/", ".\\..\\", "\\\\"}) {
        SCOPED_TRACE(bad);
        TempDir dir;
        CabRecipe recipe;
        recipe.files = {{"first.txt", "1"}, {bad, "2"}, {"after.txt", "3"}};
        const QString cab = put(dir, "bad.cab", buildCabinet(recipe).bytes);
        WalkRecorder r;
        r.root = dir.file("out");
        QDir().mkpath(r.root);
        EXPECT_EQ(r.walk(cab), 0);
        EXPECT_EQ(r.names(), QStringList({"first.txt"}));
        EXPECT_EQ(listTree(r.root), QStringList({"first.txt"}));
        // The walk says why, for the service's cause to name it.
        SetupCallbackListener listener(&recorderCallback, reinterpret_cast<std::uintptr_t>(&r));
        cab::CabinetWalk walk(listener);
        EXPECT_FALSE(walk.run(cab.toUtf8().constData()));
        EXPECT_EQ(walk.failure().error, cab::Error::BadName);
        EXPECT_EQ(walk.failure().problem, cab::Problem::UnusableName);
    }
}

}  // namespace brixamo::test
