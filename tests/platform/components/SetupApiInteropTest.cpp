// SPDX-License-Identifier: MIT
// Cabinets made by another writer, run as a black box, read back by the iteration service.

#include <gtest/gtest.h>

#include <QDir>

#include "WalkRecorder.h"
#include "support/Support.h"

namespace brixamo::test {

TEST(SetupApiInterop, ReadsMszipCabinetsMadeByGcab) {
    const QString gcab = findProgram("gcab");
    if (gcab.isEmpty()) GTEST_SKIP() << "gcab is not installed";
    TempDir dir;
    const QString in = dir.file("in");
    // An empty file, a tiny one, one over many blocks, noise that does not shrink, and a sub-folder.
    const QList<std::pair<QString, QByteArray>> files = {
        {"empty.txt", {}},
        {"tiny.txt", "hi"},
        {"sub/many-blocks.txt", seededBytes(50, 1500000, true)},
        {"sub/deeper/noise.bin", seededBytes(51, 200000, false)},
    };
    QStringList names;
    for (const auto& [name, data] : files) {
        writeFile(in + "/" + name, data);
        names << name;
    }
    const ProcessResult made = runProcess(gcab, QStringList{"-c", "-z", dir.file("g.cab")} + names, in);
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();

    WalkRecorder r;
    r.root = dir.file("out");
    QDir().mkpath(r.root);
    ASSERT_NE(r.walk(dir.file("g.cab")), 0);
    EXPECT_EQ(r.names(), names);
    for (const auto& [name, data] : files)
        EXPECT_EQ(readFile(r.root + "/" + name), data) << name.toStdString();
}

}  // namespace brixamo::test
