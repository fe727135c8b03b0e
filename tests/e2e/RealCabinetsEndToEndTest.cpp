// SPDX-License-Identifier: MIT
// Real cabinets from other tools' test suites, double-clicked: an LZX cabinet and the first part of
// a set, each extracted by the built program into the folder named after it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include "e2e/HeadlessRun.h"
#include "support/Support.h"

namespace brixamo::test {
namespace {

// FILES.tsv's contents of one cabinet (or of the set it starts), as sorted sha256 digests.
QStringList listedShas(const QString& corpus, const QString& cabinet) {
    QStringList shas;
    for (const QStringList& row : readTsv(corpus + "/FILES.tsv")) {
        if (row.size() >= 4 && row[0] == cabinet) shas << row[3];
    }
    shas.sort();
    return shas;
}

QStringList shasBelow(const QString& root) {
    QStringList shas;
    for (const QString& name : listTree(root)) shas << sha256Hex(readFile(root + "/" + name));
    shas.sort();
    return shas;
}

// Copies a corpus cabinet (and any part of a set beside it) into dir, the way a user has it.
QString copyBeside(const QString& corpus, const QString& cabinet, const QString& dir,
                   const QStringList& parts) {
    const QString folder = QFileInfo(corpus + "/" + cabinet).path();
    for (const QString& part : parts) EXPECT_TRUE(QFile::copy(folder + "/" + part, dir + "/" + part));
    return dir + "/" + QFileInfo(cabinet).fileName();
}

TEST(RealCabinetsEndToEnd, LzxAndSetCabinetsGiveEveryFile) {
    const auto corpus = corpusDir();
    if (!corpus) GTEST_SKIP() << "the corpus of real cabinets is absent";
    const struct {
        const char* cabinet;  // below the corpus folder
        QStringList parts;    // the files a user has beside it
        const char* folder;   // what the program makes of it
    } cases[] = {
        {"libmspack/cabextract/test/cabs/large-files-cab.cab", {"large-files-cab.cab"}, "large-files-cab"},
        {"libmspack/cabextract/test/cabs/mixed.cab", {"mixed.cab"}, "mixed"},
        {"libmspack/cabextract/test/cabs/split-1.cab",
         {"split-1.cab", "split-2.cab", "split-3.cab", "split-4.cab", "split-5.cab"},
         "split-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cabinet);
        const QStringList expected = listedShas(*corpus, QString::fromLatin1(c.cabinet));
        ASSERT_FALSE(expected.isEmpty());
        TempDir dir;
        const QString cabinet = copyBeside(*corpus, QString::fromLatin1(c.cabinet), dir.path(), c.parts);
        const ProcessResult r = RunHeadless({cabinet});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(shasBelow(dir.file(QString::fromLatin1(c.folder))), expected);
    }
}

}  // namespace
}  // namespace brixamo::test
