// SPDX-License-Identifier: MIT
// The extraction engine with a listener of its own, without the iteration service: what each of
// the listener's answers does to the walk.

#include "platform/cab/read/CabinetWalk.h"

#include <gtest/gtest.h>

#include <QDir>
#include <algorithm>

#include "platform/cab/CabBuilder.h"
#include "platform/cab/common/Format.h"
#include "platform/cab/common/Threads.h"
#include "support/Support.h"

namespace brixamo::test {

namespace {

// Writes every file below a folder, or answers as told; records what it was told.
struct Listener final : cab::ExtractListener {
    std::string root;
    bool stopOnWrite = false;                                    // answer write with no target
    cab::NextCabinet::Kind next = cab::NextCabinet::Kind::Look;  // where the next part is
    std::vector<std::string> opened, announced, extracted;

    bool cabinetOpened(const cab::CabinetInfo& c) override {
        opened.push_back(c.file);
        return true;
    }
    cab::FileDecision fileInCabinet(const cab::FileInCabinet& file) override {
        announced.push_back(file.name);
        return cab::FileDecision::write(stopOnWrite ? cab::Target() : cab::Target::below(root, file.name));
    }
    cab::NextCabinet needNextCabinet(const cab::CabinetInfo&) override { return {next, {}}; }
    bool fileExtracted(const std::string&, const std::string& name) override {
        extracted.push_back(name);
        return true;
    }
};

}  // namespace

TEST(CabinetWalk, TheListenersAnswersDecideTheWalk) {
    TempDir dir;
    CabRecipe recipe;
    recipe.typeCompress = cab::kCompressMszip;
    recipe.blockSize = 8192;
    recipe.files = {{"a.txt", seededBytes(1, 9000, true)}, {"spans.bin", seededBytes(2, 40000, false)}};
    const std::vector<BuiltCab> parts = buildSet(recipe, {"one.cab", "two.cab"}, false);
    writeFile(dir.file("one.cab"), parts[0].bytes);
    writeFile(dir.file("two.cab"), parts[1].bytes);
    const struct {
        const char* what;
        bool stopOnWrite;
        cab::NextCabinet::Kind next;
        cab::Problem problem;  // None: the walk succeeds
        std::string named;
        std::vector<std::string> extracted;
    } cases[] = {
        {"every file written",
         false,
         cab::NextCabinet::Kind::Look,
         cab::Problem::None,
         "",
         {"a.txt", "spans.bin"}},
        {"no target", true, cab::NextCabinet::Kind::Look, cab::Problem::Stopped, "a.txt", {}},
        {"the next part missing",
         false,
         cab::NextCabinet::Kind::Missing,
         cab::Problem::NextCabinetMissing,
         "two.cab",
         {"a.txt"}},
        {"stopped at the next part",
         false,
         cab::NextCabinet::Kind::Stop,
         cab::Problem::Stopped,
         "",
         {"a.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = dir.file("out");
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        Listener listener;
        listener.root = out.toStdString();
        listener.stopOnWrite = c.stopOnWrite;
        listener.next = c.next;
        cab::CabinetWalk walk(listener);
        EXPECT_EQ(walk.run(dir.file("one.cab").toStdString()), c.problem == cab::Problem::None);
        EXPECT_EQ(walk.failure().problem, c.problem);
        EXPECT_EQ(walk.failure().name, c.named);
        EXPECT_EQ(listener.extracted, c.extracted);
        // Nothing but the files reported written is on disk.
        QStringList expected;
        for (const std::string& name : c.extracted) expected << QString::fromStdString(name);
        EXPECT_EQ(listTree(out), expected);
    }
}

// A later record that overlaps a file's bytes and runs past the folder's data fails the walk, but
// only once every file announced before it whose bytes are all there is written: the line shown
// is a file that came. Whether the bad record begins before the good one or inside it.
TEST(CabinetWalk, AFileBeforeADamagedRecordIsWrittenWhenItsBytesAreThere) {
    CabRecipe recipe;
    recipe.typeCompress = cab::kCompressMszip;
    recipe.blockSize = 4096;
    recipe.files = {{"first.txt", seededBytes(1, 1000, true)},
                    {"shown.txt", seededBytes(2, 9000, true)},
                    {"bad.bin", seededBytes(3, 10, true)}};
    const struct {
        const char* what;
        std::uint32_t badOffset;
    } cases[] = {{"begins before it", 500}, {"begins inside it", 4000}};
    for (const auto& c : cases) {
        for (const unsigned threads : {1u, 8u}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads");
            BuiltCab built = buildCabinet(recipe);
            put32(built.bytes, built.fileRecords[2] + cab::kFileUoffFolderStart, c.badOffset);
            put32(built.bytes, built.fileRecords[2] + cab::kFileCbFile, 100000);
            TempDir dir;
            writeFile(dir.file("bad.cab"), built.bytes);
            const QString out = dir.file("out");
            QDir().mkpath(out);
            Listener listener;
            listener.root = out.toStdString();
            cab::forceCpuCount(threads);
            cab::CabinetWalk walk(listener);
            EXPECT_FALSE(walk.run(dir.file("bad.cab").toStdString()));
            cab::forceCpuCount(0);
            EXPECT_EQ(walk.failure().problem, cab::Problem::FolderEnds);
            EXPECT_EQ(listener.extracted, (std::vector<std::string>{"first.txt", "shown.txt"}));
            EXPECT_EQ(readFile(out + "/shown.txt"), recipe.files[1].data);
            EXPECT_EQ(listTree(out), QStringList({"first.txt", "shown.txt"}));
        }
    }
}

// A later part's record continued from the previous part that the previous part does not list is
// a file of its own: announced once, and written from the folder across both parts, or failing by
// its name where the parts do not hold its bytes. Writers leave such records two ways: b.txt,
// which begins in the second part, marked as continued (as every file of a folder begun earlier),
// or spans.bin, which runs on from the first, left out of the first part's records.
TEST(CabinetWalk, AContinuedRecordTheEarlierPartLeftOutIsExtracted) {
    const struct {
        const char* what;
        bool spansLeftOut;    // else b.txt is marked as continued
        std::uint32_t bSize;  // b.txt's size as its record says
        cab::Problem problem;
        std::vector<std::string> extracted;
    } cases[] = {
        {"marked continued, its bytes there",
         false,
         3000,
         cab::Problem::None,
         {"a.txt", "spans.bin", "b.txt"}},
        {"marked continued, past the folder", false, 3001, cab::Problem::FolderEnds, {"a.txt", "spans.bin"}},
        {"left out of the first part", true, 3000, cab::Problem::None, {"a.txt", "spans.bin", "b.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CabRecipe recipe;
        recipe.typeCompress = cab::kCompressMszip;
        recipe.blockSize = 8192;
        recipe.files = {{"a.txt", seededBytes(11, 9000, true)},
                        {"spans.bin", seededBytes(12, 40000, false)},
                        {"b.txt", seededBytes(13, 3000, true)}};
        if (c.spansLeftOut) recipe.files[1].leftOutOfPart = 0;
        std::vector<BuiltCab> parts = buildSet(recipe, {"one.cab", "two.cab"}, true);
        ASSERT_EQ(parts[0].fileRecords.size(), c.spansLeftOut ? 1u : 2u);
        ASSERT_EQ(parts[1].fileRecords.size(), 2u) << "the second part lists spans.bin and b.txt";
        const std::size_t bRecord = parts[1].fileRecords[1];
        if (!c.spansLeftOut) put16(parts[1].bytes, bRecord + cab::kFileIFolder, cab::kIFoldContinuedFromPrev);
        put32(parts[1].bytes, bRecord + cab::kFileCbFile, c.bSize);
        TempDir dir;
        writeFile(dir.file("one.cab"), parts[0].bytes);
        writeFile(dir.file("two.cab"), parts[1].bytes);
        const QString out = dir.file("out");
        QDir().mkpath(out);
        Listener listener;
        listener.root = out.toStdString();
        cab::CabinetWalk walk(listener);
        EXPECT_EQ(walk.run(dir.file("one.cab").toStdString()), c.problem == cab::Problem::None);
        EXPECT_EQ(walk.failure().problem, c.problem);
        EXPECT_EQ(listener.announced, std::vector<std::string>({"a.txt", "spans.bin", "b.txt"}));
        EXPECT_EQ(listener.extracted, c.extracted);
        if (c.problem != cab::Problem::None) {
            EXPECT_EQ(walk.failure().name, "b.txt");
        }
        for (const std::string& name : c.extracted) {
            const CabFile& f = *std::find_if(recipe.files.begin(), recipe.files.end(),
                                             [&](const CabFile& r) { return r.name == name; });
            EXPECT_EQ(readFile(out + "/" + QString::fromStdString(name)), f.data) << name;
        }
    }
}

}  // namespace brixamo::test
