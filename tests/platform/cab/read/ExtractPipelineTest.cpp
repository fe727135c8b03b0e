// SPDX-License-Identifier: MIT
// Extraction that runs ahead of the callbacks: whatever the number of threads and the layout of
// the records, the same files come out, each complete before the next is announced, and work
// done ahead of a skip or a stop leaves nothing behind.

#include "platform/cab/read/ExtractPipeline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "platform/cab/CabBuilder.h"
#include "platform/cab/common/Format.h"
#include "platform/cab/common/Temporaries.h"
#include "platform/components/WalkRecorder.h"
#include "platform/system/LastError.h"
#include "support/Support.h"

namespace brixamo::test {

namespace {

CabRecipe mszip(std::uint16_t folders) {
    CabRecipe recipe;
    recipe.typeCompress = cab::kCompressMszip;
    recipe.folders = folders;
    return recipe;
}

// Many files over several MSZIP folders, empty ones and one written behind its decoding among them.
CabRecipe manyFolders() {
    CabRecipe recipe = mszip(6);
    for (std::uint32_t i = 0; i < 240; ++i) {
        const std::size_t size = i % 37 == 0 ? 0 : 50 + (i * 7919) % 9000;
        const std::string name = QString::asprintf("d%u\\f%u.bin", i % 5, i).toStdString();
        recipe.files.push_back({name, seededBytes(i, size, i % 3 != 0), static_cast<std::uint16_t>(i / 40)});
    }
    recipe.files.push_back(
        {"big\\large.bin", seededBytes(999, cab::ExtractPipeline::kWriteBehindFrom + 70000, true), 5});
    return recipe;
}

// Records that take turns between folders, as a valid cabinet may list them.
CabRecipe alternating(std::uint16_t folders, std::uint32_t records) {
    CabRecipe recipe = mszip(folders);
    for (std::uint32_t i = 0; i < records; ++i) {
        recipe.files.push_back({QString::asprintf("alt%04u.txt", i).toStdString(),
                                seededBytes(i, 3000 + i, true), static_cast<std::uint16_t>(i % folders)});
    }
    return recipe;
}

// One folder whose records are listed in the reverse order of their bytes: more of them than the
// work ahead may hold, so that some must be read out of their folder's turn.
QByteArray reversedRecords(CabRecipe& recipe) {
    recipe = mszip(1);
    const std::uint32_t count = cab::ExtractPipeline::kAheadFiles + 60;
    for (std::uint32_t i = 0; i < count; ++i) {
        recipe.files.push_back(
            {QString::asprintf("r%04u.bin", i).toStdString(), seededBytes(i, 700 + i, true), 0});
    }
    BuiltCab built = buildCabinet(recipe);
    // Names of one length make records of one size: reversing them is swapping equal slices.
    const std::size_t recordSize = built.fileRecords[1] - built.fileRecords[0];
    const QByteArray original = built.bytes;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t from = built.fileRecords[count - 1 - i];
        built.bytes.replace(static_cast<qsizetype>(built.fileRecords[i]), static_cast<qsizetype>(recordSize),
                            original.mid(static_cast<qsizetype>(from), static_cast<qsizetype>(recordSize)));
    }
    std::reverse(recipe.files.begin(), recipe.files.end());
    return built.bytes;
}

QStringList eventsOf(const WalkRecorder& r, std::uint32_t notification) {
    QStringList out;
    for (const WalkEvent& e : r.events) {
        if (e.notification == notification) out << e.name;
    }
    return out;
}

struct Walked {
    std::int32_t result = 0;
    QStringList announced, written, tree;
};

Walked walkWith(unsigned threads, const QString& cab, const QString& out) {
    const ForcedExtractThreads forced(threads);
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    WalkRecorder r;
    r.root = out;
    Walked w;
    w.result = r.walk(cab);
    w.announced = eventsOf(r, SPFILENOTIFY_FILEINCABINET);
    w.written = eventsOf(r, SPFILENOTIFY_FILEEXTRACTED);
    w.tree = listTree(out);
    return w;
}

QString nameOf(const CabFile& f) {
    return QString::fromStdString(f.name).replace('\\', '/');
}

}  // namespace

