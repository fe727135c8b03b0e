// SPDX-License-Identifier: MIT
// Extraction behind the callbacks: folders decoded side by side and files written by worker
// threads give what the walk on the calling thread alone gives.

#include "platform/components/ExtractPipeline.h"
#include "platform/system/LastError.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <QDir>

#include "WalkRecorder.h"
#include "platform/cab/CabBuilder.h"
#include "platform/cab/Format.h"
#include "support/Support.h"

namespace brixamo::test {

namespace {

CabRecipe mszip(std::uint16_t folders) {
    CabRecipe recipe;
    recipe.typeCompress = cab::kCompressMszip;
    recipe.folders = folders;
    return recipe;
}

// Many files over several MSZIP folders: small ones a writer takes whole, and one larger than a
// writer may hold, which its decoder writes as it goes.
CabRecipe manyFolders() {
    CabRecipe recipe = mszip(6);
    for (std::uint32_t i = 0; i < 240; ++i) {
        const std::size_t size = i % 37 == 0 ? 0 : 50 + (i * 7919) % 9000;
        const std::string name = QString::asprintf("d%u\\f%u.bin", i % 5, i).toStdString();
        recipe.files.push_back({name, seededBytes(i, size, i % 3 != 0), static_cast<std::uint16_t>(i / 40)});
    }
    recipe.files.push_back(
        {"big\\large.bin", seededBytes(999, ExtractPipeline::kWriterFileLimit + 70000, true), 5});
    return recipe;
}

// Records that hop between more folders than the pipeline keeps decoding while they wait.
CabRecipe hoppingRecords() {
    const std::uint16_t folders = ExtractPipeline::kMaxIdleStreams + 8;
    CabRecipe recipe = mszip(folders);
    for (std::uint32_t i = 0; i < 6u * folders; ++i) {
        recipe.files.push_back({QString::asprintf("hop%u.txt", i).toStdString(),
                                seededBytes(i, 3000 + i, true), static_cast<std::uint16_t>(i % folders)});
    }
    return recipe;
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

QStringList temporariesIn(const QString& root) {
    QStringList found;
    for (const QString& name : listTree(root)) {
        if (name.section('/', -1).startsWith('.')) found << name;
    }
    return found;
}

}  // namespace

TEST(ExtractPipeline, FoldersInParallelGiveWhatOneThreadGives) {
    for (const CabRecipe& recipe : {manyFolders(), hoppingRecords()}) {
        TempDir dir;
        const QString cab = dir.file("many.cab");
        writeFile(cab, buildCabinet(recipe).bytes);
        const Walked one = walkWith(1, cab, dir.file("one"));
        ASSERT_NE(one.result, 0);
        ASSERT_EQ(one.announced.size(), static_cast<qsizetype>(recipe.files.size()));
        for (const unsigned threads : {2u, 8u}) {
            SCOPED_TRACE(threads);
            const QString out = dir.file("many");
            const Walked many = walkWith(threads, cab, out);
            ASSERT_NE(many.result, 0);
            EXPECT_EQ(many.announced, one.announced);
            QStringList written = many.written;
            EXPECT_EQ(written.replaceInStrings(out + "/", dir.file("one") + "/"), one.written);
            EXPECT_EQ(many.tree, one.tree);
            for (const CabFile& f : recipe.files) {
                const QString name = QString::fromStdString(f.name).replace('\\', '/');
                ASSERT_EQ(readFile(out + "/" + name), f.data) << name.toStdString();
            }
        }
    }
}

// Records that keep hopping between folders make each start again from its first block; past a
// few starts of one folder the cabinet is taken for damaged, so a crafted one costs bounded work.
TEST(ExtractPipeline, RecordsThatNeverStopHoppingFailAsDamaged) {
    const std::uint16_t folders = ExtractPipeline::kMaxIdleStreams + 8;
    CabRecipe recipe = mszip(folders);
    for (std::uint32_t i = 0; i < (cab::kMaxFolderStarts + 2) * folders; ++i) {
        recipe.files.push_back({QString::asprintf("hop%u.txt", i).toStdString(), seededBytes(i, 2000, true),
                                static_cast<std::uint16_t>(i % folders)});
    }
    TempDir dir;
    const QString cab = dir.file("hop.cab");
    writeFile(cab, buildCabinet(recipe).bytes);
    // One thread keeps one stream and starts it afresh at every hop, which settles the outcome;
    // the workers keep up to kMaxIdleStreams of them and may get through, each folder started
    // within the bound, or fail the same way.
    const Walked one = walkWith(1, cab, dir.file("one"));
    EXPECT_EQ(one.result, 0);
    EXPECT_EQ(GetLastErrorDescription(), "damaged cabinet records");
    EXPECT_LT(one.tree.size(), static_cast<qsizetype>(recipe.files.size()));
    const Walked many = walkWith(8, cab, dir.file("many"));
    if (many.result == 0) {
        EXPECT_EQ(GetLastErrorDescription(), "damaged cabinet records");
    } else {
        EXPECT_EQ(many.tree.size(), static_cast<qsizetype>(recipe.files.size()));
    }
    EXPECT_TRUE(temporariesIn(dir.file("many")).isEmpty());
}

// Records with one target, in different folders so that their decoding may finish in any order:
// the file holds the last record's bytes, as when they are written one by one.
TEST(ExtractPipeline, RecordsWithOneTargetAreWrittenInTheirOrder) {
    TempDir dir;
    CabRecipe recipe = mszip(4);
    for (std::uint16_t f = 0; f < 4; ++f) {
        // A long first folder, so that the later ones would be done first if let.
        const std::size_t size = f == 0 ? 600000 : 300 + f;
        recipe.files.push_back({"filler" + std::to_string(f), seededBytes(f, size, false), f});
        recipe.files.push_back({"same.txt", seededBytes(100 + f, 1000 + f, true), f});
    }
    const QString cab = dir.file("dup.cab");
    writeFile(cab, buildCabinet(recipe).bytes);
    for (const unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(threads);
        const Walked w = walkWith(threads, cab, dir.file("out"));
        ASSERT_NE(w.result, 0);
        EXPECT_EQ(w.written.filter("same.txt").size(), 4);
        EXPECT_EQ(readFile(dir.file("out/same.txt")), recipe.files.back().data);
        EXPECT_TRUE(temporariesIn(dir.path()).isEmpty());
    }
}

// A write that fails behind the callbacks fails the walk; the files accepted before it are there,
// the failed one is not, and no temporary is left.
TEST(ExtractPipeline, AFailedWriteBehindTheCallbacksFailsTheWalk) {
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
        SCOPED_TRACE(c.what);
        const QString out = dir.file("out");
        QFile::setPermissions(out + "/sub", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        if (!c.block(out)) {
            std::printf("[  SKIP    ] %s: permissions do not bite for root\n", c.what);
            continue;
        }
        const ForcedExtractThreads forced(8);
        WalkRecorder r;
        r.root = out;
        EXPECT_EQ(r.walk(cab), 0);
        QFile::setPermissions(out + "/sub", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_TRUE(temporariesIn(dir.path()).isEmpty())
            << temporariesIn(dir.path()).join(", ").toStdString();
        const QStringList tree = listTree(out);
        if (std::string(c.what) == "a folder in the way") {
            for (int i = 0; i < 14; ++i) EXPECT_TRUE(tree.contains("sub/f" + QString::number(i))) << i;
            EXPECT_TRUE(QFileInfo(out + "/sub/f14").isDir());
        } else {
            EXPECT_TRUE(tree.isEmpty()) << tree.join(", ").toStdString();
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
        EXPECT_FALSE(w.tree.contains("long.bin")) << w.tree.join(", ").toStdString();
        EXPECT_TRUE(temporariesIn(dir.path()).isEmpty());
    }
}

}  // namespace brixamo::test
