// SPDX-License-Identifier: MIT
#pragma once
// A callback for the iteration service that records what it is told and writes each file below a
// root folder, creating the folders on the way as the engine's callbacks do.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/cab/common/Threads.h"
#include "platform/cab/read/ExtractPipeline.h"
#include "platform/components/SetupApi.h"

namespace brixamo::test {

struct WalkEvent {
    std::uint32_t notification = 0;
    QString name;  // the file's name, the target written, or the cabinet asked for
};

struct WalkRecorder {
    QString root;                        // FILEOP_DOIT writes root/NameInCabinet, or NameInCabinet when empty
    bool fillTarget = true;              // the recorder names the target when the field is empty
    std::uint32_t answer = FILEOP_DOIT;  // the answer to every SPFILENOTIFY_FILEINCABINET
    std::function<std::uint32_t(const FILE_IN_CABINET_INFO_A&)> decide;  // overrides answer
    std::function<void(char* newPath)> onNeedCabinet;                    // may fill Param2
    std::uint32_t needCabinetAnswer = NO_ERROR;
    std::vector<WalkEvent> events;
    std::vector<FILE_IN_CABINET_INFO_A> files;  // copies, NameInCabinet no longer valid

    QStringList names() const;  // the names of the files announced, in order
    std::int32_t walk(const QString& cabinet);
};

// The walks in its scope decode and write with this many threads; one means on the calling thread.
struct ForcedExtractThreads {
    explicit ForcedExtractThreads(unsigned threads) { cab::forceCpuCount(threads); }
    ~ForcedExtractThreads() { cab::forceCpuCount(0); }
    ForcedExtractThreads(const ForcedExtractThreads&) = delete;
    ForcedExtractThreads& operator=(const ForcedExtractThreads&) = delete;
};

std::uint32_t recorderCallback(std::uintptr_t context, std::uint32_t notification, std::uintptr_t param1,
                               std::uintptr_t param2);

}  // namespace brixamo::test
