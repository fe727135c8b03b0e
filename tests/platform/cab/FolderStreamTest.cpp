// SPDX-License-Identifier: MIT
// The folder stream's cost and its account of failures: files whose records go back in their folder
// cost at most one more decode of it, and a failure says which folder and block.

#include "platform/cab/read/FolderStream.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QDir>

#include "CabBuilder.h"
#include "platform/cab/common/Format.h"
#include "platform/components/WalkRecorder.h"
#include "support/CollectSink.h"
#include "support/Support.h"

namespace brixamo::cab {

namespace {

using test::CabFile;
using test::CabRecipe;

constexpr std::size_t kPieces = 200;
constexpr std::size_t kPieceSize = 700;

// One folder of kPieces files in blocks of 512 bytes, its records then rewritten to point at the
// pieces last to first, and at the folder's whole data every tenth time: each record goes back.
struct GoingBack {
    QByteArray folder;                 // the folder's whole output
    std::vector<QByteArray> expected;  // what each record names, in record order
    QByteArray cabinet;
};

GoingBack goingBack(std::uint16_t typeCompress) {
    GoingBack g;
    CabRecipe recipe;
    recipe.typeCompress = typeCompress;
    recipe.blockSize = 512;
    for (std::size_t i = 0; i < kPieces; ++i) {
        recipe.files.push_back({"f" + std::to_string(i), test::seededBytes(70 + i, kPieceSize, i % 2 == 0)});
        g.folder += recipe.files.back().data;
    }
    test::BuiltCab built = test::buildCabinet(recipe);
    for (std::size_t i = 0; i < kPieces; ++i) {
        const bool whole = i % 10 == 5;
        const auto offset = static_cast<std::uint32_t>(whole ? 0 : (kPieces - 1 - i) * kPieceSize);
        const auto size = static_cast<std::uint32_t>(whole ? g.folder.size() : kPieceSize);
        test::put32(built.bytes, built.fileRecords[i] + kFileCbFile, size);
        test::put32(built.bytes, built.fileRecords[i] + kFileUoffFolderStart, offset);
        g.expected.push_back(g.folder.mid(offset, size));
    }
    g.cabinet = built.bytes;
    return g;
}

// The bytes as a cabinet file, opened by the reader.
struct Opened {
    test::TempDir dir;
    std::unique_ptr<Cabinet> cabinet;
};

std::unique_ptr<Opened> openBytes(const QByteArray& bytes, const QString& name) {
    auto o = std::make_unique<Opened>();
    test::writeFile(o->dir.file(name), bytes);
    Error e = Error::None;
    o->cabinet = Cabinet::open(o->dir.file(name).toStdString(), e);
    EXPECT_EQ(e, Error::None);
    return o;
}

}  // namespace

TEST(FolderStream, RecordsThatGoBackCostOneMoreDecodeOfTheFolderAtMost) {
    for (const std::uint16_t method : {kCompressNone, kCompressMszip}) {
        SCOPED_TRACE(method);
        const GoingBack g = goingBack(method);
        const auto opened = openBytes(g.cabinet, "back.cab");
        Cabinet* cab = opened->cabinet.get();
        ASSERT_TRUE(cab);
        const std::uint64_t blocks = cab->folders()[0].cCFData;
        FolderParts parts{{{cab, 0}}};
        FolderStream stream(parts, nullptr);
        for (std::size_t i = 0; i < cab->files().size(); ++i) {
            const FileRecord& f = cab->files()[i];
            test::CollectSink sink;
            ASSERT_EQ(stream.read(f.uoffFolderStart, f.cbFile, sink), Error::None) << i;
            ASSERT_EQ(sink.data, g.expected[i]) << i;
        }
        // Decoding again from the start for each record would take about kPieces / 2 times as many.
        EXPECT_GT(blocks, 250u);
        EXPECT_LE(stream.blocksDecoded(), 2 * blocks);
    }
}

TEST(FolderStream, TheServiceExtractsRecordsThatGoBack) {
    const GoingBack g = goingBack(kCompressMszip);
    test::TempDir dir;
    test::writeFile(dir.file("back.cab"), g.cabinet);
    test::WalkRecorder r;
    r.root = dir.file("out");
    QDir().mkpath(r.root);
    ASSERT_NE(r.walk(dir.file("back.cab")), 0);
    for (std::size_t i = 0; i < kPieces; ++i) {
        EXPECT_EQ(test::readFile(r.root + "/f" + QString::number(i)), g.expected[i]) << i;
    }
}

TEST(FolderStream, AFailureSaysWhereAndWhy) {
    CabRecipe recipe;
    recipe.typeCompress = kCompressMszip;
    recipe.blockSize = 4096;
    recipe.folders = 2;
    recipe.files = {{"a", test::seededBytes(80, 20000, true), 0},
                    {"b", test::seededBytes(81, 20000, true), 1}};
    const test::BuiltCab built = test::buildCabinet(recipe);
    const std::size_t blocksOfFolder0 = 5;  // 20000 bytes in blocks of 4096
    ASSERT_EQ(built.dataBlocks.size(), 2 * blocksOfFolder0);

    const struct {
        const char* what;
        std::function<void(QByteArray&)> damage;
        std::size_t file;
        Problem problem;
        std::uint32_t block;
    } cases[] = {
        {"a checksum", [&](QByteArray& b) { b[qsizetype(built.dataBlocks[3] + kDataSize + 2)] ^= 1; }, 0,
         Problem::ChecksumMismatch, 3},
        {"data that does not decode, checksum right",
         [&](QByteArray& b) {
             const std::size_t at = built.dataBlocks[blocksOfFolder0 + 2];
             b[qsizetype(at + kDataSize)] = 'X';  // no MSZIP signature
             test::fixChecksum(b, at);
         },
         1, Problem::DamagedBlock, 2},
        {"an impossible block size",
         [&](QByteArray& b) { test::put16(b, built.dataBlocks[1] + kDataCbUncomp, 40000); }, 0,
         Problem::DamagedBlock, 1},
        {"a file beyond its folder",
         [&](QByteArray& b) { test::put32(b, built.fileRecords[1] + kFileCbFile, 30000); }, 1,
         Problem::FolderEnds, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray bytes = built.bytes;
        c.damage(bytes);
        const auto opened = openBytes(bytes, "d.cab");
        Cabinet* cab = opened->cabinet.get();
        ASSERT_TRUE(cab);
        const FileRecord& f = cab->files()[c.file];
        FolderParts parts{{{cab, f.iFolder}}};
        FolderStream stream(parts, nullptr);
        test::CollectSink sink;
        EXPECT_EQ(stream.read(f.uoffFolderStart, f.cbFile, sink), Error::BadData);
        EXPECT_EQ(stream.failure().problem, c.problem);
        EXPECT_EQ(stream.failure().folder, f.iFolder);
        EXPECT_EQ(stream.failure().block, c.block);
        EXPECT_EQ(stream.failure().cabinet, "d.cab");
    }
}

TEST(FolderStream, NoRoomToKeepTheFolderFailsTheReadThatGoesBack) {
    const GoingBack g = goingBack(kCompressNone);
    const auto opened = openBytes(g.cabinet, "back.cab");
    ASSERT_TRUE(opened->cabinet);
    FolderParts parts{{{opened->cabinet.get(), 0}}};
    FolderStream stream(parts, nullptr);
    const char* saved = std::getenv("TMPDIR");
    const std::string before = saved ? saved : "";
    ::setenv("TMPDIR", opened->dir.file("missing").toLocal8Bit().constData(), 1);
    test::CollectSink first, second;
    const Error forward = stream.read(kPieceSize * 10, kPieceSize, first);
    const Error back = stream.read(0, kPieceSize, second);
    saved ? ::setenv("TMPDIR", before.c_str(), 1) : ::unsetenv("TMPDIR");
    EXPECT_EQ(forward, Error::None);
    EXPECT_EQ(back, Error::Io);
    EXPECT_EQ(stream.failure().problem, Problem::SpillFailed);
    EXPECT_EQ(stream.failure().sysError, ENOENT);
}

}  // namespace brixamo::cab