TEST(ExtractPipeline, EveryThreadCountAndRecordLayoutGivesTheSameFiles) {
    CabRecipe reversed;
    const QByteArray reversedBytes = reversedRecords(reversed);
    const CabRecipe many = manyFolders(), twoFolders = alternating(2, 20), hopping = alternating(24, 150);
    struct Case {
        const char* what;
        const CabRecipe& recipe;
        QByteArray bytes;
    } const cases[] = {
        {"many folders", many, buildCabinet(many).bytes},
        {"two folders taking turns", twoFolders, buildCabinet(twoFolders).bytes},
        {"24 folders taking turns", hopping, buildCabinet(hopping).bytes},
        {"records against the order of their bytes", reversed, reversedBytes},
    };
    for (const Case& c : cases) {
        for (const bool unnamed : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (unnamed ? "" : ", without unnamed files"));
            cab::setUnnamedTemporariesAllowed(unnamed);
            TempDir dir;
            const QString cab = dir.file("c.cab");
            writeFile(cab, c.bytes);
            QStringList expected;
            for (const CabFile& f : c.recipe.files) expected << nameOf(f);
            for (const unsigned threads : {1u, 2u, 8u}) {
                SCOPED_TRACE(threads);
                const QString out = dir.file("out");
                const Walked w = walkWith(threads, cab, out);
                ASSERT_NE(w.result, 0) << GetLastErrorDescription();
                EXPECT_EQ(w.announced, expected);
                EXPECT_EQ(w.written.size(), expected.size());
                ASSERT_EQ(w.tree.size(), expected.size());
                for (const CabFile& f : c.recipe.files)
                    ASSERT_EQ(readFile(out + "/" + nameOf(f)), f.data) << f.name;
                EXPECT_TRUE(listHidden(dir.path()).isEmpty());
            }
            cab::setUnnamedTemporariesAllowed(true);
        }
    }
}

// What a callback sees when a file is announced: every file accepted before it, complete, and
// nothing else, however far the threads have decoded ahead.
TEST(ExtractPipeline, EachFileIsCompleteBeforeTheNextIsAnnounced) {
    const CabRecipe recipe = manyFolders();
    TempDir dir;
    const QString cab = dir.file("many.cab");
    writeFile(cab, buildCabinet(recipe).bytes);
    for (const unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(threads);
        const ForcedExtractThreads forced(threads);
        const QString out = dir.file("out");
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        WalkRecorder r;
        r.root = out;
        QStringList accepted;
        std::size_t index = 0, mismatches = 0;
        r.decide = [&](const FILE_IN_CABINET_INFO_A&) {
            QStringList sorted = accepted;
            sorted.sort();
            if (listTree(out) != sorted) ++mismatches;
            if (!accepted.isEmpty() && readFile(out + "/" + accepted.back()) != recipe.files[index - 1].data)
                ++mismatches;
            accepted << nameOf(recipe.files[index++]);
            // Now and then a pause, so that the threads run far ahead.
            if (index % 60 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(30));
            return FILEOP_DOIT;
        };
        ASSERT_NE(r.walk(cab), 0);
        EXPECT_EQ(mismatches, 0u);
    }
}

