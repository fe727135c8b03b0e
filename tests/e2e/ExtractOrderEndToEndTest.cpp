// SPDX-License-Identifier: MIT
// The built program unpacking while its work runs ahead: an interrupt is a Cancel that leaves the
// files whose lines were shown, a kill between naming a file and renaming it over an older one
// leaves clutter that the next run clears, and a mount below the destination still gets its files.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <chrono>

#include "e2e/HeadlessRun.h"
#include "support/Support.h"

namespace brixamo::test {
namespace {

class ExtractOrder : public ::testing::Test {
  protected:
    // A tree packed into TREE.CAB beside it, then moved to source/.
    void pack(int files, std::size_t size) {
        for (int i = 0; i < files; ++i)
            writeFile(dir.file("Tree/sub/f%1.bin").arg(i, 3, 10, QChar('0')), seededBytes(i, size, true));
        const ProcessResult r = RunHeadless({dir.file("Tree")});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        ASSERT_TRUE(QDir().rename(dir.file("Tree"), dir.file("source")));
    }
    void expectWhole(const QStringList& names) {
        for (const QString& name : names)
            EXPECT_EQ(readFile(dir.file("TREE/") + name), readFile(dir.file("source/") + name));
    }
    TempDir dir;
};

// Ctrl+C headless takes the Cancel button's path: the file whose line shows is written, no later
// one is, and the run ends as a cancel does.
TEST_F(ExtractOrder, AnInterruptIsACancelThatKeepsTheFilesShown) {
    // More files than are decoded ahead of the lines, so that the run cannot be over before the
    // interrupt arrives, however late this test reads the lines.
    constexpr int kFiles = 600;
    pack(kFiles, 128u << 10);
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    process.setProcessEnvironment(env);
    process.start(QString::fromUtf8(BRIXAMO_EXE), {dir.file("TREE.CAB")});
    ASSERT_TRUE(process.waitForStarted());
    QByteArray err;
    bool sent = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (process.state() == QProcess::Running && std::chrono::steady_clock::now() < deadline) {
        process.waitForReadyRead(5);
        err += process.readAllStandardError();
        if (!sent && err.count("  --->  ") >= 3) {
            ::kill(static_cast<pid_t>(process.processId()), SIGINT);
            sent = true;
        }
    }
    process.waitForFinished();
    err += process.readAllStandardError();
    ASSERT_TRUE(sent) << "the run ended before three files were shown";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
    QStringList shown;
    for (const QByteArray& line : err.split('\n')) {
        const qsizetype arrow = line.indexOf("  --->  ");
        if (arrow >= 0)
            shown << QDir(dir.file("TREE")).relativeFilePath(QString::fromLocal8Bit(line.mid(arrow + 8)));
    }
    shown.sort();
    EXPECT_LT(shown.size(), kFiles) << "the interrupt came too late to cancel anything";
    EXPECT_EQ(listTree(dir.file("TREE")), shown);
    EXPECT_TRUE(listHidden(dir.file("TREE")).isEmpty());
    expectWhole(shown);
}

// A test build stops itself by SIGKILL right after an unnamed file got its hidden name beside the
// file it replaces: the next run into that folder, its writer gone, removes that name.
TEST_F(ExtractOrder, AKillBetweenLinkAndRenameIsClearedByTheNextRun) {
    pack(3, 5000);
    const ProcessResult first = RunHeadless({dir.file("TREE.CAB")});
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    const ProcessResult killed =
        RunHeadless({dir.file("TREE.CAB")}, {}, {}, {"BRIXAMO_TEST_KILL_BEFORE_RENAME=1"});
    EXPECT_TRUE(killed.crashed);
    const QStringList left = listHidden(dir.file("TREE"));
    ASSERT_EQ(left.size(), 1) << listEverything(dir.file("TREE")).join(", ").toStdString();
    EXPECT_TRUE(QRegularExpression("^sub/\\.brixamo-[0-9]+-[0-9a-f]{16}\\.tmp$").match(left[0]).hasMatch())
        << left[0].toStdString();

    // A hidden file of a process that is alive (this one) and one not of our pattern are kept.
    const QString alive = QString("sub/.brixamo-%1-0123456789abcdef.tmp").arg(::getpid());
    writeFile(dir.file("TREE/") + alive, "a live writer's");
    writeFile(dir.file("TREE/sub/.brixamo-notes.tmp"), "not ours");
    const ProcessResult again = RunHeadless({dir.file("TREE.CAB")});
    ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_EQ(listHidden(dir.file("TREE")), QStringList({alive, "sub/.brixamo-notes.tmp"}));
    expectWhole(listTree(dir.file("source")));
}

// Files decoded ahead wait in the destination; where a target lies on another file system
// mounted below it, no link reaches there and the bytes are copied instead.
TEST_F(ExtractOrder, AMountBelowTheDestinationGetsItsFiles) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    pack(30, 100000);
    const QString mnt = dir.file("TREE/sub");
    QDir().mkpath(mnt);
    const ProcessResult mount = runProcess("mount", {"-t", "tmpfs", "-o", "size=64m", "brixamo-test", mnt});
    if (mount.exitCode != 0) GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.err.toStdString();
    struct Unmount {
        QString at;
        ~Unmount() { runProcess("umount", {at}); }
    } unmount{mnt};
    const ProcessResult r = RunHeadless({dir.file("TREE.CAB")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(listTree(dir.file("TREE")), listTree(dir.file("source")));
    expectWhole(listTree(dir.file("source")));
    EXPECT_TRUE(listHidden(dir.file("TREE")).isEmpty());
}

}  // namespace
}  // namespace brixamo::test
