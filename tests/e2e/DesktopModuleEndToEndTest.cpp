// SPDX-License-Identifier: MIT
// The desktop module as the built program loads it: never without a display, found beside the
// program with one, and a display without it still does the work, headless.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include "e2e/HeadlessRun.h"
#include "support/Support.h"

namespace brixamo::test {
namespace {

// The shared objects a run mapped, by file name, from the dynamic loader's own account.
QSet<QString> LoadedObjects(const ProcessResult& r) {
    QSet<QString> names;
    static const QRegularExpression file(QStringLiteral("file=(\\S+)"));
    for (auto it = file.globalMatch(QString::fromUtf8(r.err)); it.hasNext();)
        names.insert(QFileInfo(it.next().captured(1)).fileName());
    return names;
}

bool AnyStartsWith(const QSet<QString>& names, const QString& prefix) {
    for (const QString& name : names)
        if (name.startsWith(prefix)) return true;
    return false;
}

// A one-file cabinet, packed by the program itself.
QString OneFileCabinet(const TempDir& dir) {
    writeFile(dir.file("one/a.txt"), "hello, cabinet\n");
    const ProcessResult packed = RunHeadless({dir.file("one")});
    EXPECT_EQ(packed.exitCode, 0) << packed.err.toStdString();
    QFile::remove(dir.file("one/a.txt"));
    QDir().rmdir(dir.file("one"));
    return dir.file("ONE.CAB");
}

TEST(DesktopModule, HeadlessRunMapsNoToolkit) {
    TempDir dir;
    const QString cabinet = OneFileCabinet(dir);
    const ProcessResult r = RunHeadless({cabinet}, {}, {}, {"LD_DEBUG=files"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readFile(dir.file("ONE/a.txt")), "hello, cabinet\n");
    const QSet<QString> loaded = LoadedObjects(r);
    ASSERT_TRUE(AnyStartsWith(loaded, "libisal")) << "the loader's account was not read";
    // No toolkit at all: not even its core.
    for (const char* library :
         {"libQt6", "libicu", "libxcb", "libfontconfig", "libfreetype", "brixamo-desktop"})
        EXPECT_FALSE(AnyStartsWith(loaded, QString::fromLatin1(library))) << library;
}

// A platform of its own kind counts as a display that only trying tells: the module is loaded
// for it, and with the frame buffer out of reach the toolkit falls back to no screen of its own.
TEST(DesktopModule, DisplayLoadsTheModuleBesideTheProgram) {
    TempDir dir;
    const QString cabinet = OneFileCabinet(dir);
    const ProcessResult r = RunHeadless({cabinet}, {}, {}, {"QT_QPA_PLATFORM=linuxfb", "LD_DEBUG=files"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(LoadedObjects(r).contains("brixamo-desktop.so"));
    EXPECT_FALSE(r.err.contains("The window cannot be shown")) << r.err.toStdString();
}

TEST(DesktopModule, DisplayWithoutAUsableModuleDoesTheWorkHeadlessAndSaysWhy) {
    const struct {
        const char* name;
        const char* module;  // what lies where the build tree's module would, or null for nothing
    } cases[] = {
        {"missing", nullptr},
        {"not a library", "not a shared object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const QString cabinet = OneFileCabinet(dir);
        // The program in a folder of its own: nothing of the build tree's beside it.
        const QString alone = dir.file("bin/brixamo");
        QDir().mkpath(dir.file("bin"));
        ASSERT_TRUE(QFile::copy(QString::fromUtf8(BRIXAMO_EXE), alone));
        if (c.module) writeFile(dir.file("bin/lib/brixamo-desktop.so"), c.module);
        const ProcessResult r =
            RunProgramHeadless(alone, {cabinet}, dir.file("bin"), {"QT_QPA_PLATFORM=linuxfb"});
        ASSERT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(readFile(dir.file("ONE/a.txt")), "hello, cabinet\n");
        const QString err = QString::fromUtf8(r.err);
        // Why: nothing where the program looks, or the loader's word on the file it found.
        const QString why = c.module
                                ? dir.file("bin/lib/brixamo-desktop.so: ")
                                : QStringLiteral("brixamo-desktop.so is not installed beside the program");
        EXPECT_TRUE(err.startsWith("The window cannot be shown (" + why)) << err.toStdString();
        // The echo line goes on as without a display.
        EXPECT_TRUE(err.contains("ONE.CAB  --->  " + dir.file("ONE/a.txt"))) << err.toStdString();
    }
}

}  // namespace
}  // namespace brixamo::test
