// SPDX-License-Identifier: MIT
// Why a walk or a compression failed, as the thread's last error tells it after the call: a number
// and a short description naming the block, folder, file or cabinet at fault.

#include "platform/components/FailureText.h"

#include <gtest/gtest.h>

#include <QDir>
#include <cerrno>
#include <functional>
#include <optional>

#include "WalkRecorder.h"
#include "platform/cab/CabBuilder.h"
#include "platform/cab/common/Format.h"
#include "platform/components/Automation.h"
#include "platform/components/MakeCab.h"
#include "platform/components/SetupApi.h"
#include "platform/system/LastError.h"
#include "platform/system/RaisedError.h"
#include "support/SmallTmpfs.h"
#include "support/Support.h"

namespace brixamo::test {

namespace {

// Two MSZIP folders of two files each, over several blocks.
CabRecipe twoFolders() {
    CabRecipe recipe;
    recipe.typeCompress = cab::kCompressMszip;
    recipe.blockSize = 4096;
    recipe.folders = 2;
    recipe.files = {{"a.txt", seededBytes(90, 9000, true), 0},
                    {"sub\\b.txt", seededBytes(91, 9000, true), 0},
                    {"c.bin", seededBytes(92, 9000, false), 1},
                    {"d.txt", seededBytes(93, 9000, true), 1}};
    return recipe;
}

struct Walked {
    std::int32_t result;
    std::uint32_t code;
    std::string description;
};

Walked walk(const QString& cabinet, const QString& out, std::uint32_t answer = FILEOP_DOIT) {
    WalkRecorder r;
    r.root = out;
    r.answer = answer;
    QDir().mkpath(out);
    SetLastError(0xDEAD, "stale");
    const std::int32_t result = r.walk(cabinet);
    return {result, GetLastError(), GetLastErrorDescription()};
}

}  // namespace

TEST(FailureCause, AFailedWalkSaysWhatAndWhere) {
    TempDir dir;
    const BuiltCab built = buildCabinet(twoFolders());
    ASSERT_EQ(built.dataBlocks.size(), 10u);  // five blocks a folder
    const auto block = [&](std::size_t i) { return static_cast<qsizetype>(built.dataBlocks[i]); };
    const struct {
        const char* name;
        std::function<void(QByteArray&)> damage;
        std::uint32_t code;
        std::string description;
        std::uint32_t answer = FILEOP_DOIT;
    } cases[] = {
        {"text.cab", [](QByteArray& b) { b = "plain text, long enough to be taken for a header"; },
         ERROR_BAD_FORMAT, "not a cabinet"},
        {"cut.cab", [&](QByteArray& b) { b.truncate(built.fileRecords[2] + 5); }, ERROR_INVALID_DATA,
         "damaged cabinet records"},
        {"crc.cab", [&](QByteArray& b) { b[block(6) + cab::kDataSize + 7] ^= 0x10; }, ERROR_CRC,
         "checksum mismatch in block 1 of folder 1"},
        {"undecodable.cab",
         [&](QByteArray& b) {
             b[block(2) + cab::kDataSize] = 'Z';  // the MSZIP signature gone
             fixChecksum(b, built.dataBlocks[2]);
         },
         ERROR_INVALID_DATA, "damaged data in block 2 of folder 0"},
        {"type7.cab", [&](QByteArray& b) { put16(b, built.folderRecords + cab::kFldTypeCompress, 7); },
         ERROR_NOT_SUPPORTED, "unsupported compression type 7"},
        {"short.cab", [&](QByteArray& b) { put32(b, built.fileRecords[3] + cab::kFileCbFile, 90000); },
         ERROR_HANDLE_EOF, "the data of folder 1 ends before its files do"},
        {"abort.cab", [](QByteArray&) {}, ERROR_OPERATION_ABORTED, "stopped at a.txt", FILEOP_ABORT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = built.bytes;
        c.damage(bytes);
        writeFile(dir.file(c.name), bytes);
        const Walked w = walk(dir.file(c.name), dir.file("out"), c.answer);
        EXPECT_EQ(w.result, 0);
        EXPECT_EQ(w.code, c.code);
        EXPECT_EQ(w.description, c.description);
    }
    const Walked missing = walk(dir.file("missing.cab"), dir.file("out"));
    EXPECT_EQ(missing.code, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing.description, "can't open missing.cab: No such file or directory");

    // A walk that succeeds clears what an earlier one left.
    writeFile(dir.file("good.cab"), built.bytes);
    const Walked good = walk(dir.file("good.cab"), dir.file("out"));
    EXPECT_NE(good.result, 0);
    EXPECT_EQ(good.code, NO_ERROR);
    EXPECT_EQ(good.description, "");
}

// A cabinet that cannot be read further (a descriptor shortage while a folder is read) is named:
// the one holding the folder, else the first, as a folder's stream reports no name of its own.
TEST(FailureCause, AnUnreadableCabinetIsNamed) {
    const struct {
        cab::Problem problem;
        const char* name;
        const char* cabinet;
        const char* description;
    } cases[] = {
        {cab::Problem::ReadFailed, "", "DATA2.CAB", "can't read DATA2.CAB: Too many open files"},
        {cab::Problem::ReadFailed, "", "", "can't read DATA1.CAB: Too many open files"},
        {cab::Problem::ReadFailed, "OTHER.CAB", "DATA2.CAB", "can't read OTHER.CAB: Too many open files"},
        {cab::Problem::CannotOpen, "", "", "can't open DATA1.CAB: Too many open files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        cab::Failure f;
        f.error = cab::Error::Io;
        f.problem = c.problem;
        f.sysError = EMFILE;
        f.name = c.name;
        f.cabinet = c.cabinet;
        EXPECT_EQ(DescribeFailure(f, "DATA1.CAB").description, c.description);
    }
}

// A part of a set that is missing, damaged or not the neighbour its name says is named, and one
// found but not taken says why; a part that names no neighbour is never shown as an empty name.
TEST(FailureCause, ASetNamesThePartAtFault) {
    CabRecipe recipe;
    recipe.typeCompress = cab::kCompressMszip;
    recipe.blockSize = 4096;
    recipe.setId = 4660;
    recipe.files = {{"one.bin", seededBytes(94, 30000, false)}, {"two.txt", seededBytes(95, 9000, true)}};
    const std::vector<BuiltCab> parts = buildSet(recipe, {"DATA1.CAB", "DATA2.CAB"}, false);
    ASSERT_EQ(parts.size(), 2u);
    const auto changed = [](const QByteArray& part, std::size_t at, std::uint16_t value) {
        QByteArray b = part;
        put16(b, at, value);
        return b;
    };
    QByteArray damaged = parts[1].bytes;
    damaged[static_cast<qsizetype>(parts[1].dataBlocks[1] + cab::kDataSize + 3)] ^= 0x01;
    // The second part with its previous-cabinet name emptied, as some writers leave it.
    QByteArray unnamed = parts[1].bytes;
    const qsizetype name = unnamed.indexOf("DATA1.CAB");
    ASSERT_GT(name, 0);
    unnamed.remove(name, 9);
    put32(unnamed, cab::kHdrCoffFiles, static_cast<std::uint32_t>(parts[1].fileRecords.front() - 9));
    put32(unnamed, cab::kHdrCbCabinet, static_cast<std::uint32_t>(unnamed.size()));
    put32(unnamed, parts[1].folderRecords - 9 + cab::kFldCoffCabStart,
          static_cast<std::uint32_t>(parts[1].dataBlocks.front() - 9));
    const struct {
        const char* what;
        const char* given;                 // the part the walk is given
        std::optional<QByteArray> first;   // DATA1.CAB, none for missing
        std::optional<QByteArray> second;  // DATA2.CAB
        std::uint32_t code;
        std::string description;
    } cases[] = {
        {"the next part missing", "DATA1.CAB", parts[0].bytes, std::nullopt, ERROR_FILE_NOT_FOUND,
         "next cabinet DATA2.CAB not found"},
        {"the next part damaged", "DATA1.CAB", parts[0].bytes, damaged, ERROR_CRC,
         "checksum mismatch in block 1 of folder 0 of DATA2.CAB"},
        {"the next part of another set", "DATA1.CAB", parts[0].bytes,
         changed(parts[1].bytes, cab::kHdrSetId, 4661), ERROR_INVALID_DATA,
         "next cabinet DATA2.CAB rejected: it belongs to set 4661, not 4660"},
        {"the next part out of place", "DATA1.CAB", parts[0].bytes,
         changed(parts[1].bytes, cab::kHdrICabinet, 2), ERROR_INVALID_DATA,
         "next cabinet DATA2.CAB rejected: it is part 3 of its set, not part 2"},
        {"the previous part missing", "DATA2.CAB", std::nullopt, parts[1].bytes, ERROR_FILE_NOT_FOUND,
         "one.bin begins in DATA1.CAB, not found"},
        {"the previous part of another set", "DATA2.CAB", changed(parts[0].bytes, cab::kHdrSetId, 17),
         parts[1].bytes, ERROR_INVALID_DATA,
         "one.bin begins in DATA1.CAB, rejected: it belongs to set 17, not 4660"},
        {"the previous part out of place", "DATA2.CAB", changed(parts[0].bytes, cab::kHdrICabinet, 1),
         parts[1].bytes, ERROR_INVALID_DATA,
         "one.bin begins in DATA1.CAB, rejected: it is part 2 of its set, not part 1"},
        {"the previous part no cabinet", "DATA2.CAB", QByteArray("plain text, long enough for a header"),
         parts[1].bytes, ERROR_INVALID_DATA,
         "one.bin begins in DATA1.CAB, rejected: it is not a cabinet, or it is damaged"},
        {"the previous part unnamed", "DATA2.CAB", parts[0].bytes, unnamed, ERROR_FILE_NOT_FOUND,
         "one.bin begins in an earlier cabinet of its set, which this one does not name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.first) writeFile(dir.file("DATA1.CAB"), *c.first);
        if (c.second) writeFile(dir.file("DATA2.CAB"), *c.second);
        const Walked w = walk(dir.file(c.given), dir.file("out"));
        EXPECT_EQ(w.result, 0);
        EXPECT_EQ(w.code, c.code);
        EXPECT_EQ(w.description, c.description);
    }
}

TEST(FailureCause, AFullDiskNamesTheFileBeingWritten) {
    SmallTmpfs disk(256 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.why().toStdString();
    CabRecipe recipe;
    recipe.typeCompress = cab::kCompressMszip;
    recipe.files = {{"small.txt", "fits"}, {"sub\\big.txt", seededBytes(96, 2 * 1024 * 1024, true)}};
    TempDir dir;
    writeFile(dir.file("full.cab"), buildCabinet(recipe).bytes);
    const Walked w = walk(dir.file("full.cab"), disk.file("out"));
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.code, ERROR_DISK_FULL);
    EXPECT_EQ(w.description, "no space left writing sub/big.txt");
}

TEST(FailureCause, TheCompressorsErrorIsTheLastErrorUntilItsNextCall) {
    TempDir dir;
    writeFile(dir.file("a.txt"), "alpha");
    const ObjectRef maker = CreateObject(kMakeCabProgId);
    maker->Invoke("CreateCab", {dir.file("OUT.CAB").toStdString(), false, false, false});
    std::int32_t number = 0;
    QString description;
    try {
        maker->Invoke("AddFile", {dir.file("missing.txt").toStdString(), std::string("missing.txt")});
    } catch (const RaisedError& e) {
        number = e.number();
        description = QString::fromStdString(e.description());
    }
    EXPECT_EQ(number, kMakeCabErrFile);
    EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(number));
    EXPECT_EQ(QString::fromStdString(GetLastErrorDescription()), description);
    EXPECT_FALSE(description.isEmpty());

    maker->Invoke("CreateCab", {dir.file("OUT.CAB").toStdString(), false, false, false});
    EXPECT_EQ(GetLastError(), 0u);
}

}  // namespace brixamo::test

namespace brixamo::test {

// Every problem of either range has words of its own half, with the number that goes with them: a
// problem left out of its half's table would fall through to the catch-all text.
TEST(FailureCause, EveryProblemOfBothRangesHasItsOwnWords) {
    using cab::Problem;
    const auto last = [](Problem p) { return static_cast<std::uint8_t>(p); };
    for (std::uint8_t n = 1; n <= last(Problem::PreviousCabinetRejected); ++n) {
        cab::Failure f;
        f.problem = static_cast<Problem>(n);
        f.name = "x.txt";
        SCOPED_TRACE("read problem " + std::to_string(n));
        ASSERT_FALSE(cab::isWriteProblem(f.problem));
        const FailureCause cause = DescribeFailure(f, "first.cab");
        EXPECT_NE(cause.code, 0u);
        EXPECT_NE(cause.description, kUnknownCause);
    }
    for (std::uint8_t n = cab::kFirstWriteProblem; n <= last(Problem::CabinetWriteFailed); ++n) {
        cab::Failure f;
        f.error = cab::Error::Io;
        f.problem = static_cast<Problem>(n);
        f.name = "x.txt";
        SCOPED_TRACE("write problem " + std::to_string(n));
        ASSERT_TRUE(cab::isWriteProblem(f.problem));
        const FailureCause cause = DescribeFailure(f);
        EXPECT_EQ(cause.code, static_cast<std::uint32_t>(kMakeCabErrFile));
        EXPECT_NE(cause.description, "The cabinet could not be written");
        EXPECT_FALSE(cause.description.empty());
    }
    EXPECT_FALSE(DescribeFailure(cab::Failure{}));
}

}  // namespace brixamo::test
