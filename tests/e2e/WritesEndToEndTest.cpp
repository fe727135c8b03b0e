// SPDX-License-Identifier: MIT
// What the built program writes, and where, when the tree around it is hostile or the run is cut
// short: links planted in a destination, a kill in the middle of a file, a disk with little room.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>

#include "e2e/HeadlessRun.h"
#include "platform/cab/write/Writer.h"
#include "support/Support.h"

namespace brixamo::test {
namespace {

constexpr const char* kCantCreateFolder = "Can't create destination folder";
constexpr const char* kExpandFailed = "SetupIterateCabinet failed to decompress this Cabinet file";

void link(const QString& target, const QString& at) {
    ASSERT_EQ(::symlink(target.toLocal8Bit().constData(), at.toLocal8Bit().constData()), 0);
}

// Every entry below root, hidden ones and links included, as relative paths, sorted.
QStringList entryList(const QString& root) {
    QStringList out;
    QDir base(root);
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    for (const QFileInfo& info : base.entryInfoList(all, QDir::Name)) {
        out << info.fileName();
        if (info.isDir() && !info.isSymLink()) {
            for (const QString& below : entryList(info.filePath())) out << info.fileName() + "/" + below;
        }
    }
    return out;
}

// The same, as one line that a failed comparison shows legibly.
std::string entries(const QString& root) {
    return entryList(root).join(", ").toStdString();
}

class Writes : public ::testing::Test {
  protected:
    // A folder DOCS with files at two depths, packed into DOCS.CAB and then moved away.
    void packDocs() {
        writeFile(dir.file("DOCS/top.txt"), "top");
        writeFile(dir.file("DOCS/sub/file.txt"), "in sub");
        writeFile(dir.file("DOCS/sub/deeper/more.txt"), "deeper");
        const ProcessResult pack = RunHeadless({dir.file("DOCS")});
        ASSERT_EQ(pack.exitCode, 0) << pack.err.toStdString();
        ASSERT_TRUE(QDir().rename(dir.file("DOCS"), dir.file("source")));
        QDir().mkpath(dir.file("outside"));
    }

