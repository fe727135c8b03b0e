// SPDX-License-Identifier: MIT
// Cabinets laid out to make the extraction engine hold too much: thousands of folders whose records
// take turns, a disk with only the room the files need, a mount below the destination, few
// descriptors. On 1, 2 and 8 threads each gives the same files, or the same failure, and the engine
// stays within its bounds on memory and descriptors, read from /proc while it runs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "platform/cab/CabBuilder.h"
#include "platform/cab/common/Format.h"
#include "platform/cab/common/Threads.h"
#include "platform/cab/read/CabinetWalk.h"
#include "platform/cab/read/ExtractPipeline.h"
#include "support/SmallTmpfs.h"
#include "support/Support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BRIXAMO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BRIXAMO_SANITIZED 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define BRIXAMO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BRIXAMO_TSAN 1
#endif
#endif

namespace brixamo::test {

namespace {

constexpr std::size_t kMiB = 1u << 20;
// Under ThreadSanitizer, which runs the decoders some twenty times slower, the files are smaller and
// fewer where their number is not what the row is about; the folders and descriptors stay as many.
#ifdef BRIXAMO_TSAN
constexpr std::size_t kShrink = 10;
#else
constexpr std::size_t kShrink = 1;
#endif

// A line of /proc/self/status, in bytes.
std::size_t statusBytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
    }
    return 0;
}

// The peak resident size starts again from what is resident now.
void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Writes every file below root and notes, file by file, how many descriptors are open.
struct Listener final : cab::ExtractListener {
    std::string root;
    int peakDescriptors = 0;
    std::size_t written = 0;

    bool cabinetOpened(const cab::CabinetInfo&) override { return true; }
    cab::FileDecision fileInCabinet(const cab::FileInCabinet& file) override {
        return cab::FileDecision::write(cab::Target::below(root, file.name));
    }
    cab::NextCabinet needNextCabinet(const cab::CabinetInfo&) override { return {}; }
    bool fileExtracted(const std::string&, const std::string&) override {
        if (written++ % 8 == 0) peakDescriptors = std::max(peakDescriptors, openDescriptors());
        return true;
    }
};

// Folders whose records take turns: the first file of each folder, then the second of each, and
// so on, as a valid cabinet may list them.
CabRecipe interleaved(std::uint16_t typeCompress, std::uint16_t folders, std::uint32_t perFolder,
                      std::size_t fileSize) {
    CabRecipe recipe;
    recipe.typeCompress = typeCompress;
    recipe.folders = folders;
    for (std::uint32_t r = 0; r < perFolder; ++r) {
        for (std::uint32_t f = 0; f < folders; ++f) {
            const std::uint32_t seed = r * folders + f;
            recipe.files.push_back({QString::asprintf("f%05u.%u", f, r).toStdString(),
                                    seededBytes(seed, fileSize + seed % 97, true),
                                    static_cast<std::uint16_t>(f)});
        }
    }
    return recipe;
}

// Files in a few folders in order, some of them in sub\, for the rows about where they are written.
CabRecipe inOrder(std::uint32_t files, std::size_t fileSize) {
    CabRecipe recipe;
    recipe.typeCompress = cab::kCompressMszip;
    recipe.folders = 2;
    for (std::uint32_t i = 0; i < files; ++i) {
        recipe.files.push_back({QString::asprintf("%sf%04u.bin", i % 2 ? "sub\\" : "", i).toStdString(),
                                seededBytes(i, fileSize, i % 3 != 0),
                                static_cast<std::uint16_t>(i * 2 / files)});
    }
    return recipe;
}

