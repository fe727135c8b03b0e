// SPDX-License-Identifier: MIT
// The built program run headless on cabinets that fail: status 1, the operation's failure text,
// and on the next line of standard error the cause.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "e2e/HeadlessRun.h"
#include "platform/cab/CabBuilder.h"
#include "platform/cab/common/Format.h"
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

// Without a checksum, a block whose bytes were changed can still decode to its declared size; what
// gives it away is a deflate stream that does not end with its final block at the block's end.
TEST(FailureCauseEndToEnd, AnMszipBlockWithoutChecksumMustEndWithItsData) {
    const QByteArray text = seededBytes(41, 3000, true);
    QByteArray changed = text;
    changed[100] = static_cast<char>(changed[100] ^ 0x01);
    const struct {
        const char* what;
        QByteArray data;
    } cases[] = {
        {"no final deflate block", mszipBlockData(changed, false)},
        {"bytes after the final deflate block", mszipBlockData(changed) + QByteArray(3, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        CabRecipe recipe = mszip({{"a.txt", text}});
        recipe.checksums = false;
        BuiltCab cab = buildCabinet(recipe);
        ASSERT_EQ(cab.dataBlocks.size(), 1u);
        const auto at = static_cast<qsizetype>(cab.dataBlocks[0]);
        cab.bytes.truncate(at + static_cast<qsizetype>(cab::kDataSize));
        cab.bytes += c.data;
        put16(cab.bytes, static_cast<std::size_t>(at) + cab::kDataCbData,
              static_cast<std::uint16_t>(c.data.size()));
        put32(cab.bytes, cab::kHdrCbCabinet, static_cast<std::uint32_t>(cab.bytes.size()));
        writeFile(dir.file("NOSUM.CAB"), cab.bytes);
        expectCause(dir.file("NOSUM.CAB"), "damaged data in block 0 of folder 0");
        EXPECT_FALSE(QFileInfo::exists(dir.file("NOSUM/a.txt"))) << "a file of wrong bytes was left";
    }
}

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

// The program's own failures have a cause too, of their own: the probe's walk, which failed on
// a plain file first, is no cause of what follows.
TEST(FailureCauseEndToEnd, TheProgramsOwnFailuresSayWhy) {
    TempDir dir;
    writeFile(dir.file("setup.ex_"), "plain text");
    QDir().mkpath(dir.file("Empty/sub"));
    writeFile(dir.file("Empty/.hidden"), "left out");
    CabRecipe two;
    two.files = {{"a.txt", "a"}, {"b.txt", "b"}};
    writeFile(dir.file("TWO.BIN"), buildCabinet(two).bytes);
    writeFile(dir.file("data.cab"), buildCabinet(two).bytes);
    writeFile(dir.file("data"), "a file where the folder would go");
    const struct {
        const char* path;
        const char* text;
        QString cause;
    } cases[] = {
        {"setup.ex_", "Can't compress file with a trailing underscore in the extension",
         "setup.ex_ ends in \"_\" as a compressed file's name does; rename it to compress it"},
        {"Empty", "This folder is empty or not exist",
         dir.file("Empty") + " holds no file to pack; hidden and special files are left out"},
        {"TWO.BIN", "More than one object is compressed into this Cabinet file",
         "it holds 2 files; a cabinet whose name ends in CAB is extracted into a folder"},
        {"data.cab", "Can't create destination folder",
         "can't create folder " + dir.file("data") + ": File exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ProcessResult r = RunHeadless({dir.file(c.path)});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(lineAfter(r.err, c.text), c.cause) << r.err.toStdString();
    }
}

// A name in a cause line shows as it does in an echo line: a bidirectional control in it is
// escaped, so that the line cannot show itself reordered.
TEST(FailureCauseEndToEnd, CauseLinesEscapeBidirectionalControls) {
    TempDir dir;
    CabRecipe recipe;
    recipe.files = {{"\xE2\x80\xAEtxt.exe\\a.txt", "a", 0, 0x20 | cab::kAttribNameIsUtf8}};
    writeFile(dir.file("bidi.cab"), buildCabinet(recipe).bytes);
    writeFile(dir.file(QString::fromUtf8("bidi/\xE2\x80\xAEtxt.exe")), "a file where the folder would go");
    const ProcessResult r = RunHeadless({dir.file("bidi.cab")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(r.err.contains("\xE2\x80\xAE")) << "a bidirectional control reached standard error";
    EXPECT_EQ(lineAfter(r.err, "Can't create destination folder"),
              "can't create folder " + dir.file("bidi/\\u202Etxt.exe") + ": File exists")
        << r.err.toStdString();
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
