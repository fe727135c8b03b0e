// SPDX-License-Identifier: MIT
// Cabinets written by ours, opened by the other cabinet tools installed on the machine.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <functional>

#include "platform/cab/WriterFixtures.h"
#include "support/Support.h"

namespace brixamo::cab {
namespace {

using namespace brixamo::test;
using test::Entry;

struct Peer {
    const char* program;
    // Arguments that extract cabinet into the folder dir.
    std::function<QStringList(const QString& cabinet, const QString& dir)> extract;
};

// GoogleTest finds this by argument lookup and uses it to show the parameter; otherwise it would
// print the raw bytes of the struct.
void PrintTo(const Peer& peer, std::ostream* os) {
    *os << peer.program;
}

const Peer kPeers[] = {
    {"cabextract",
     [](const QString& c, const QString& d) {
         return QStringList{"-q", "-d", d, c};
     }},
    {"7zz",
     [](const QString& c, const QString& d) {
         // 7-Zip wants the output folder joined to -o without a space. -y answers its prompts, so
         // the run cannot stop to wait for input.
         return QStringList{"x", "-y", "-bd", "-o" + d, c};
     }},
    {"bsdtar",
     [](const QString& c, const QString& d) {
         return QStringList{"-xf", c, "-C", d};
     }},
    {"gcab",
     [](const QString& c, const QString& d) {
         return QStringList{"-x", "-C", d, c};
     }},
};

// The cabinets every peer must open: each a selection of the sample tree.
struct CabinetCase {
    // pick is given the stored name, not the source path. folderTarget is the amount of input at
    // which the writer is asked to end a folder.
    const char* what;
    std::function<bool(const QString& name)> pick;
    std::uint64_t folderTarget = kFolderTarget;
};

// The last two cases pack the same files and differ only in the folder target: 64 KiB spreads the
// tree over several folders.
const CabinetCase kCabinets[] = {
    {"only an empty file", [](const QString& n) { return n == "empty.txt"; }},
    {"one small file", [](const QString& n) { return n == "one.txt"; }},
    {"one file over many blocks", [](const QString& n) { return n == "big.txt"; }},
    {"incompressible data", [](const QString& n) { return n == "noise.bin"; }},
    {"the whole tree with sub-folders and non-ASCII names", [](const QString&) { return true; }},
    {"the whole tree in several folders", [](const QString&) { return true; }, 64 * 1024},
};

// An empty result means the program was not found, and only then is reason set.
QString programOrSkipReason(const char* name, QString& reason) {
    QString path = findProgram(name);
    // 7-Zip is installed under either name, and both accept the same arguments.
    if (path.isEmpty() && QString(name) == "7zz") path = findProgram("7z");
    if (path.isEmpty()) reason = QString("%1 is not installed").arg(name);
    return path;
}

class WriterInterop : public ::testing::TestWithParam<Peer> {
  protected:
    void SetUp() override {
        // Peers print and create non-ASCII names according to the locale.
        qputenv("LC_ALL", "C.UTF-8");
        // Built anew for each test, inside that test's own temporary folder.
        entries_ = test::makeSampleTree(dir_.file("src"));
    }

    QList<Entry> pick(const CabinetCase& c) const {
        QList<Entry> picked;
        for (const Entry& e : entries_) {
            if (c.pick(e.second)) picked << e;
        }
        return picked;
    }

    // Extracted files must be the packed ones, byte for byte, under the same names.
    void expectSameTree(const QList<Entry>& packed, const QString& out) {
        QStringList names;
        for (const Entry& e : packed) names << e.second;
        names.sort();
        // Comparing whole sorted lists catches files that are missing, extra or renamed; the loop
        // below only looks at the expected ones.
        EXPECT_EQ(listTree(out), names);
        for (const Entry& e : packed) {
            // Comparing digests keeps a failure message short where the contents may be megabytes.
            EXPECT_EQ(sha256Hex(readFile(out + "/" + e.second)), sha256Hex(readFile(e.first)))
                << e.second.toStdString();
        }
    }