// Folders of small files one after the other, as the writer makes them: threads run ahead of the
// announcements until the bound stops them, with small files of theirs still to be written.
CabRecipe manyInOrder(std::uint16_t folders, std::uint32_t perFolder) {
    CabRecipe recipe;
    recipe.typeCompress = cab::kCompressMszip;
    recipe.folders = folders;
    for (std::uint32_t i = 0; i < folders * perFolder; ++i) {
        recipe.files.push_back({QString::asprintf("s%05u.txt", i).toStdString(),
                                seededBytes(i, (300 + i % 1500) / kShrink, true),
                                static_cast<std::uint16_t>(i / perFolder)});
    }
    return recipe;
}

std::uint16_t quantum(unsigned level, unsigned windowBits) {
    return static_cast<std::uint16_t>(cab::kCompressQuantum | (level << cab::kQuantumLevelShift) |
                                      (windowBits << cab::kWindowBitsShift));
}

// A tmpfs mounted at a folder of the test's choosing, gone with it.
struct Mount {
    std::string at;
    bool mounted = false;
    std::string why;
    Mount(const QString& path, std::size_t bytes) : at(path.toStdString()) {
        QDir().mkpath(path);
        const std::string options = "size=" + std::to_string(bytes);
        mounted = ::geteuid() == 0 &&
                  ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (!mounted)
            why = ::geteuid() != 0 ? "mounting needs root" : std::string("mount: ") + std::strerror(errno);
    }
    ~Mount() {
        if (mounted) ::umount2(at.c_str(), MNT_DETACH);
    }
};

struct Outcome {
    bool ok = false;
    cab::Problem problem = cab::Problem::None;
    std::size_t peakMemory = 0;  // above what was resident before
    int descriptors = 0;         // above what was open before
};

Outcome walk(const QString& cab, const QString& out, unsigned threads, std::optional<rlim_t> limit) {
    cab::forceCpuCount(threads);
    Listener listener;
    listener.root = out.toStdString();
    const int descriptorsBefore = openDescriptors();
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    if (limit) {
        rlimit tight = saved;
        tight.rlim_cur = *limit;
        ::setrlimit(RLIMIT_NOFILE, &tight);
    }
    resetPeakMemory();
    const std::size_t resident = statusBytes("VmRSS");
    Outcome o;
    {
        cab::CabinetWalk walk(listener);
        o.ok = walk.run(cab.toStdString());
        o.problem = walk.failure().problem;
    }
    o.peakMemory = statusBytes("VmHWM") - std::min(resident, statusBytes("VmHWM"));
    ::setrlimit(RLIMIT_NOFILE, &saved);
    cab::forceCpuCount(0);
    o.descriptors = listener.peakDescriptors - descriptorsBefore;
    return o;
}

void expectFiles(const QString& out, const CabRecipe& recipe) {
    ASSERT_EQ(listTree(out).size(), recipe.files.size());
    for (const CabFile& f : recipe.files) {
        const QString name = QString::fromStdString(f.name).replace('\\', '/');
        ASSERT_EQ(readFile(out + "/" + name), f.data) << f.name;
    }
}

}  // namespace