// A walk whose threads ran far ahead, then skipped or stopped: only the files accepted are left,
// and no unnamed file stays open.
TEST(ExtractPipeline, WorkDoneAheadOfASkipOrAStopLeavesNothing) {
    CabRecipe recipe = mszip(4);
    for (std::uint32_t i = 0; i < 40; ++i)
        recipe.files.push_back({QString::asprintf("f%02u.bin", i).toStdString(),
                                seededBytes(i, 64 << 10, true), static_cast<std::uint16_t>(i / 10)});
    TempDir dir;
    const QString cab = dir.file("ahead.cab");
    writeFile(cab, buildCabinet(recipe).bytes);
    struct Case {
        const char* what;
        std::uint32_t later;  // the answer to every file after the first two
        bool walks;
    } const cases[] = {{"skipped", FILEOP_SKIP, true}, {"stopped", FILEOP_ABORT, false}};
    for (const Case& c : cases) {
        for (const unsigned threads : {1u, 8u}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads");
            const ForcedExtractThreads forced(threads);
            const QString out = dir.file("out");
            QDir(out).removeRecursively();
            QDir().mkpath(out);
            const int descriptors = openDescriptors();
            WalkRecorder r;
            r.root = out;
            int index = 0;
            r.decide = [&](const FILE_IN_CABINET_INFO_A&) -> std::uint32_t {
                if (index++ < 2) {
                    // The second waits long enough for every folder to be decoded ahead.
                    if (index == 2) std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    return FILEOP_DOIT;
                }
                return c.later;
            };
            const std::uint64_t aheadBefore = cab::ExtractPipeline::filesDoneAhead();
            EXPECT_EQ(r.walk(cab) != 0, c.walks);
            // Threads did work ahead, which the skip or the stop then dropped.
            if (threads > 1) {
                EXPECT_GT(cab::ExtractPipeline::filesDoneAhead(), aheadBefore);
            }
            EXPECT_EQ(listTree(out), QStringList({"f00.bin", "f01.bin"}));
            EXPECT_EQ(readFile(out + "/f01.bin"), recipe.files[1].data);
            EXPECT_EQ(openDescriptors(), descriptors);
        }
    }
}

