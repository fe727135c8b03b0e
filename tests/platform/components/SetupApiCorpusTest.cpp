// SPDX-License-Identifier: MIT
// Every cabinet of the shared corpus of real cabinets, walked with the iteration service: the valid
// ones give the files the corpus lists, the broken ones fail cleanly.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QRegularExpression>

#include "WalkRecorder.h"
#include "support/Support.h"

namespace brixamo::test {

namespace {

// The compression methods the reader decodes; a cabinet with any other folder waits for its decoder.
const QStringList kCoveredMethods = {"none", "MSZIP", "LZX", "Quantum"};

struct ManifestRow {
    QString cabinet;  // below the corpus folder
    QStringList methods;
    QString expected;  // valid, broken, unknown
};

struct ExpectedFile {
    QString name;
    QString sha256;
};

// How a row departs from "gives exactly what FILES.tsv lists", and why.
struct Departure {
    const char* cabinetSuffix;
    enum Kind {
        NotFound,    // the cabinet does not start at the file's first byte: no file is announced
        OwnFiles,    // ours differs from the listing for a reason given; files listed here
        Contained,   // names are converted or made safe differently: check that all lands inside the target
        LongName,    // no target folder leaves room beside its name in MAX_PATH: written relative
        RenamedSet,  // the parts must carry the names their headers give: walked from copies
    } kind;
    QStringList files;  // for OwnFiles: the names expected
    const char* why;
};

const Departure kDepartures[] = {
    {"cabs/search.cab", Departure::NotFound, {}, "its cabinets start at offset 6 and later"},
    {"cabd/search_basic.cab", Departure::NotFound, {}, "its cabinet starts at offset 6"},
    {"cabd/search_tricky1.cab", Departure::NotFound, {}, "offset 0 holds a decoy header of no valid cabinet"},
    {"cabd/hidden-files.cab",
     Departure::OwnFiles,
     {"hidden1.txt", "hidden2.txt"},
     "the file records are read at coffFiles, where the two hidden files are, not after the folders"},
    {"cabs/dirwalk-vulns.cab",
     Departure::Contained,
     {},
     "dangerous names, made safe our own way; '\\' separates, so absolute/path is both a file and a folder"},
    {"cabs/utf8-stresstest.cab",
     Departure::Contained,
     {},
     "invalid UTF-8 names, which the listing's tool rewrote"},
    {"cabd/normal_255c_filename.cab", Departure::LongName, {}, "its name is 255 bytes long"},
    {"cabd/multi_basic_pt1.cab", Departure::RenamedSet, {}, "headers name cabd_multi_basic_ptN.cab"},
    {"cabd/multi_basic_pt2.cab", Departure::RenamedSet, {}, "headers name cabd_multi_basic_ptN.cab"},
    {"cabd/multi_basic_pt3.cab", Departure::RenamedSet, {}, "headers name cabd_multi_basic_ptN.cab"},
    {"cabd/multi_basic_pt4.cab", Departure::RenamedSet, {}, "headers name cabd_multi_basic_ptN.cab"},
    {"cabd/multi_basic_pt5.cab", Departure::RenamedSet, {}, "headers name cabd_multi_basic_ptN.cab"},
};

const Departure* departureFor(const QString& cabinet) {
    for (const Departure& d : kDepartures) {
        if (cabinet.endsWith(QString::fromLatin1(d.cabinetSuffix))) return &d;
    }
    return nullptr;
}

QList<ManifestRow> readManifest(const QString& corpus) {
    QList<ManifestRow> out;
    for (const QStringList& cols : readTsv(corpus + "/MANIFEST.tsv")) {
        if (cols.size() < 8) continue;
        ManifestRow row;
        row.cabinet = cols[0];
        for (const QString& m : cols[3].split(',')) {
            if (m != "-") row.methods << m.section(':', 0, 0);
        }
        row.expected = cols[7];
        out << row;
    }
    return out;
}

QMap<QString, QList<ExpectedFile>> readFiles(const QString& corpus) {
    QMap<QString, QList<ExpectedFile>> out;
    for (const QStringList& cols : readTsv(corpus + "/FILES.tsv")) {
        if (cols.size() >= 4) out[cols[0]] << ExpectedFile{cols[1], cols[3]};
    }
    return out;
}

// Names the listing shows as they are: printable ASCII, no escapes and no "\" of a stored name.
bool isComparableName(const QString& name) {
    static const QRegularExpression plain("^[\\x20-\\x7E]+$");
    return plain.match(name).hasMatch() && !name.contains('\\');
}

bool covered(const ManifestRow& row) {
    for (const QString& m : row.methods) {
        if (!kCoveredMethods.contains(m)) return false;
    }
    return true;
}

QMap<QString, QString> shaTree(const QString& root) {
    QMap<QString, QString> out;
    for (const QString& rel : listTree(root)) out[rel] = sha256Hex(readFile(root + "/" + rel));
    return out;
}

// The listing's files against what the walk wrote: names where comparable, contents always.
void expectSameFiles(const QList<ExpectedFile>& expected, const QMap<QString, QString>& got) {
    EXPECT_EQ(got.size(), expected.size()) << QStringList(got.keys()).join(" | ").toStdString();
    QStringList expectedOtherShas;
    QMap<QString, QString> otherGot = got;
    for (const ExpectedFile& e : expected) {
        if (isComparableName(e.name)) {
            EXPECT_EQ(got.value(e.name).toStdString(), e.sha256.toStdString())
                << e.name.toStdString() << " among " << QStringList(got.keys()).join(" | ").toStdString();
            otherGot.remove(e.name);
        } else {
            expectedOtherShas << e.sha256;
        }
    }
    QStringList gotOtherShas = otherGot.values();
    expectedOtherShas.sort();
    gotOtherShas.sort();
    EXPECT_EQ(gotOtherShas.join(" ").toStdString(), expectedOtherShas.join(" ").toStdString());
}

QString corpusKey(const ManifestRow& row, const Departure* d) {
    if (d && d->kind == Departure::RenamedSet) {
        return QFileInfo(row.cabinet).path() + "/multi_basic_pt1-5.SET(renamed-to-header-names)";
    }
    return row.cabinet;
}

// Copies the five parts of the renamed set into dir under the names their headers give.
QString copyRenamedSet(const QString& corpus, const ManifestRow& row, const QString& dir) {
    const QString folder = corpus + "/" + QFileInfo(row.cabinet).path();
    for (int i = 1; i <= 5; ++i) {
        QFile::copy(QString("%1/multi_basic_pt%2.cab").arg(folder).arg(i),
                    QString("%1/cabd_multi_basic_pt%2.cab").arg(dir).arg(i));
    }
    return dir + "/cabd_" + QFileInfo(row.cabinet).fileName();
}

}  // namespace

TEST(SetupApiCorpus, EveryCoveredCabinetGivesItsFilesOrFailsCleanly) {
    const auto corpus = corpusDir();
    if (!corpus) GTEST_SKIP() << "the corpus of real cabinets is absent";
    const QList<ManifestRow> manifest = readManifest(*corpus);
    const QMap<QString, QList<ExpectedFile>> listing = readFiles(*corpus);
    ASSERT_FALSE(manifest.isEmpty());
    int walked = 0;
    const QString startDir = QDir::currentPath();
    // Threads even on the small ones, so that the real cabinets' layouts are also decoded ahead.
    const ForcedExtractThreads forced(4);
    const std::uint64_t aheadBefore = cab::ExtractPipeline::filesDoneAhead();
    for (const ManifestRow& row : manifest) {
        SCOPED_TRACE(row.cabinet.toStdString());
        // A broken cabinet must fail whatever its method; a valid one waits for its decoder. For an
        // unknown one its suite asks only that the walk come back: it is walked for containment.
        if (row.expected == "valid" && !covered(row)) continue;
        ++walked;
        const Departure* d = departureFor(row.cabinet);
        TempDir work;
        const QString target = work.file("out");
        QDir().mkpath(target);
        QString cabinet = *corpus + "/" + row.cabinet;
        if (d && d->kind == Departure::RenamedSet) cabinet = copyRenamedSet(*corpus, row, work.path());
        WalkRecorder r;
        r.root = target;
        if (d && d->kind == Departure::LongName) {
            r.root.clear();  // FullTargetName is the bare name, relative to the target made current
            QDir::setCurrent(target);
        }
        const std::int32_t result = r.walk(cabinet);
        QDir::setCurrent(startDir);

        // Nothing is ever written outside the target, and no temporary is left behind.
        QStringList outside = listTree(work.path()).filter(QRegularExpression("^(?!out/|cabd_multi)"));
        EXPECT_TRUE(outside.isEmpty()) << outside.join(", ").toStdString();
        EXPECT_TRUE(listTree(target).filter(".brixamo-").isEmpty());

        if (row.expected == "broken") {
            EXPECT_EQ(result, 0);
            continue;
        }
        if (row.expected != "valid") continue;
        const QMap<QString, QString> got = shaTree(target);
        if (d && d->kind == Departure::NotFound) {
            EXPECT_EQ(result, 0) << d->why;
            EXPECT_TRUE(r.names().isEmpty()) << d->why;
            continue;
        }
        if (d && d->kind == Departure::Contained) {
            EXPECT_FALSE(got.isEmpty()) << d->why;
            for (const QString& name : r.names()) {
                EXPECT_FALSE(name.startsWith('/') || name.split('/').contains("..") || name.contains('\\'))
                    << name.toStdString();
            }
            continue;
        }
        EXPECT_NE(result, 0);
        QList<ExpectedFile> expected = listing.value(corpusKey(row, d));
        if (d && d->kind == Departure::OwnFiles) {
            expected.clear();
            for (const QString& name : d->files) expected << ExpectedFile{name, sha256Hex({})};
        }
        expectSameFiles(expected, got);
    }
    EXPECT_GT(walked, 70);
    EXPECT_GT(cab::ExtractPipeline::filesDoneAhead(), aheadBefore);
}

}  // namespace brixamo::test
