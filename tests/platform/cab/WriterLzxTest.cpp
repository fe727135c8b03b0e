// SPDX-License-Identifier: MIT
// The writer with the encoders' LZX compressor, whose blocks carry state from frame to frame: folders
// encoded in turn, the same cabinet for any number of threads, read back by ours and by cabextract.

#include <gtest/gtest.h>

#include <QDir>
#include <map>
#include <memory>

#include "encoders/LzxEncoder.h"
#include "platform/cab/WriterFixtures.h"
#include "platform/cab/read/Cabinet.h"
#include "platform/cab/read/FolderStream.h"
#include "support/CollectSink.h"
#include "support/Support.h"

namespace brixamo::cab {
namespace {

using namespace brixamo::test;
using test::bytesOf;
using test::Entry;

constexpr unsigned kWindows[] = {kLzxMinWindowBits, kLzxMaxWindowBits};

// Runs of a 7-byte unit, then a frame of noise, then runs of another unit: every match of both runs
// is 7 back, so the second run's reuse R0 from before the noise, which only an uncompressed block
// holds and whose header must carry R0 on.
QByteArray periodicAcrossNoise() {
    const auto runs = [](std::uint32_t seed, qsizetype size) {
        const QByteArray unit = seededBytes(seed, 7, false);
        QByteArray run;
        while (run.size() < size) run += unit;
        return run.left(size);
    };
    return runs(37, 2 * 32768) + seededBytes(38, 32768, false) + runs(39, 30000);
}

// Four folders at a 64 KiB folder size: text over many frames and past the smallest window; noise
// whose frames only an uncompressed block holds, the last of odd size; a little noise, then text,
// noise and the same text again in one file, whose matches reach back across the noise; and
// periodicAcrossNoise(), whose frames start at the folder's.
QList<Entry> makeTree(const QString& root) {
    const QByteArray text = seededBytes(35, 40000, true);
    const QList<QPair<QString, QByteArray>> files = {
        {"empty.txt", {}},
        {"one.txt", "one small file\n"},
        {"text.txt", seededBytes(31, 300 * 1024 + 1, true)},
        {"noise.bin", seededBytes(32, 100 * 1024 + 7, false)},
        {"sub/head.bin", seededBytes(34, 999, false)},
        {"sub/mixed.bin", text + seededBytes(36, 40000, false) + text},
        {"periodic.bin", periodicAcrossNoise()},
    };
    QList<Entry> entries;
    for (const auto& [name, data] : files) {
        writeFile(root + "/" + name, data);
        entries.append({root + "/" + name, name});
    }
    return entries;
}

WriterLimits smallFolders() {
    WriterLimits limits;
    limits.folderTarget = 64 * 1024;
    return limits;
}

CompressorFactory lzx(unsigned windowBits) {
    return [windowBits] { return makeLzxCompressor(windowBits); };
}

// Every file of the cabinet as our reader gives it, by its stored name with "/".
std::map<QString, QByteArray> readBack(const QString& path) {
    std::map<QString, QByteArray> files;
    Error e = Error::None;
    const std::unique_ptr<Cabinet> cab = Cabinet::open(bytesOf(path), e);
    EXPECT_EQ(e, Error::None);
    if (!cab) return files;
    for (std::size_t folder = 0; folder < cab->folders().size(); ++folder) {
        const FolderParts parts{{FolderSegment{cab.get(), folder}}};
        FolderStream stream(parts, nullptr);
        for (const FileRecord& f : cab->files()) {
            if (cab->folderOf(f) != folder) continue;
            brixamo::test::CollectSink sink;
            EXPECT_EQ(stream.read(f.uoffFolderStart, f.cbFile, sink), Error::None) << f.name;
            files[QString::fromStdString(f.name).replace('\\', '/')] = sink.data;
        }
    }
    return files;
}

TEST(WriterLzx, FoldersReadBackIdenticallyAndTheSameForAnyThreads) {
    TempDir dir;
    const QList<Entry> entries = makeTree(dir.file("src"));
    std::map<QString, QByteArray> want;
    qint64 input = 0, noise = 0;
    for (const Entry& e : entries) {
        want[e.second] = readFile(e.first);
        input += want[e.second].size();
    }
    noise = want["noise.bin"].size();
    for (const unsigned bits : kWindows) {
        SCOPED_TRACE("window bits " + std::to_string(bits));
        const QString one = dir.file(QString("one%1.cab").arg(bits));
        std::string text;
        ASSERT_EQ(test::writeCabinet(one, entries, &text, smallFolders(), 1, lzx(bits)), Error::None) << text;
        const QByteArray cab = readFile(one);
        const test::Layout layout = test::readLayout(cab);
        ASSERT_EQ(layout.folders.size(), 4u);
        for (const test::StoredFolder& f : layout.folders) EXPECT_EQ(f.typeCompress, lzxType(bits));
        EXPECT_TRUE(readBack(one) == want);
        // The text shrinks; the noise folder's frames are stored, each with no more than a CFDATA
        // header, the block header and the repeated offsets beside it.
        EXPECT_LT(cab.size(), input - noise / 2 - 64 * 1024);
        const std::uint32_t noiseData = layout.folders[2].dataStart - layout.folders[1].dataStart;
        EXPECT_LE(noiseData, noise + layout.folders[1].blocks * (kDataSize + 4 + 12 + 1));

        const QString eight = dir.file(QString("eight%1.cab").arg(bits));
        ASSERT_EQ(test::writeCabinet(eight, entries, &text, smallFolders(), 8, lzx(bits)), Error::None)
            << text;
        EXPECT_EQ(readFile(eight), cab);
    }
}

// cabextract as a black box: the checksums and data test clean, and it extracts the files packed.
TEST(WriterLzx, CabextractTestsAndExtractsIdenticalFiles) {
    const QString cabextract = findProgram("cabextract");
    if (cabextract.isEmpty()) GTEST_SKIP() << "cabextract is not installed";
    TempDir dir;
    const QList<Entry> entries = makeTree(dir.file("src"));
    for (const unsigned bits : kWindows) {
        SCOPED_TRACE("window bits " + std::to_string(bits));
        const QString cab = dir.file(QString("w%1.cab").arg(bits));
        ASSERT_EQ(test::writeCabinet(cab, entries, nullptr, smallFolders(), 0, lzx(bits)), Error::None);
        const ProcessResult t = runProcess(cabextract, {"-t", cab});
        EXPECT_EQ(t.exitCode, 0) << t.out.toStdString() << t.err.toStdString();
        EXPECT_FALSE(t.out.contains("failed")) << t.out.toStdString();
        const QString out = dir.file(QString("out%1").arg(bits));
        QDir().mkpath(out);
        const ProcessResult x = runProcess(cabextract, {"-q", "-d", out, cab});
        ASSERT_EQ(x.exitCode, 0) << x.err.toStdString();
        for (const Entry& e : entries) {
            EXPECT_TRUE(readFile(out + "/" + e.second) == readFile(e.first)) << e.second.toStdString();
        }
    }
}

}  // namespace
}  // namespace brixamo::cab
