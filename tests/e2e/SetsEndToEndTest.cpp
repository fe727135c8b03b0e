// SPDX-License-Identifier: MIT
// Cabinet sets and other writers' data blocks, double-clicked: every file of a set comes out or the
// run fails naming it, a set is expanded only when it holds one file, a part that does not fit
// says why, and a block whose checksum leaves its reserve out is read.
#include <gtest/gtest.h>

#include <QFileInfo>

#include "e2e/HeadlessRun.h"
#include "platform/cab/CabBuilder.h"
#include "platform/cab/common/Format.h"
#include "support/Support.h"

namespace brixamo::test {
namespace {

constexpr const char* kExtractFailed = "SetupIterateCabinet failed to extract objects from this Cabinet file";

// The line of standard error after the one that holds text, or "" when there is none.
QString lineAfter(const QByteArray& err, const QString& text) {
    const QStringList lines = QString::fromLocal8Bit(err).split(u'\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] == text) return lines[i + 1];
    }
    return {};
}

CabRecipe mszip(std::vector<CabFile> files) {
    CabRecipe recipe;
    recipe.typeCompress = cab::kCompressMszip;
    recipe.blockSize = 8192;
    recipe.setId = 4660;
    recipe.files = std::move(files);
    return recipe;
}

}  // namespace

// Records continued from the first part that it does not list: b.txt, which begins in the second
// part, marked as continued, or spans.bin, which runs on from the first, left out of its records.
// Each is extracted with the rest.
TEST(SetsEndToEnd, AContinuedRecordTheFirstPartLeavesOutIsExtracted) {
    for (const bool spansLeftOut : {false, true}) {
        SCOPED_TRACE(spansLeftOut ? "spans.bin left out" : "b.txt marked continued");
        CabRecipe recipe = mszip({{"a.txt", seededBytes(21, 9000, true)},
                                  {"spans.bin", seededBytes(22, 40000, false)},
                                  {"b.txt", seededBytes(23, 3000, true)}});
        if (spansLeftOut) recipe.files[1].leftOutOfPart = 0;
        std::vector<BuiltCab> parts = buildSet(recipe, {"DATA1.CAB", "DATA2.CAB"}, true);
        ASSERT_EQ(parts[1].fileRecords.size(), 2u);
        if (!spansLeftOut)
            put16(parts[1].bytes, parts[1].fileRecords[1] + cab::kFileIFolder, cab::kIFoldContinuedFromPrev);
        TempDir dir;
        writeFile(dir.file("DATA1.CAB"), parts[0].bytes);
        writeFile(dir.file("DATA2.CAB"), parts[1].bytes);
        const ProcessResult r = RunHeadless({dir.file("DATA1.CAB")});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(listTree(dir.file("DATA1")), QStringList({"a.txt", "b.txt", "spans.bin"}));
        for (const CabFile& f : recipe.files)
            EXPECT_EQ(readFile(dir.file("DATA1/" + QString::fromStdString(f.name))), f.data) << f.name;
    }
}

// BIG.BI_ lists one file, which runs on into BIG2.BI_, which lists a second one: the set holds
// two files, so it is refused as one that holds several, and neither is written.
TEST(SetsEndToEnd, ExpandingASetOfTwoFilesIsRefused) {
    const std::vector<BuiltCab> parts = buildSet(
        mszip({{"big.bin", seededBytes(24, 40000, false)}, {"after.txt", seededBytes(25, 3000, true)}}),
        {"BIG.BI_", "BIG2.BI_"}, true);
    ASSERT_EQ(parts[0].fileRecords.size(), 1u);
    TempDir dir;
    writeFile(dir.file("BIG.BI_"), parts[0].bytes);
    writeFile(dir.file("BIG2.BI_"), parts[1].bytes);
    const ProcessResult r = RunHeadless({dir.file("BIG.BI_")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(lineAfter(r.err, "More than one object is compressed into this Cabinet file"),
              "it holds 2 files; a cabinet whose name ends in CAB is extracted into a folder")
        << r.err.toStdString();
    EXPECT_EQ(listTree(dir.path()), QStringList({"BIG.BI_", "BIG2.BI_"}));
}

// A part found under its neighbour's name but of another set is named as rejected, with why.
TEST(SetsEndToEnd, APartOfAnotherSetIsRejectedSayingWhy) {
    const std::vector<BuiltCab> parts = buildSet(
        mszip({{"one.bin", seededBytes(26, 30000, false)}, {"two.txt", seededBytes(27, 9000, true)}}),
        {"DATA1.CAB", "DATA2.CAB"}, true);
    const struct {
        const char* given;
        std::size_t foreign;  // the part that belongs to set 17
        const char* cause;
    } cases[] = {
        {"DATA1.CAB", 1, "next cabinet DATA2.CAB rejected: it belongs to set 17, not 4660"},
        {"DATA2.CAB", 0, "one.bin begins in DATA1.CAB, rejected: it belongs to set 17, not 4660"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        TempDir dir;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            QByteArray b = parts[i].bytes;
            if (i == c.foreign) put16(b, cab::kHdrSetId, 17);
            writeFile(dir.file(QString("DATA%1.CAB").arg(i + 1)), b);
        }
        const ProcessResult r = RunHeadless({dir.file(c.given)});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(lineAfter(r.err, kExtractFailed), c.cause) << r.err.toStdString();
    }
}

// Writers that leave the per-block reserve out of the checksum: their blocks are read; a block
// that matches neither reading is still damaged.
TEST(SetsEndToEnd, ABlockChecksumWithoutItsReserveIsRead) {
    CabRecipe recipe = mszip({{"a.txt", seededBytes(28, 20000, true)}});
    recipe.cbCFData = 4;
    recipe.checksumsLeaveOutReserve = true;
    const BuiltCab built = buildCabinet(recipe);
    TempDir dir;
    writeFile(dir.file("RESERVE.CAB"), built.bytes);
    const ProcessResult good = RunHeadless({dir.file("RESERVE.CAB")});
    EXPECT_EQ(good.exitCode, 0) << good.err.toStdString();
    EXPECT_EQ(readFile(dir.file("RESERVE/a.txt")), recipe.files[0].data);

    QByteArray damaged = built.bytes;
    damaged[static_cast<qsizetype>(built.dataBlocks[1] + cab::kDataSize + recipe.cbCFData + 2)] ^= 0x08;
    writeFile(dir.file("DAMAGED.CAB"), damaged);
    const ProcessResult bad = RunHeadless({dir.file("DAMAGED.CAB")});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(lineAfter(bad.err, kExtractFailed), "checksum mismatch in block 1 of folder 0")
        << bad.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.file("DAMAGED/a.txt")));
}

}  // namespace brixamo::test