// Every file held ahead holds a descriptor: under a tight limit the work ahead leaves most of them
// to the rest of the walk, and every file still comes out.
TEST(ExtractPipeline, ATightDescriptorLimitLeavesRoomAheadAndExtractsEveryFile) {
    CabRecipe recipe = mszip(4);
    for (std::uint32_t i = 0; i < 800; ++i)
        recipe.files.push_back({QString::asprintf("f%03u.txt", i).toStdString(), seededBytes(i, 2500, true),
                                static_cast<std::uint16_t>(i / 200)});
    TempDir dir;
    const QString cab = dir.file("many.cab");
    writeFile(cab, buildCabinet(recipe).bytes);
    const QString out = dir.file("out");
    QDir().mkpath(out);
    const ForcedExtractThreads forced(8);
    WalkRecorder r;
    r.root = out;
    const auto limit = static_cast<rlim_t>(openDescriptors() + 400);
    constexpr std::size_t kSpareWanted = 50;
    int index = 0, spare = 0;
    r.decide = [&](const FILE_IN_CABINET_INFO_A&) -> std::uint32_t {
        if (++index == 2) {
            // Long enough for the workers to fill whatever room ahead they are given; then the
            // descriptors the rest of the walk could still open.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::vector<int> opened;
            for (int fd;
                 opened.size() < kSpareWanted && (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
                opened.push_back(fd);
            spare = static_cast<int>(opened.size());
            for (const int fd : opened) ::close(fd);
        }
        return FILEOP_DOIT;
    };
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const std::int32_t result = r.walk(cab);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_NE(result, 0) << GetLastErrorDescription();
    EXPECT_EQ(spare, static_cast<int>(kSpareWanted));
    ASSERT_EQ(listTree(out).size(), recipe.files.size());
    for (const CabFile& f : recipe.files) ASSERT_EQ(readFile(out + "/" + nameOf(f)), f.data) << f.name;
}

// A small cabinet is extracted on the calling thread: no thread is started for it.
TEST(ExtractPipeline, ASmallCabinetStartsNoThread) {
    const CabRecipe recipe = alternating(2, 20);
    TempDir dir;
    const QString cab = dir.file("small.cab");
    writeFile(cab, buildCabinet(recipe).bytes);
    const auto threads = [] {
        return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    };
    const qsizetype before = threads();
    qsizetype most = 0;
    WalkRecorder r;
    r.root = dir.file("out");
    r.decide = [&](const FILE_IN_CABINET_INFO_A&) {
        most = std::max(most, threads());
        return FILEOP_DOIT;
    };
    ASSERT_NE(r.walk(cab), 0);
    EXPECT_EQ(listTree(dir.file("out")).size(), 20);
    EXPECT_EQ(most, before);
}

// A write that fails fails the walk; the files accepted before it are there, the failed one is
// not, and no temporary is left.
TEST(ExtractPipeline, AFailedWriteFailsTheWalk) {
    TempDir dir;
    CabRecipe recipe = mszip(3);
    for (std::uint16_t i = 0; i < 30; ++i) {
        recipe.files.push_back({"sub\\f" + std::to_string(i), seededBytes(i, 2000 + i, true),
                                static_cast<std::uint16_t>(i / 10)});
    }
    const QString cab = dir.file("fail.cab");
    writeFile(cab, buildCabinet(recipe).bytes);
    struct Case {
        const char* what;
        std::function<bool(const QString& out)> block;  // false: the case cannot be made here
    } const cases[] = {
        // A folder where the 15th file goes: no file can take its place.
        {"a folder in the way", [](const QString& out) { return QDir().mkpath(out + "/sub/f14"); }},
        // Permissions do not bite for root.
        {"a read-only folder",
         [](const QString& out) {
             if (::geteuid() == 0) return false;
             QDir().mkpath(out + "/sub");
             return QFile::setPermissions(out + "/sub", QFile::ReadOwner | QFile::ExeOwner);
         }},
    };
    for (const Case& c : cases) {
        for (const unsigned threads : {1u, 8u}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads");
            const QString out = dir.file("out");
            QFile::setPermissions(out + "/sub", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QDir(out).removeRecursively();
            QDir().mkpath(out);
            if (!c.block(out)) {
                std::printf("[  SKIP    ] %s: permissions do not bite for root\n", c.what);
                continue;
            }
            const ForcedExtractThreads forced(threads);
            WalkRecorder r;
            r.root = out;
            EXPECT_EQ(r.walk(cab), 0);
            QFile::setPermissions(out + "/sub", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            EXPECT_TRUE(listHidden(dir.path()).isEmpty()) << listHidden(dir.path()).join(", ").toStdString();
            const QStringList tree = listTree(out);
            if (std::string(c.what) == "a folder in the way") {
                QStringList before;
                for (int i = 0; i < 14; ++i) before << "sub/f" + QString::number(i);
                before.sort();
                EXPECT_EQ(tree, before);
                EXPECT_TRUE(QFileInfo(out + "/sub/f14").isDir());
            } else {
                EXPECT_TRUE(tree.isEmpty()) << tree.join(", ").toStdString();
            }
        }
    }
}

// A long file is written a piece behind its decoding: a write that fails part-way (here the
// process may not make a file larger than 1 MiB) fails the walk, and neither the file nor a
// temporary is left, whether the decoder or a writer behind it met the failure.
TEST(ExtractPipeline, ALongFileWhoseWriteFailsPartWayIsNotLeft) {
    TempDir dir;
    CabRecipe recipe = mszip(2);
    recipe.files.push_back({"small.txt", seededBytes(1, 3000, true), 0});
    recipe.files.push_back({"long.bin", seededBytes(2, 3u << 20, true), 1});
    const QString cab = dir.file("long.cab");
    writeFile(cab, buildCabinet(recipe).bytes);

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*savedSignal)(int) = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    struct rlimit limited = saved;
    limited.rlim_cur = 1u << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    Walked walks[2];
    for (const unsigned threads : {1u, 8u}) walks[threads == 8] = walkWith(threads, cab, dir.file("out"));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);

    for (const Walked& w : walks) {
        EXPECT_EQ(w.result, 0);
        EXPECT_EQ(w.tree, QStringList({"small.txt"}));
        EXPECT_TRUE(listHidden(dir.path()).isEmpty());
    }
}

}  // namespace brixamo::test