    TempDir dir_;
    QList<Entry> entries_;
};

TEST_P(WriterInterop, PeerExtractsIdenticalFiles) {
    QString reason;
    const QString program = programOrSkipReason(GetParam().program, reason);
    // Only this peer's instance is skipped; the others still run.
    if (program.isEmpty()) GTEST_SKIP() << reason.toStdString();
    int n = 0;
    for (const CabinetCase& c : kCabinets) {
        SCOPED_TRACE(c.what);
        const QList<Entry> packed = pick(c);
        const QString cab = dir_.file(QString("case%1.cab").arg(n));
        // n goes up only here, so cabinet and output folder of one case share a number, and no
        // case extracts over another's files.
        const QString out = dir_.file(QString("out%1").arg(n++));
        WriterLimits limits;
        limits.folderTarget = c.folderTarget;
        ASSERT_EQ(test::writeCabinet(cab, packed, nullptr, limits), Error::None);
        QDir().mkpath(out);
        const ProcessResult r = runProcess(program, GetParam().extract(cab, out));
        // Stops at the first failing case, with the peer's own output in the message.
        ASSERT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        expectSameTree(packed, out);
    }
}

// The program name becomes part of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Peers, WriterInterop, ::testing::ValuesIn(kPeers),
                         [](const auto& info) { return std::string(info.param.program); });

// Reuses the sample tree and helpers for tests that need cabextract alone. These are TEST_F tests
// without a parameter, so GetParam() must not be called in them.
class WriterCabextractInterop : public WriterInterop {
  protected:
    void SetUp() override {
        WriterInterop::SetUp();
        QString reason;
        cabextract_ = programOrSkipReason("cabextract", reason);
        // Skipping in SetUp() keeps the test body from running, so the tests can rely on
        // cabextract_ being set.
        if (cabextract_.isEmpty()) GTEST_SKIP() << reason.toStdString();
    }
    QString cabextract_;
};

TEST_F(WriterCabextractInterop, ChecksumsAndDataTestClean) {
    int n = 0;
    for (const CabinetCase& c : kCabinets) {
        SCOPED_TRACE(c.what);
        const QString cab = dir_.file(QString("t%1.cab").arg(n++));
        ASSERT_EQ(test::writeCabinet(cab, pick(c)), Error::None);
        const ProcessResult r = runProcess(cabextract_, {"-t", cab});
        EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
        // The output is searched as well as the exit code, so a file reported as failed is caught
        // even if the program ends with 0.
        EXPECT_FALSE(r.out.contains("failed")) << r.out.toStdString();
    }
}

TEST_F(WriterCabextractInterop, ModificationTimesComeBack) {
    const QString cab = dir_.file("times.cab");
    ASSERT_EQ(test::writeCabinet(cab, entries_), Error::None);
    const QString out = dir_.file("out");
    QDir().mkpath(out);
    ASSERT_EQ(runProcess(cabextract_, {"-q", "-d", out, cab}).exitCode, 0);
    for (const Entry& e : entries_) {
        // Exact equality works because the sample tree uses even seconds; DOS time counts in steps
        // of two and would lose an odd one.
        EXPECT_EQ(QFileInfo(out + "/" + e.second).lastModified(), QFileInfo(e.first).lastModified())
            << e.second.toStdString();
    }
}

// Folders split early by a small block limit still make one sound cabinet.
TEST_F(WriterCabextractInterop, SmallFolderLimitGivesSeveralFolders) {
    WriterLimits limits;
    limits.blocksPerFolder = 2;  // 64 KiB a folder
    QList<Entry> packed;
    for (const Entry& e : entries_) {
        // Drops big.txt and noise.bin, which are larger than one folder may hold under this limit.
        if (QFileInfo(e.first).size() <= 64 * 1024) packed << e;
    }
    // Written after entries_ was filled, so it is packed only through the two entries added below.
    writeFile(dir_.file("src/fits.txt"), seededBytes(21, limits.folderCapacity(), true));
    // Exactly one folder's worth, twice: each fills a folder of its own.
    packed << Entry{dir_.file("src/fits.txt"), "fits.txt"}
           << Entry{dir_.file("src/fits.txt"), "again/fits.txt"};
    const QString cab = dir_.file("split.cab");
    ASSERT_EQ(test::writeCabinet(cab, packed, nullptr, limits), Error::None);

    const test::Layout layout = test::readLayout(readFile(cab));
    // The small files come to about 43000 bytes and need one folder, and each copy of fits.txt
    // fills another, which makes at least three.
    EXPECT_GE(layout.folders.size(), 3u);
    for (const test::StoredFolder& f : layout.folders) EXPECT_LE(f.blocks, limits.blocksPerFolder);
    EXPECT_EQ(runProcess(cabextract_, {"-t", cab}).exitCode, 0);
    const QString out = dir_.file("out");
    QDir().mkpath(out);
    ASSERT_EQ(runProcess(cabextract_, {"-q", "-d", out, cab}).exitCode, 0);
    expectSameTree(packed, out);
}

}  // namespace
}  // namespace brixamo::cab
