// SPDX-License-Identifier: MIT
// Cabinets written by our compressor object, and by gcab, read back through our iteration service.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <functional>

#include "platform/cab/WriterFixtures.h"
#include "platform/components/Automation.h"
#include "platform/components/MakeCab.h"
#include "platform/components/WalkRecorder.h"
#include "support/Support.h"

namespace brixamo {
namespace {

using namespace brixamo::test;
using cab::test::Entry;

void packWithMakeCab(const ObjectRef& maker, const QString& cabinet, const QList<Entry>& entries) {
    maker->Invoke("CreateCab", {cabinet.toStdString(), false, false, false});
    for (const Entry& e : entries) maker->Invoke("AddFile", {e.first.toStdString(), e.second.toStdString()});
    maker->Invoke("CloseCab", {});
}

struct Packer {
    const char* what;
    const char* needs;  // a peer program, or nullptr
    std::function<void(const QString& cabinet, const QString& root, const QList<Entry>& entries)> pack;
};

void packWithGcab(bool zip, const QString& cabinet, const QString& root, const QList<Entry>& entries) {
    QStringList args{"-c"};
    if (zip) args << "-z";
    args << cabinet;
    for (const Entry& e : entries) args << e.second;
    const ProcessResult r = runProcess(findProgram("gcab"), args, root);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

const Packer kPackers[] = {
    {"ours", nullptr,
     [](const QString& c, const QString&, const QList<Entry>& e) {
         packWithMakeCab(CreateObject(kMakeCabProgId), c, e);
     }},
    {"ours with folders as small as the largest file", nullptr,
     [](const QString& c, const QString&, const QList<Entry>& e) {
         qint64 largest = 0;
         for (const Entry& x : e) largest = std::max(largest, QFileInfo(x.first).size());
         cab::WriterLimits limits;
         limits.blocksPerFolder = static_cast<std::size_t>((largest + 32767) / 32768);
         packWithMakeCab(CreateMakeCab(limits), c, e);
         EXPECT_GE(cab::test::readLayout(readFile(c)).folders.size(), 2u);
     }},
    {"ours with a new folder every 64 KiB", nullptr,
     [](const QString& c, const QString&, const QList<Entry>& e) {
         cab::WriterLimits limits;
         limits.folderTarget = 64 * 1024;
         packWithMakeCab(CreateMakeCab(limits), c, e);
         EXPECT_GE(cab::test::readLayout(readFile(c)).folders.size(), 3u);
     }},
    {"gcab -c", "gcab",
     [](const QString& c, const QString& r, const QList<Entry>& e) { packWithGcab(false, c, r, e); }},
    {"gcab -c -z", "gcab",
     [](const QString& c, const QString& r, const QList<Entry>& e) { packWithGcab(true, c, r, e); }},
};

TEST(RoundTripInterop, OurServiceGivesBackIdenticalFiles) {
    qputenv("LC_ALL", "C.UTF-8");
    TempDir dir;
    const QString root = dir.file("src");
    const QList<Entry> entries = cab::test::makeSampleTree(root);
    int n = 0;
    for (const Packer& p : kPackers) {
        SCOPED_TRACE(p.what);
        if (p.needs && findProgram(p.needs).isEmpty()) {
            std::printf("skipping %s: %s is not installed\n", p.what, p.needs);
            continue;
        }
        const QString cabinet = dir.file(QString("c%1.cab").arg(n));
        const QString out = dir.file(QString("out%1").arg(n++));
        p.pack(cabinet, root, entries);
        WalkRecorder walk;
        walk.root = out;
        ASSERT_NE(walk.walk(cabinet), 0);
        QStringList names = walk.names();
        EXPECT_FALSE(names.isEmpty());
        names.sort();
        EXPECT_EQ(listTree(out), names);
        for (const QString& name : names) {
            EXPECT_EQ(readFile(out + "/" + name), readFile(root + "/" + name)) << name.toStdString();
        }
    }
}

TEST(RoundTrip, TimesAndPermissionsComeBack) {
    TempDir dir;
    const QList<Entry> entries = cab::test::makeSampleTree(dir.file("src"));
    ASSERT_EQ(::chmod(cab::test::bytesOf(dir.file("src/one.txt")).c_str(), 0444), 0);
    ASSERT_EQ(::chmod(cab::test::bytesOf(dir.file("src/sub/a.txt")).c_str(), 0755), 0);
    packWithMakeCab(CreateObject(kMakeCabProgId), dir.file("t.cab"), entries);
    WalkRecorder walk;
    walk.root = dir.file("out");
    ASSERT_NE(walk.walk(dir.file("t.cab")), 0);
    for (const Entry& e : entries) {
        const QFileInfo back(dir.file("out/" + e.second));
        SCOPED_TRACE(e.second.toStdString());
        EXPECT_EQ(back.lastModified(), QFileInfo(e.first).lastModified());
        EXPECT_EQ(bool(back.permissions() & QFile::WriteOwner), e.second != "one.txt");
        EXPECT_EQ(bool(back.permissions() & QFile::ExeOwner), e.second == "sub/a.txt");
    }
}

}  // namespace
}  // namespace brixamo