    TempDir dir;
};

TEST_F(Writes, ALinkPlantedInTheDestinationCarriesNothingOutside) {
    packDocs();
    for (const char* planted : {"sub", "sub/deeper"}) {
        SCOPED_TRACE(planted);
        QDir(dir.file("DOCS")).removeRecursively();
        QDir().mkpath(QFileInfo(dir.file("DOCS/") + planted).path());
        link(dir.file("outside"), dir.file("DOCS/") + planted);
        const ProcessResult r = RunHeadless({dir.file("DOCS.CAB")});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains(kCantCreateFolder)) << r.err.toStdString();
        EXPECT_EQ(entries(dir.file("outside")), "");
    }
}

TEST_F(Writes, TheDestinationItselfMayBeALink) {
    packDocs();
    QDir().mkpath(dir.file("elsewhere"));
    link(dir.file("elsewhere"), dir.file("DOCS"));
    const ProcessResult r = RunHeadless({dir.file("DOCS.CAB")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(entries(dir.file("elsewhere")), "sub, sub/deeper, sub/deeper/more.txt, sub/file.txt, top.txt");
    EXPECT_EQ(readFile(dir.file("elsewhere/sub/deeper/more.txt")), "deeper");
}

// In a sticky, world-writable folder such as /tmp anyone can plant the link the extraction then
// writes through: one there is followed only when it is the user's own or the folder owner's.
TEST_F(Writes, ALinkAnotherUserPlantedInASharedFolderIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "there is no user nobody";
    const uid_t other = nobody->pw_uid;
    packDocs();
    const struct {
        const char* what;
        mode_t mode;        // of the shared folder
        uid_t folderOwner;  // of the shared folder
        uid_t linkOwner;
        bool followed;
    } cases[] = {
        {"another user's link in a sticky folder", 01777, 0, other, false},
        {"the user's own link there", 01777, 0, ::geteuid(), true},
        {"the folder owner's link there", 01777, other, other, true},
        {"another user's link in a folder without the sticky bit", 0777, 0, other, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString shared = dir.file("shared"), target = dir.file("victim");
        QDir(shared).removeRecursively();
        QDir(target).removeRecursively();
        QDir().mkpath(target);
        QDir().mkpath(shared);
        ASSERT_TRUE(QFile::copy(dir.file("DOCS.CAB"), shared + "/DOCS.CAB"));
        link(target, shared + "/DOCS");
        const QByteArray folder = shared.toLocal8Bit(), planted = (shared + "/DOCS").toLocal8Bit();
        ASSERT_EQ(::lchown(planted.constData(), c.linkOwner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chown(folder.constData(), c.folderOwner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(folder.constData(), c.mode), 0);

        const ProcessResult r = RunHeadless({shared + "/DOCS.CAB"});
        if (c.followed) {
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_EQ(readFile(target + "/sub/deeper/more.txt"), "deeper");
        } else {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_TRUE(r.err.contains(kCantCreateFolder)) << r.err.toStdString();
            EXPECT_EQ(entries(target), "");
        }
        ASSERT_EQ(::chmod(folder.constData(), 0700), 0);
    }
}

// A single-file cabinet whose stored name has a folder: expanded beside it, that folder must be a
// real one, not a link to somewhere else.
TEST_F(Writes, ExpansionWritesThroughNoLinkEither) {
    writeFile(dir.file("payload"), "expanded");
    cab::Writer writer;
    const QByteArray cabinet = dir.file("X.TX_").toLocal8Bit();
    ASSERT_EQ(writer.create(cabinet.toStdString()), cab::Error::None);
    ASSERT_EQ(writer.addFile(dir.file("payload").toStdString(), "sub/x.txt"), cab::Error::None);
    ASSERT_EQ(writer.close(), cab::Error::None);
    QDir().mkpath(dir.file("outside"));
    link(dir.file("outside"), dir.file("sub"));

    ProcessResult r = RunHeadless({dir.file("X.TX_")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(kExpandFailed)) << r.err.toStdString();
    EXPECT_EQ(entries(dir.file("outside")), "");

    // The same with a real folder there expands.
    ASSERT_EQ(::unlink(dir.file("sub").toLocal8Bit().constData()), 0);
    QDir().mkpath(dir.file("sub"));
    r = RunHeadless({dir.file("X.TX_")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readFile(dir.file("sub/x.txt")), "expanded");
}

// Starts the program headless and kills it with SIGKILL once it is writing a file of more than a
// few MiB in `folder`; false when the run ended before that.
bool KillMidFile(const QStringList& args, const QString& folder) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    process.setProcessEnvironment(env);
    process.start(QString::fromUtf8(BRIXAMO_EXE), args);
    if (!process.waitForStarted()) return false;
    const QString fds = "/proc/" + QString::number(process.processId()) + "/fd";
    // The folder may not be there yet (an extraction makes it): its parent's real path names it.
    const QFileInfo where(folder);
    const QString prefix = QFileInfo(where.path()).canonicalFilePath() + "/" + where.fileName() + "/";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool killed = false;
    while (!killed && process.state() == QProcess::Running && std::chrono::steady_clock::now() < deadline) {
        for (const QFileInfo& fd :
             QDir(fds).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
            const QString target = fd.symLinkTarget();
            struct stat st {};
            // Directly in the folder: an unnamed file shows as "#inode (deleted)", a named one as itself.
            if (!target.startsWith(prefix) || target.indexOf('/', prefix.size()) >= 0 ||
                ::stat(fd.filePath().toLocal8Bit().constData(), &st) != 0)
                continue;
            if (st.st_size < (4 << 20)) continue;
            ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
            killed = true;
            break;
        }
        if (!killed) process.waitForFinished(1);
    }
    process.waitForFinished();
    return killed && process.exitStatus() == QProcess::CrashExit;
}

TEST_F(Writes, AKilledRunLeavesNoFileBehind) {
    for (int i = 0; i < 3; ++i) {
        writeFile(dir.file("Tree/f%1.bin").arg(i), seededBytes(40 + i, 32 << 20, false));
    }
    ASSERT_TRUE(KillMidFile({dir.file("Tree")}, dir.path())) << "the pack ended before it could be killed";
    EXPECT_EQ(entries(dir.path()), "Tree, Tree/f0.bin, Tree/f1.bin, Tree/f2.bin");

    const ProcessResult pack = RunHeadless({dir.file("Tree")});
    ASSERT_EQ(pack.exitCode, 0) << pack.err.toStdString();
    ASSERT_TRUE(KillMidFile({dir.file("TREE.CAB")}, dir.file("TREE")))
        << "the extraction ended before it could be killed";
    // Whatever was finished is whole; nothing else is there.
    for (const QString& name : entryList(dir.file("TREE"))) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(name.startsWith('.'));
        EXPECT_EQ(sha256Hex(readFile(dir.file("TREE/") + name)),
                  sha256Hex(readFile(dir.file("Tree/") + name)));
    }
}

// A file system that holds the folder and its cabinet, with a few MiB to spare, but not the
// cabinet twice over.
TEST_F(Writes, PackingNeedsNoMoreRoomThanTheCabinet) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    constexpr int kSourceMiB = 32, kMountMiB = 2 * kSourceMiB + 6;
    static_assert(kMountMiB < 3 * kSourceMiB, "the mount must not hold a second copy of the data");
    const QString mnt = dir.file("mnt");
    QDir().mkpath(mnt);
    const ProcessResult mount =
        runProcess("mount", {"-t", "tmpfs", "-o", QString("size=%1m").arg(kMountMiB), "brixamo-test", mnt});
    if (mount.exitCode != 0) GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.err.toStdString();
    struct Unmount {
        QString at;
        ~Unmount() { runProcess("umount", {at}); }
    } unmount{mnt};

    const QByteArray data = seededBytes(7, kSourceMiB << 20, false);  // noise: the cabinet is as large
    writeFile(mnt + "/Tree/noise.bin", data);
    const ProcessResult r = RunHeadless({mnt + "/Tree"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_GT(QFileInfo(mnt + "/TREE.CAB").size(), data.size());
    EXPECT_EQ(entries(mnt), "TREE.CAB, Tree, Tree/noise.bin");

    ASSERT_TRUE(QDir().rename(mnt + "/Tree", mnt + "/Source"));
    ASSERT_TRUE(QFile::remove(mnt + "/Source/noise.bin"));
    const ProcessResult back = RunHeadless({mnt + "/TREE.CAB"});
    ASSERT_EQ(back.exitCode, 0) << back.err.toStdString();
    EXPECT_EQ(readFile(mnt + "/TREE/noise.bin"), data);
}

}  // namespace
}  // namespace brixamo::test
