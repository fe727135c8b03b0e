// SPDX-License-Identifier: MIT
// A failed allocation in any stage of reading or writing is reported as out of memory, with its own
// number and words, and leaves nothing half done: never as a file that could not be read or written.

#include <gtest/gtest.h>

#include <QDir>
#include <set>

#include "WalkRecorder.h"
#include "platform/cab/CabBuilder.h"
#include "platform/cab/common/Format.h"
#include "platform/components/Automation.h"
#include "platform/components/MakeCab.h"
#include "platform/components/SetupApi.h"
#include "platform/system/LastError.h"
#include "platform/system/RaisedError.h"
#include "support/FailingAllocation.h"
#include "support/Support.h"

namespace brixamo::test {

namespace {

using cab::ThreadRole;

// Which allocation of a stage fails: the first, and some met further into the work.
constexpr std::uint64_t kNth[] = {1, 4, 32, 400};

// Several MSZIP folders, enough data for the workers to start, one file written behind its decoding.
QByteArray cabinetForThreads(std::set<QString>& names) {
    CabRecipe recipe;
    recipe.typeCompress = cab::kCompressMszip;
    recipe.folders = 4;
    for (std::uint32_t i = 0; i < 80; ++i) {
        const std::string name = QString::asprintf("d%u\\f%u.bin", i % 3, i).toStdString();
        recipe.files.push_back(
            {name, seededBytes(i, 6000 + i * 97, true), static_cast<std::uint16_t>(i / 20)});
    }
    recipe.files.push_back({"big.bin", seededBytes(99, 1500000, true), 3});
    for (const CabFile& f : recipe.files) names.insert(QString::fromStdString(f.name).replace('\\', '/'));
    return buildCabinet(recipe).bytes;
}

TEST(OutOfMemory, ReadingInAnyStageFailsAsOutOfMemoryOrSucceedsWhole) {
    TempDir dir;
    std::set<QString> names;
    writeFile(dir.file("in.cab"), cabinetForThreads(names));
    const QByteArray cabinet = dir.file("in.cab").toLocal8Bit();
    const ForcedExtractThreads forced(4);
    for (const ThreadRole role : {ThreadRole::Caller, ThreadRole::Decoder, ThreadRole::FileWriter}) {
        bool failedOnce = false;
        for (const std::uint64_t nth : kNth) {
            SCOPED_TRACE("role " + std::to_string(static_cast<int>(role)) + ", allocation " +
                         std::to_string(nth));
            const QString out = dir.file("out");
            QDir(out).removeRecursively();
            QDir().mkpath(out);
            WalkRecorder r;
            r.root = out;
            std::int32_t result = 0;
            bool fired = false;
            {
                const FailingAllocation failing(role, nth);
                result = SetupIterateCabinetA(cabinet.constData(), 0, &recorderCallback,
                                              reinterpret_cast<std::uintptr_t>(&r));
                fired = failing.fired();
            }
            const QStringList tree = listTree(out);
            if (result == 0) {
                failedOnce = true;
                EXPECT_TRUE(fired);
                EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
                EXPECT_EQ(GetLastErrorDescription(), "out of memory");
            } else {
                EXPECT_EQ(tree.size(), static_cast<qsizetype>(names.size()));
            }
            // Whatever came of it, each file on disk is one the walk reported written, whole.
            QStringList written;
            for (const WalkEvent& e : r.events) {
                if (e.notification == SPFILENOTIFY_FILEEXTRACTED)
                    written << QDir(out).relativeFilePath(e.name);
            }
            for (const QString& file : tree) {
                if (QFileInfo(out + "/" + file).isDir()) continue;
                EXPECT_TRUE(written.contains(file))
                    << file.toStdString() << " is on disk but was not reported";
            }
        }
        // The calling thread cannot hand its failure to anyone: it fails the walk.
        if (role == ThreadRole::Caller) {
            EXPECT_TRUE(failedOnce);
        }
    }
}

TEST(OutOfMemory, WritingInAnyStageRaisesTheObjectsOutOfMemoryError) {
    TempDir dir;
    QStringList files;
    for (int i = 0; i < 12; ++i) {
        files << QString("f%1.bin").arg(i);
        writeFile(dir.file(files.back()), seededBytes(static_cast<std::uint32_t>(i), 200000, i % 2 == 0));
    }
    const QString target = dir.file("out.cab");
    // The calls' arguments, made before any allocation is made to fail: only the object's own may.
    const VariantList create{target.toStdString(), false, false, false};
    std::vector<VariantList> adds;
    for (const QString& f : files) adds.push_back({dir.file(f).toStdString(), f.toStdString()});
    for (const ThreadRole role :
         {ThreadRole::Caller, ThreadRole::PackReader, ThreadRole::Compressor, ThreadRole::CabinetWriter}) {
        bool failedOnce = false;
        for (const std::uint64_t nth : kNth) {
            SCOPED_TRACE("role " + std::to_string(static_cast<int>(role)) + ", allocation " +
                         std::to_string(nth));
            writeFile(target, "earlier");
            const ObjectRef maker = CreateMakeCab(cab::WriterLimits{}, 4);
            bool raised = false;
            {
                const FailingAllocation failing(role, nth);
                try {
                    maker->Invoke("CreateCab", create);
                    for (const VariantList& add : adds) maker->Invoke("AddFile", add);
                    maker->Invoke("CloseCab", {});
                } catch (const RaisedError& e) {
                    raised = true;
                    EXPECT_TRUE(failing.fired());
                    EXPECT_EQ(e.number(), kMakeCabErrOutOfMemory) << e.what();
                    EXPECT_TRUE(QString::fromStdString(e.description())
                                    .contains("out of memory", Qt::CaseInsensitive))
                        << e.what();
                    EXPECT_EQ(GetLastError(), static_cast<std::uint32_t>(kMakeCabErrOutOfMemory));
                }
            }
            failedOnce = failedOnce || raised;
            // A failed cabinet leaves the earlier file as it was; a whole one replaces it.
            if (raised) {
                EXPECT_EQ(readFile(target), QByteArray("earlier"));
            } else {
                EXPECT_NE(readFile(target), QByteArray("earlier"));
            }
        }
        // Every stage allocates as it starts: its first allocation failing fails the cabinet.
        EXPECT_TRUE(failedOnce);
    }
}

}  // namespace

}  // namespace brixamo::test
