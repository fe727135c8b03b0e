// SPDX-License-Identifier: MIT
// The built program run as a user would, without a display: what it prints and its exit status.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "e2e/HeadlessRun.h"
#include "support/Support.h"

namespace brixamo::test {
namespace {

ProcessResult runProgram(const QStringList& args, const QString& display = {},
                         const QString& workingDir = {}) {
    return RunHeadless(args, workingDir, display);
}

TEST(ProgramRun, InvalidSelectionsAreRefusedWithStatusTwo) {
    TempDir dir;
    writeFile(dir.file("a b.txt"), "x");
    const struct {
        const char* name;
        QStringList args;
        QString display;
    } rows[] = {
        {"no argument", {}, {}},
        {"missing path", {dir.file("missing")}, {}},
        {"two quoted paths", {"\"" + dir.file("a b.txt") + "\"", "\"" + dir.path() + "\""}, {}},
        {"a display that cannot be opened", {}, ":9999"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ProcessResult r = runProgram(row.args, row.display);
        ASSERT_FALSE(r.crashed) << r.err.toStdString();
        EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("You have made an invalid selection\n") ||
                    r.err.contains("You have made an invalid selection             \n"))
            << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(QFileInfo::exists(dir.file("a b.txt")));
        EXPECT_EQ(listTree(dir.path()), QStringList{"a b.txt"});  // nothing written
    }
}

TEST(ProgramRun, OneQuotedPathWithSpacesIsOnePath) {
    TempDir dir;
    writeFile(dir.file("my notes.txt"), QByteArray(2000, 'n'));
    const ProcessResult r = runProgram({"\"" + dir.file("my notes.txt") + "\""});
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.file("MY NOTES.TX_")));
    EXPECT_TRUE(r.err.contains("MY NOTES.TX_  <---  " + dir.file("my notes.txt").toUtf8()))
        << r.err.toStdString();
}

TEST(ProgramRun, PathsThatLookLikeToolkitOptionsArePaths) {
    TempDir dir;
    for (const char* name : {"-reverse", "-style"}) {
        SCOPED_TRACE(name);
        writeFile(dir.file(name), "x");
        const ProcessResult r = runProgram({name}, {}, dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(QFileInfo::exists(dir.file(QString::fromLatin1(name).toUpper() + "._")));
    }
}

// --help and --version answer on standard output and exit 0, with or without a display named, and
// never reach the path's dispatch.
TEST(ProgramRun, HelpAndVersionAnswerOnStandardOutput) {
    TempDir dir;
    const struct {
        const char* arg;
        QList<QByteArray> says;
    } rows[] = {
        {"--help",
         {"Usage: brixamo PATH\n", "FOLDER.CAB", "NAME.EX_", "extracted", "expanded", "standard error",
          "\n  0  ", "\n  1  ", "\n  2  ", "\n  3  "}},
        {"--version", {"brixamo (Brixamo) " BRIXAMO_VERSION "\n", "MIT"}},
    };
    for (const auto& row : rows) {
        for (const QString& display : {QString(), QStringLiteral(":9999")}) {
            SCOPED_TRACE(std::string(row.arg) + " display " + display.toStdString());
            const ProcessResult r = runProgram({row.arg}, display, dir.path());
            ASSERT_FALSE(r.crashed);
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(r.err, QByteArray());
            for (const QByteArray& text : row.says) EXPECT_TRUE(r.out.contains(text)) << text.toStdString();
            EXPECT_TRUE(listTree(dir.path()).isEmpty());
        }
    }
    // Anything else is a path like any other: refused when it names nothing.
    for (const QStringList& args : {QStringList{"-h"}, QStringList{"--help", "--version"},
                                    QStringList{"\"--help\""}, QStringList{"--help=all"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const ProcessResult r = runProgram(args, {}, dir.path());
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(r.err.contains("You have made an invalid selection")) << r.err.toStdString();
    }
}

TEST(ProgramRun, AFileOrFolderNamedLikeAnOptionIsPackedAsAnyOther) {
    TempDir dir;
    writeFile(dir.file("--help"), QByteArray(3000, 'h'));
    writeFile(dir.file("--version/notes.txt"), "v");
    const struct {
        const char* arg;
        const char* made;
    } rows[] = {{"--help", "--HELP._"}, {"--version", "--VERSION.CAB"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arg);
        const ProcessResult r = runProgram({row.arg}, {}, dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(QFileInfo(dir.file(row.made)).isFile());
    }
}

TEST(ProgramRun, FailedOperationPrintsItsTextAndExitsWithOne) {
    TempDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.file("empty")));
    const ProcessResult r = runProgram({dir.file("empty")});
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("This folder is empty or not exist\n")) << r.err.toStdString();
}

// Whatever sends the run headless, standard error holds the run's lines and nothing of the toolkit's.
TEST(ProgramRun, StandardErrorHoldsOnlyTheRunWhateverTheReasonForNoWindow) {
    TempDir dir;
    writeFile(dir.file("docs/a.txt"), "a");
    const struct {
        const char* name;
        QString display;
        QStringList environment;
    } rows[] = {
        {"no display named", {}, {"XDG_RUNTIME_DIR"}},
        {"an X display that cannot be opened", ":9999", {"XDG_RUNTIME_DIR"}},
        {"a Wayland display without its runtime folder",
         {},
         {"WAYLAND_DISPLAY=wayland-99", "XDG_RUNTIME_DIR"}},
        {"a Wayland display that is not there",
         {},
         {"WAYLAND_DISPLAY=wayland-99", "XDG_RUNTIME_DIR=" + dir.path()}},
        {"both, neither there", ":9999", {"WAYLAND_DISPLAY=wayland-99", "XDG_RUNTIME_DIR"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(dir.file("DOCS.CAB"));
        const ProcessResult r = RunHeadless({dir.file("docs")}, {}, row.display, row.environment);
        ASSERT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "DOCS.CAB  <---  " + dir.file("docs/a.txt").toUtf8() + "\nSaving... DOCS.CAB\n");
    }
}

}  // namespace
}  // namespace brixamo::test
