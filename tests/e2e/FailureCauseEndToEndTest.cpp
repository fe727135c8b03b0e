// SPDX-License-Identifier: MIT
// The built program run headless on cabinets that fail: status 1, the operation's failure text,
// and on the next line of standard error the cause.

#include <gtest/gtest.h>

#include <QFileInfo>

#include "e2e/HeadlessRun.h"
#include "platform/cab/CabBuilder.h"
#include "platform/cab/Format.h"
#include "support/SmallTmpfs.h"
#include "support/Support.h"

namespace brixamo::test {
namespace {

// The line of standard error after the one that holds failureText, or "" when there is none.
QString lineAfter(const QByteArray& err, const QString& failureText) {
    const QStringList lines = QString::fromLocal8Bit(err).split(u'\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] == failureText) return lines[i + 1];
    }
    return {};
}

void expectCause(const QString& path, const QString& cause) {
    const ProcessResult r = RunHeadless({path});
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 1);
    // Which service failure it is depends on how far the probe gets; the cause follows it.
    const QString afterExtract =
        lineAfter(r.err, "SetupIterateCabinet failed to extract objects from this Cabinet file");
    const QString afterProbe = lineAfter(r.err, "This is not a Cabinet file");
    EXPECT_TRUE(afterExtract == cause || afterProbe == cause) << r.err.toStdString();
}

CabRecipe mszip(std::vector<CabFile> files) {
    CabRecipe recipe;
    recipe.typeCompress = cab::kCompressMszip;
    recipe.blockSize = 4096;
    recipe.files = std::move(files);
    return recipe;
}

}  // namespace

TEST(FailureCauseEndToEnd, HeadlessTheCauseFollowsTheFailureText) {
    TempDir dir;
    BuiltCab damaged = buildCabinet(mszip({{"a.txt", seededBytes(97, 20000, true)}}));
    damaged.bytes[static_cast<qsizetype>(damaged.dataBlocks[3] + cab::kDataSize + 5)] ^= 0x04;
    writeFile(dir.file("DAMAGED.CAB"), damaged.bytes);
    expectCause(dir.file("DAMAGED.CAB"), "checksum mismatch in block 3 of folder 0");

    const std::vector<BuiltCab> set =
        buildSet(mszip({{"one.bin", seededBytes(98, 30000, false)}, {"two.txt", seededBytes(99, 900, true)}}),
                 {"DATA1.CAB", "DATA2.CAB"}, false);
    writeFile(dir.file("DATA1.CAB"), set[0].bytes);
    expectCause(dir.file("DATA1.CAB"), "next cabinet DATA2.CAB not found");
}

TEST(FailureCauseEndToEnd, AFailureOfTheProgramsOwnHasNoCauseLine) {
    TempDir dir;
    // The probe's walk fails on this file first; that is no cause of the text that follows.
    writeFile(dir.file("setup.ex_"), "plain text");
    const ProcessResult r = RunHeadless({dir.file("setup.ex_")});
    EXPECT_EQ(r.exitCode, 1);
    const QString text = "Can't compress file with a trailing underscore in the extension";
    EXPECT_TRUE(QString::fromLocal8Bit(r.err).contains(text)) << r.err.toStdString();
    EXPECT_EQ(lineAfter(r.err, text), "") << r.err.toStdString();
}

TEST(FailureCauseEndToEnd, HeadlessAFullDiskIsTheCause) {
    SmallTmpfs disk(512 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.why().toStdString();
    // Small as a cabinet, four times the disk once extracted.
    const QByteArray text = QByteArray("All work and no play makes a dull cabinet.\n").repeated(50000);
    writeFile(disk.file("FULL.CAB"), buildCabinet(mszip({{"sub\\big.txt", text}})).bytes);
    ASSERT_LT(QFileInfo(disk.file("FULL.CAB")).size(), 256 * 1024);
    expectCause(disk.file("FULL.CAB"), "no space left writing sub/big.txt");
}

}  // namespace brixamo::test
