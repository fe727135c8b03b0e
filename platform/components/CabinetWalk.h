// SPDX-License-Identifier: MIT
#pragma once
// The walk behind the iteration service: each file of a cabinet, and of the cabinets that follow it
// in a set while a folder runs on, reported to the callback and written where it says.
// Every callback runs on the calling thread, one file at a time in the cabinet's order, and a file
// is announced only once the one before it is complete under its name. The files are decoded ahead
// of the callbacks by an ExtractPipeline; a folder that runs on into the next cabinet is read on
// the calling thread, which alone may ask for that cabinet. A file's SPFILENOTIFY_FILEEXTRACTED
// follows once it is written.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cab/read/Cabinet.h"
#include "platform/cab/read/FolderStream.h"
#include "platform/components/ExtractPipeline.h"
#include "platform/components/SetupApi.h"

namespace brixamo {

class CabinetWalk {
  public:
    CabinetWalk(PSP_FILE_CALLBACK_A callback, std::uintptr_t context)
        : callback_(callback), context_(context) {}

    // True when every cabinet was walked to its end and every file answered FILEOP_DOIT was written.
    bool run(const char* cabinetPath);
    // Why run() returned false: the first failure met.
    const cab::Failure& failure() const { return failure_; }
    // What the callback said (through SetLastError) when it stopped the walk; 0 when nothing.
    std::uint32_t callbackError() const { return callbackError_; }
    const std::string& callbackErrorText() const { return callbackErrorText_; }

  private:
    // A folder as the walk sees it: its parts in one or more cabinets.
    struct Folder {
        cab::FolderParts parts;
        bool unreachable = false;  // it began in a cabinet before the first one given
        bool runsOn = false;       // it continues into the next cabinet: read on the calling thread
        std::unique_ptr<cab::FolderStream> stream;  // when it runs on: the calling thread's
    };

    bool walkAll(const char* cabinetPath);
    bool openFirst(const std::string& path);
    std::unique_ptr<cab::Cabinet> earliestPart(std::unique_ptr<cab::Cabinet> cabinet);
    bool beginsInMissingPart(const cab::Cabinet& cabinet, const std::string& name);
    bool openNext();
    bool adopt(std::unique_ptr<cab::Cabinet> cabinet);
    bool walkCabinet(std::size_t index);
    bool walkFile(std::size_t cabinetIndex, const cab::FileRecord& file, const std::string& name,
                  std::optional<ExtractPipeline::Id> ahead);
    bool extractHere(const ExtractJob& job, std::size_t folderId);
    bool notifyWritten(const ExtractJob& job);
    cab::FolderStream* streamFor(std::size_t folderId);
    std::uint32_t notify(std::uint32_t notification, const void* param1, std::uintptr_t param2);
    bool fail(cab::Failure failure);  // keeps the first; false
    bool fail(cab::Problem problem, std::string name = {}, int sysError = 0);

    PSP_FILE_CALLBACK_A callback_;
    std::uintptr_t context_;
    std::vector<std::unique_ptr<cab::Cabinet>> cabinets_;  // in set order, kept open for re-reads
    std::vector<std::vector<std::size_t>> folderIds_;      // per cabinet: its folders' index in folders_
    std::deque<Folder> folders_;                           // stable addresses: streams refer to the parts
    cab::Failure failure_;
    std::uint32_t callbackError_ = 0;
    std::string callbackErrorText_;
    std::uint16_t givenPart_ = 0;     // the number in its set of the cabinet the walk was given
    cab::FolderCache targetFolders_;  // where the files go
    // Last, so that its threads are gone before the cabinets, folders and folder cache they use.
    std::unique_ptr<ExtractPipeline> pipeline_;
};

}  // namespace brixamo
