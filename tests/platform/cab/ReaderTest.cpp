// SPDX-License-Identifier: MIT
// The reader against damaged and unusual cabinets made by the test itself: each damage gives the
// error it should, and the iteration service fails the walk without a crash, a hang or a stray file.

#include "platform/cab/read/Cabinet.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <functional>

#include "CabBuilder.h"
#include "platform/cab/common/Format.h"
#include "platform/cab/read/FolderStream.h"
#include "platform/components/WalkRecorder.h"
#include "support/Support.h"

namespace brixamo::cab {

namespace {

using test::BuiltCab;
using test::CabFile;
using test::CabRecipe;

// Only the byte count is kept, so large files can be decoded without holding them in memory.
// write() always succeeds, so an error that readAll() returns comes from the reader and not from
// the sink.
class DiscardSink final : public ByteSink {
  public:
    Error write(std::span<const std::uint8_t> bytes) override {
        total += bytes.size();
        return Error::None;
    }
    std::uint64_t total = 0;
};

// The first error met opening the cabinet and reading every file's bytes, as the service would.
Error readAll(const QString& path) {
    Error e = Error::None;
    // A null cabinet means that opening failed, and e then holds the reason.
    const auto cab = Cabinet::open(path.toStdString(), e);
    if (!cab) return e;
    for (const FileRecord& f : cab->files()) {
        // FolderParts below names a single cabinet, so a file whose data goes on in another one
        // cannot be read here and counts as bad data.
        if (continuesFromPrevious(f) || continuesToNext(f)) return Error::BadData;  // no set here
        FolderParts parts{{{cab.get(), cab->folderOf(f)}}};
        // Each file gets a stream of its own, so no decoding state is carried over from the file
        // before it. parts holds a plain pointer to the cabinet, which cab keeps alive until the
        // function returns.
        FolderStream stream(parts, nullptr);
        DiscardSink sink;
        CAB_TRY(stream.read(f.uoffFolderStart, f.cbFile, sink));
    }
    return Error::None;
}

// Two files over two MSZIP blocks in one folder.
CabRecipe base() {
    // The folder holds 43000 bytes: a full block of 32768 and a second of 10232. b.bin starts at
    // offset 40000, inside the second block, and a.txt crosses the block boundary. The damage
    // cases below rely on these numbers.
    CabRecipe recipe;
    recipe.typeCompress = kCompressMszip;
    recipe.files = {{"a.txt", test::seededBytes(30, 40000, true)},
                    {"b.bin", test::seededBytes(31, 3000, false)}};
    return recipe;
}

// One way to break a good cabinet. apply edits the bytes in place, finding its target through the
// offsets the builder recorded, and expected is what readAll() must then return.
struct Damage {
    const char* what;
    std::function<void(BuiltCab&)> apply;
    Error expected;
};

}  // namespace

TEST(Reader, ParsesReservesNeighboursAndFileRecordsWhereTheHeaderSays) {
    test::TempDir dir;
    CabRecipe recipe = base();
    // The three reserve sizes differ, so a reader that skips one in place of another lands on the
    // wrong offset and fails the checks below.
    recipe.cbCFHeader = 10;
    recipe.cbCFFolder = 3;
    recipe.cbCFData = 5;
    recipe.emptyNeighbourNames = true;  // flags set, names empty: no neighbours
    BuiltCab built = buildCabinet(recipe);
    // Move the file records away from the folder records, as some writers do.
    const std::size_t gap = 7;
    // The gap goes in right before the first file record, so the file records and all data blocks
    // move by 7 bytes. Both stored offsets that point past the gap, coffFiles and coffCabStart,
    // must grow by 7 as well. The offsets in built still describe the layout before the insertion.
    const std::size_t coffFiles = built.fileRecords[0];
    built.bytes.insert(static_cast<qsizetype>(coffFiles), QByteArray(gap, '\x77'));
    test::put32(built.bytes, kHdrCoffFiles, static_cast<std::uint32_t>(coffFiles + gap));
    // The folder record lies before the gap, so its own position needs no correction.
    const std::size_t coffCabStart = built.folderRecords + kFldCoffCabStart;
    test::put32(built.bytes, coffCabStart, static_cast<std::uint32_t>(built.dataBlocks[0] + gap));
    test::put32(built.bytes, kHdrReserved1, 0xDEADBEEF);  // non-zero reserved fields are ignored
    const QString path = dir.file("r.cab");
    test::writeFile(path, built.bytes);

    Error e = Error::None;
    const auto cab = Cabinet::open(path.toStdString(), e);
    ASSERT_NE(cab, nullptr) << errorName(e);
    EXPECT_EQ(cab->header().cbCFHeader, 10);
    EXPECT_EQ(cab->header().cbCFFolder, 3);
    EXPECT_EQ(cab->header().cbCFData, 5);
    EXPECT_TRUE(cab->header().prevCabinet.empty());
    EXPECT_TRUE(cab->header().nextCabinet.empty());
    EXPECT_FALSE(cab->continuesToNextCabinet());
    ASSERT_EQ(cab->folders().size(), 1u);
    EXPECT_EQ(cab->folders()[0].cCFData, 2);
    ASSERT_EQ(cab->files().size(), 2u);
    EXPECT_EQ(cab->files()[1].name, "b.bin");
    // Offsets count uncompressed bytes within the folder, so the second file starts where the
    // 40000 bytes of the first end.
    EXPECT_EQ(cab->files()[1].uoffFolderStart, 40000u);
    EXPECT_EQ(readAll(path), Error::None);

    test::WalkRecorder r;
    r.root = dir.file("out");
    QDir().mkpath(r.root);
    // walk() gives non-zero when the whole cabinet was processed; the damage tests below expect 0.
    ASSERT_NE(r.walk(path), 0);
    EXPECT_EQ(test::readFile(r.root + "/a.txt"), recipe.files[0].data);
    EXPECT_EQ(test::readFile(r.root + "/b.bin"), recipe.files[1].data);
}

TEST(Reader, NamesUpTo255BytesAndNoLonger) {
    test::TempDir dir;
    // One length on each side of the limit, not counting the terminating NUL.
    for (const std::size_t len : {255u, 256u}) {
        SCOPED_TRACE(len);
        CabRecipe recipe;
        recipe.files = {{std::string(len, 'n'), "x"}};
        const QString path = dir.file(QString("n%1.cab").arg(len));
        test::writeFile(path, buildCabinet(recipe).bytes);
        EXPECT_EQ(readAll(path), len <= kMaxNameLength ? Error::None : Error::BadData);
    }
}

TEST(Reader, DamagedCabinetsGiveTheirErrorAndFailTheWalk) {
    using test::get16;
    using test::put16;
    using test::put32;
    // Header fields are counted from the start of the cabinet, so the offset is the field itself.
    // The other helpers add the start of the record or block they are given.
    const auto hdr = [](std::size_t field) { return field; };
    const auto folder = [](BuiltCab& c, std::size_t field) { return c.folderRecords + field; };
    const auto file = [](BuiltCab& c, std::size_t i, std::size_t field) { return c.fileRecords[i] + field; };
    const auto block = [](BuiltCab& c, std::size_t i, std::size_t field) { return c.dataBlocks[i] + field; };
    // Many values sit just past a limit. The folder holds 43000 bytes, so b.bin at 40000 with size
    // 3001 ends one byte too far; a single block gives at most 32768 bytes, fewer than a.txt
    // needs; folder index 1 is out of range because only folder 0 exists. The checksum case flips
    // a bit and leaves the stored checksum alone.
    const std::vector<Damage> damages = {
        {"wrong signature", [&](BuiltCab& c) { c.bytes[0] = 'X'; }, Error::BadData},
        {"no folders", [&](BuiltCab& c) { put16(c.bytes, hdr(kHdrCFolders), 0); }, Error::BadData},
        {"no files", [&](BuiltCab& c) { put16(c.bytes, hdr(kHdrCFiles), 0); }, Error::BadData},
        {"more files than records", [&](BuiltCab& c) { put16(c.bytes, hdr(kHdrCFiles), 40); },
         Error::BadData},
        {"coffFiles past the end", [&](BuiltCab& c) { put32(c.bytes, hdr(kHdrCoffFiles), 0x7FFFFFF0); },
         Error::BadData},
        {"header reserve past the end",
         [&](BuiltCab& c) {
             // The flag makes the 16 bits after the fixed header count as the size of the header
             // reserve. 60000 is more than the whole cabinet, which packs only 43000 bytes.
             put16(c.bytes, hdr(kHdrFlags), kFlagReservePresent);
             put16(c.bytes, kHeaderSize, 60000);
         },
         Error::BadData},
        {"folder index out of range", [&](BuiltCab& c) { put16(c.bytes, file(c, 1, kFileIFolder), 1); },
         Error::BadData},
        {"empty name", [&](BuiltCab& c) { c.bytes[static_cast<qsizetype>(file(c, 0, kFileSize))] = 0; },
         Error::BadData},
        {"coffCabStart past the end",
         [&](BuiltCab& c) { put32(c.bytes, folder(c, kFldCoffCabStart), 0xFFFFFF00); }, Error::BadData},
        {"fewer blocks than the files need", [&](BuiltCab& c) { put16(c.bytes, folder(c, kFldCCFData), 1); },
         Error::BadData},
        {"file range past the folder's data",
         [&](BuiltCab& c) { put32(c.bytes, file(c, 1, kFileCbFile), 3001); }, Error::BadData},
        {"file offset past the folder's data",
         [&](BuiltCab& c) { put32(c.bytes, file(c, 1, kFileUoffFolderStart), 0x7FFF0000); }, Error::BadData},
        {"checksum mismatch", [&](BuiltCab& c) { c.bytes[static_cast<qsizetype>(block(c, 1, 20))] ^= 1; },
         Error::BadData},
        {"cbData past the largest block",
         [&](BuiltCab& c) { put16(c.bytes, block(c, 0, kDataCbData), 0xFFFF); }, Error::BadData},
        {"cbUncomp past 32 KiB",
         [&](BuiltCab& c) {
             put16(c.bytes, block(c, 0, kDataCbUncomp), 40000);
             // The checksum covers the size fields as well as the data. Without this call the
             // block would fail on its checksum with the same BadData, and the size check would go
             // untested. The cases below refresh it for the same reason.
             test::fixChecksum(c.bytes, c.dataBlocks[0]);
         },
         Error::BadData},
        {"block inflates to more than its size",
         [&](BuiltCab& c) {
             // The first block really holds 32768 bytes, so the data inflates to one byte more
             // than the header now says.
             put16(c.bytes, block(c, 0, kDataCbUncomp), 32767);
             test::fixChecksum(c.bytes, c.dataBlocks[0]);
         },
         Error::BadData},
        {"block inflates to less than its size",
         [&](BuiltCab& c) {
             // Here the header asks for one byte too many: 10233 where the second block inflates
             // to 10232.
             put16(c.bytes, block(c, 1, kDataCbUncomp),
                   static_cast<std::uint16_t>(get16(c.bytes, block(c, 1, kDataCbUncomp)) + 1));
             test::fixChecksum(c.bytes, c.dataBlocks[1]);
         },
         Error::BadData},
        {"block split where no cabinet follows",
         [&](BuiltCab& c) {
             // An uncompressed size of 0 marks a block whose rest is in the next cabinet, and this
             // cabinet has none.
             put16(c.bytes, block(c, 0, kDataCbUncomp), 0);
             test::fixChecksum(c.bytes, c.dataBlocks[0]);
         },
         Error::BadData},
        {"MSZIP block without CK",
         [&](BuiltCab& c) {
             // An MSZIP block starts with the letters CK right after its header; this replaces the
             // K.
             c.bytes[static_cast<qsizetype>(block(c, 0, kDataSize + 1))] = 'X';
             test::fixChecksum(c.bytes, c.dataBlocks[0]);
         },
         Error::BadData},
        {"file continued into a next cabinet never named",
         [&](BuiltCab& c) { put16(c.bytes, file(c, 1, kFileIFolder), kIFoldContinuedToNext); },
         Error::BadData},
        {"unknown compression", [&](BuiltCab& c) { put16(c.bytes, folder(c, kFldTypeCompress), 0x000F); },
         Error::Unsupported},
        {"LZX window out of range",
         [&](BuiltCab& c) { put16(c.bytes, folder(c, kFldTypeCompress), lzxType(22)); }, Error::Unsupported},
    };
    test::TempDir dir;
    const BuiltCab good = buildCabinet(base());
    const QString out = dir.file("out");
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        // Each damage works on a fresh copy, so the cases do not add up.
        BuiltCab c = good;
        d.apply(c);
        const QString path = dir.file("d.cab");
        test::writeFile(path, c.bytes);
        EXPECT_EQ(readAll(path), d.expected) << errorName(readAll(path));
        // A walk may write files before it reaches the damage, so the folder is emptied to keep
        // one case from affecting the next.
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        test::WalkRecorder r;
        r.root = out;
        EXPECT_EQ(r.walk(path), 0);
        EXPECT_TRUE(test::listTree(out).filter(".brixamo-").isEmpty());
        // Leaves out what is below out/; only the cabinet itself may remain beside it, which
        // catches files written outside the root.
        EXPECT_EQ(test::listTree(dir.path()).filter(QRegularExpression("^(?!out/)")), QStringList({"d.cab"}));
    }
}

