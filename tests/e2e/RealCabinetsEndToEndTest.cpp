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

// Whichever part of a set is double-clicked, the whole set is extracted into the folder named after
// that part. With the earlier parts missing, the run fails naming the part where the files begin,
// and keeps the files that are whole; no run ends in success with a file left out.
TEST(RealCabinetsEndToEnd, EachPartOfASetOpenedByItself) {
    const auto corpus = corpusDir();
    if (!corpus) GTEST_SKIP() << "the corpus of real cabinets is absent";
    const QString first = "libmspack/cabextract/test/cabs/split-1.cab";
    const QStringList whole = listedShas(*corpus, first);
    ASSERT_EQ(whole.size(), 6);
    const QStringList all = {"split-1.cab", "split-2.cab", "split-3.cab", "split-4.cab", "split-5.cab"};
    const struct {
        const char* part;
        QStringList beside;
        QStringList files;  // empty: the whole set
        const char* cause;  // empty: success
    } cases[] = {
        {"split-1.cab", all, {}, ""},
        {"split-2.cab", all, {}, ""},
        {"split-3.cab", all, {}, ""},
        {"split-4.cab", all, {}, ""},
        {"split-5.cab", all, {}, ""},
        {"split-4.cab",
         {"split-3.cab", "split-4.cab", "split-5.cab"},
         {"medium3.bin", "small3.bin"},
         "medium2.bin begins in Split-2.CAB, not found"},
        {"split-3.cab", {"split-3.cab"}, {}, "medium2.bin begins in Split-2.CAB, not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.part) + " beside " + c.beside.join(' ').toStdString());
        TempDir dir;
        const QString cabinet =
            copyBeside(*corpus, QFileInfo(first).path() + "/" + c.part, dir.path(), c.beside);
        const ProcessResult r = RunHeadless({cabinet});
        const QString out = dir.file(QFileInfo(cabinet).completeBaseName());
        if (QString::fromLatin1(c.cause).isEmpty()) {
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_EQ(shasBelow(out), whole);
            continue;
        }
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        const QString err = QString::fromLocal8Bit(r.err);
        EXPECT_FALSE(err.contains("This is not a Cabinet file")) << err.toStdString();
        EXPECT_TRUE(err.contains(QString::fromLatin1(c.cause))) << err.toStdString();
        QStringList kept = QDir(out).exists() ? listTree(out) : QStringList();
        kept.sort();
        EXPECT_EQ(kept, c.files);
    }
}

}  // namespace
}  // namespace brixamo::test