TEST(ExtractPipelineHostile, EveryLayoutGivesTheSameFilesOnAnyThreadCountWithinTheBounds) {
    const int baseline = openDescriptors();
    struct Row {
        const char* what;
        std::function<CabRecipe()> recipe;
        enum Place { Fresh, NearlyFullDisk, MountBelow } place = Fresh;
        std::optional<rlim_t> limit;
        cab::Problem problem = cab::Problem::None;  // the failure every thread count gives
    } const rows[] = {
        {"1,000 interleaved LZX folders",
         [] { return interleaved(cab::lzxType(21), 1000, 2, 20000 / kShrink); }, Row::Fresh, std::nullopt,
         cab::Problem::None},
        {"3,000 interleaved Quantum folders", [] { return interleaved(quantum(4, 21), 3000, 2, 500); },
         Row::Fresh, std::nullopt, cab::Problem::None},
        {"1,100 interleaved folders at the usual limit of 1,024 descriptors",
         [] { return interleaved(cab::kCompressMszip, 1100, 2, 1500); }, Row::Fresh, rlim_t{1024},
         cab::Problem::None},
        {"a low descriptor limit", [] { return interleaved(cab::kCompressMszip, 300, 3, 1500); }, Row::Fresh,
         static_cast<rlim_t>(baseline + 48), cab::Problem::None},
        {"a tree replaced on a disk with little more room than its files", [] { return inOrder(400, 6000); },
         Row::NearlyFullDisk, std::nullopt, cab::Problem::None},
        {"a tree replaced where a folder below the destination is another file system",
         [] { return inOrder(400, 6000); }, Row::MountBelow, std::nullopt, cab::Problem::None},
        {"40 folders of small files in order, more than may be held ahead",
         [] { return manyInOrder(40, 250); }, Row::Fresh, std::nullopt, cab::Problem::None},
        {"folders whose records come back too often to decode again each time",
         [] { return interleaved(cab::kCompressMszip, 200, 40, 1200); }, Row::Fresh, std::nullopt,
         cab::Problem::TooScattered},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const CabRecipe recipe = row.recipe();
        TempDir dir;
        const QString cab = dir.file("hostile.cab");
        writeFile(cab, buildCabinet(recipe).bytes);
        std::optional<SmallTmpfs> disk;
        std::optional<Mount> below;
        QString out = dir.file("out");
        if (row.place == Row::NearlyFullDisk) {
            disk.emplace(8 * kMiB);
            if (!disk->mounted()) {
                std::printf("skipped %s: %s\n", row.what, disk->why().toLocal8Bit().constData());
                continue;
            }
            out = disk->file("out");
        }
        QDir().mkpath(out);
        if (row.place == Row::MountBelow) {
            below.emplace(out + "/sub", 8 * kMiB);
            if (!below->mounted) {
                std::printf("skipped %s: %s\n", row.what, below->why.c_str());
                continue;
            }
        }
        const bool replacing = row.place != Row::Fresh;
        QDir().mkpath(out + "/sub");
        if (replacing) {
            ASSERT_TRUE(walk(cab, out, 1, std::nullopt).ok);
            if (disk) {
                // What is left beyond the files is a little more than the largest needs beside its
                // older self: far less than the files the threads would hold ahead.
                struct statvfs fs {};
                ASSERT_EQ(::statvfs(out.toLocal8Bit().constData(), &fs), 0);
                const std::size_t free = fs.f_bavail * fs.f_frsize;
                const std::size_t room = 64 * 1024;
                ASSERT_GT(free, room);
                QFile filler(disk->file("filler"));
                ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
                ASSERT_EQ(filler.write(QByteArray(static_cast<qsizetype>(free - room), 'x')),
                          static_cast<qint64>(free - room));
                filler.close();
            }
        }
        for (const unsigned threads : {1u, 2u, 8u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            if (!replacing) QDir(out).removeRecursively(), QDir().mkpath(out + "/sub");
            const Outcome o = walk(cab, out, threads, row.limit);
            std::printf("%s, %u threads: %.1f MiB at the peak, %d descriptors more\n", row.what, threads,
                        static_cast<double>(o.peakMemory) / kMiB, o.descriptors);
            EXPECT_EQ(o.problem, row.problem);
            EXPECT_EQ(o.ok, row.problem == cab::Problem::None);
            if (o.ok) expectFiles(out, recipe);
            const cab::ExtractPipeline::Bounds bounds = cab::ExtractPipeline::bounds(threads);
            EXPECT_LE(o.descriptors, static_cast<int>(bounds.descriptors()));
#ifndef BRIXAMO_SANITIZED
            // Each live decoder with its window of up to 2 MiB, its input and output buffers, and
            // a few MiB besides for what is held ahead.
            EXPECT_LE(o.peakMemory, 12 * kMiB + bounds.decoders * 3 * kMiB);
#endif
            EXPECT_TRUE(listHidden(dir.path()).isEmpty());
        }
    }
}

}  // namespace brixamo::test