TEST(Reader, TruncatedAnywhereFailsCleanly) {
    test::TempDir dir;
    CabRecipe recipe = base();
    // With 500 and 3000 bytes the data fits in one block.
    recipe.files[0].data.truncate(500);  // small, so every cut is tried
    // Reserves at all three levels let some cuts fall inside them too.
    recipe.cbCFHeader = 2;
    recipe.cbCFFolder = 2;
    recipe.cbCFData = 2;
    const BuiltCab built = buildCabinet(recipe);
    const QString out = dir.file("out");
    QDir().mkpath(out);
    const QString path = dir.file("t.cab");
    // Runs from an empty file to one byte short of the whole; the full size is left out because
    // that cabinet is valid.
    for (qsizetype size = 0; size < built.bytes.size(); ++size) {
        SCOPED_TRACE(size);
        test::writeFile(path, built.bytes.left(size));
        EXPECT_EQ(readAll(path), Error::BadData);
        test::WalkRecorder r;
        r.root = out;
        // Asks for each file to be extracted, so the walk has to reach the data and cannot succeed
        // by skipping files.
        r.answer = FILEOP_DOIT;
        ASSERT_EQ(r.walk(path), 0);
    }
    EXPECT_TRUE(test::listTree(out).filter(".brixamo-").isEmpty());
}

}  // namespace brixamo::cab
