// SPDX-License-Identifier: MIT
// The built program on paths typed the way a terminal user types them, and on names that a cabinet
// can only hold in another form: the output lands where the folder's own name says, and no file
// of a packed tree is silently given up for another.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>

#include "e2e/HeadlessRun.h"
#include "support/Support.h"

namespace brixamo::test {
namespace {

// Every cabinet below root, as paths relative to it.
QStringList CabinetsBelow(const QString& root) {
    QStringList found;
    QDirIterator it(root, {"*.CAB"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) found << QDir(root).relativeFilePath(it.next());
    return found;
}

// "." and ".." name a folder as surely as its name does: the cabinet is FOLDER.CAB beside that
// folder, never a hidden "..CAB" inside the tree being packed.
TEST(PathFormsEndToEnd, DotFormsPackTheFolderTheyName) {
    const struct {
        const char* workingDir;
        const char* path;
    } cases[] = {
        {"Docs", "."},
        {"Docs/sub", ".."},
        {"", "Docs/."},
        {"Docs", "../Docs/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.workingDir) + " : " + c.path);
        TempDir dir;
        writeFile(dir.file("Docs/a.txt"), "top");
        writeFile(dir.file("Docs/sub/b.txt"), "below");
        const ProcessResult run = RunHeadless({QString::fromUtf8(c.path)}, dir.file(c.workingDir));
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(CabinetsBelow(dir.path()).join(", ").toStdString(), "DOCS.CAB");
    }
}

// A "\" is an ordinary character in a Linux name but the separator inside a cabinet, so `a\b` and
// the file b of folder a would be stored under one name and one of them lost on extraction. The
// pack is refused instead, naming the file, and no cabinet is left.
TEST(PathFormsEndToEnd, ABackslashNameNeverTakesAnotherFilesPlace) {
    TempDir dir;
    writeFile(dir.file("Tree/a\\b"), "the file with a backslash");
    writeFile(dir.file("Tree/a/b"), "the file in folder a");
    const ProcessResult pack = RunHeadless({dir.file("Tree")});
    EXPECT_EQ(pack.exitCode, 1) << pack.err.toStdString();
    EXPECT_TRUE(pack.err.contains("Can't store a\\b: a backslash separates folders in a cabinet"))
        << pack.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.file("TREE.CAB")));
    EXPECT_EQ(CabinetsBelow(dir.path()), QStringList());
}

}  // namespace
}  // namespace brixamo::test
