// SPDX-License-Identifier: MIT
// Cabinet sets: a folder that runs from one cabinet into the next is read as one stream, each
// part found beside the first (in any case) or where the callback says.

#include <gtest/gtest.h>

#include <QDir>
#include <cstring>

#include "WalkRecorder.h"
#include "platform/cab/CabBuilder.h"
#include "platform/cab/common/Format.h"
#include "platform/system/LastError.h"
#include "support/Support.h"

namespace brixamo::test {

namespace {

// The header names of the parts; the files on disk carry them in lower case.
const std::vector<std::string> kHeaderNames = {"Part-1.CAB", "Part-2.CAB", "Part-3.CAB"};

CabRecipe setRecipe(std::uint16_t typeCompress) {
    CabRecipe recipe;
    recipe.typeCompress = typeCompress;
    recipe.blockSize = 8192;
    recipe.files = {
        {"first.txt", seededBytes(40, 9000, true)},
        {"spans.bin", seededBytes(41, 60000, false)},  // runs through all three parts
        {"middle.txt", seededBytes(42, 3000, true)},
        {"last.bin", seededBytes(43, 9000, false)},
    };
    return recipe;
}

struct SetOnDisk {
    TempDir dir;
    std::vector<BuiltCab> parts;
    QString part(std::size_t i) const { return dir.file(QString::fromStdString(kHeaderNames[i]).toLower()); }
};

void writeSet(SetOnDisk& set, const CabRecipe& recipe, bool split) {
    set.parts = buildSet(recipe, kHeaderNames, split);
    for (std::size_t i = 0; i < set.parts.size(); ++i) writeFile(set.part(i), set.parts[i].bytes);
}

QStringList needed(const WalkRecorder& r) {
    QStringList out;
    for (const WalkEvent& e : r.events) {
        if (e.notification == SPFILENOTIFY_NEEDNEWCABINET) out << e.name;
    }
    return out;
}

}  // namespace

TEST(SetupApiSet, AFolderRunsOnAcrossThePartsOfASet) {
    for (const std::uint16_t method : {cab::kCompressNone, cab::kCompressMszip}) {
        for (const bool split : {false, true}) {
            SCOPED_TRACE(testing::Message() << "method " << method << " split " << split);
            const CabRecipe recipe = setRecipe(method);
            SetOnDisk set;
            writeSet(set, recipe, split);
            WalkRecorder r;
            r.root = set.dir.file("out");
            QDir().mkpath(r.root);
            ASSERT_NE(r.walk(set.part(0)), 0);
            // Each file once, even where several parts list it; each part asked for by its header name.
            EXPECT_EQ(r.names(), QStringList({"first.txt", "spans.bin", "middle.txt", "last.bin"}));
            EXPECT_EQ(needed(r), QStringList({"Part-2.CAB", "Part-3.CAB"}));
            for (const CabFile& f : recipe.files) {
                EXPECT_EQ(readFile(r.root + "/" + QString::fromStdString(f.name)), f.data) << f.name;
            }
        }
    }
}

// A walk given a later part starts from the earliest part beside it, so that no file that begins
// before is passed over. Where that part is missing, the files of the folder that began there are
// still announced, and wanting one fails the walk, naming the part; the probe's skips do not.
TEST(SetupApiSet, AWalkGivenALaterPartStartsFromTheFirst) {
    const CabRecipe recipe = setRecipe(cab::kCompressMszip);
    SetOnDisk set;
    writeSet(set, recipe, true);
    for (const std::size_t given : {std::size_t{1}, std::size_t{2}}) {
        SCOPED_TRACE(given);
        WalkRecorder r;
        r.root = set.dir.file("out" + QString::number(given));
        QDir().mkpath(r.root);
        ASSERT_NE(r.walk(set.part(given)), 0);
        EXPECT_EQ(r.names(), QStringList({"first.txt", "spans.bin", "middle.txt", "last.bin"}));
        for (const CabFile& f : recipe.files)
            EXPECT_EQ(readFile(r.root + "/" + QString::fromStdString(f.name)), f.data) << f.name;
    }

    QFile::remove(set.part(0));
    WalkRecorder skipping;
    skipping.answer = FILEOP_SKIP;
    EXPECT_NE(skipping.walk(set.part(1)), 0);
    EXPECT_FALSE(skipping.names().isEmpty());

    WalkRecorder r;
    r.root = set.dir.file("missing");
    QDir().mkpath(r.root);
    EXPECT_EQ(r.walk(set.part(1)), 0);
    EXPECT_FALSE(r.names().isEmpty());
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetLastErrorDescription(),
              r.names().front().toStdString() + " begins in Part-1.CAB, not found");
    EXPECT_TRUE(listTree(r.root).isEmpty());
}

TEST(SetupApiSet, APartMissingOrForeignFailsTheWalk) {
    struct Case {
        const char* what;
        std::function<void(SetOnDisk&)> damage;
    } const cases[] = {
        {"last part missing", [](SetOnDisk& s) { QFile::remove(s.part(2)); }},
        {"second part of another set",
         [](SetOnDisk& s) {
             QByteArray b = s.parts[1].bytes;
             put16(b, cab::kHdrSetId, 0x4321);
             writeFile(s.part(1), b);
         }},
        {"second part numbered wrong",
         [](SetOnDisk& s) {
             QByteArray b = s.parts[1].bytes;
             put16(b, cab::kHdrICabinet, 2);
             writeFile(s.part(1), b);
         }},
        {"second part no cabinet",
         [](SetOnDisk& s) { writeFile(s.part(1), "not a cabinet at all, just text"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetOnDisk set;
        writeSet(set, setRecipe(cab::kCompressMszip), true);
        c.damage(set);
        WalkRecorder r;
        r.root = set.dir.file("out");
        QDir().mkpath(r.root);
        EXPECT_EQ(r.walk(set.part(0)), 0);
        EXPECT_FALSE(QFile::exists(r.root + "/spans.bin"));  // never a part of a file
        EXPECT_TRUE(listTree(r.root).filter(".brixamo-").isEmpty());
    }
}

TEST(SetupApiSet, TheCallbackCanPointToAnotherFolderOrRefuse) {
    SetOnDisk set;
    const CabRecipe recipe = setRecipe(cab::kCompressMszip);
    writeSet(set, recipe, true);
    const QString elsewhere = set.dir.file("elsewhere");
    QDir().mkpath(elsewhere);
    for (std::size_t i = 1; i < 3; ++i) {
        QFile::rename(set.part(i), elsewhere + "/" + QString::fromStdString(kHeaderNames[i]));
    }
    WalkRecorder r;
    r.root = set.dir.file("out");
    QDir().mkpath(r.root);
    EXPECT_EQ(r.walk(set.part(0)), 0);  // not beside the first part any more

    WalkRecorder told;
    told.root = r.root;
    told.onNeedCabinet = [&elsewhere](char* newPath) {
        std::strcpy(newPath, elsewhere.toLocal8Bit().constData());
    };
    ASSERT_NE(told.walk(set.part(0)), 0);
    EXPECT_EQ(readFile(r.root + "/spans.bin"), recipe.files[1].data);

    WalkRecorder refusing = told;
    refusing.events.clear();
    refusing.needCabinetAnswer = 1;  // any error code stops the walk
    EXPECT_EQ(refusing.walk(set.part(0)), 0);
    EXPECT_EQ(needed(refusing), QStringList({"Part-2.CAB"}));
}

}  // namespace brixamo::test
