#pragma once
// The walk behind the iteration service: each file of a cabinet, and of the cabinets that follow it
// in a set while a folder runs on, reported to the callback and written where it says.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/SetupApi.h"
#include "platform/cab/FolderStream.h"
#include "platform/cab/Cabinet.h"

namespace brixamo {

class CabinetWalk {
  public:
    CabinetWalk(PSP_FILE_CALLBACK_A callback, std::uintptr_t context)
        : callback_(callback), context_(context) {}

    // True when every cabinet was walked to its end and every file answered FILEOP_DOIT was written.
    bool run(const char* cabinetPath);
    // Why run() returned false: the first failure met.
    const cab::Failure& failure() const { return failure_; }

  private:
    // A folder as the walk sees it: its parts in one or more cabinets.
    struct Folder {
        cab::FolderParts parts;
        bool unreachable = false;  // it began in a cabinet before the first one given
    };

    bool openFirst(const std::string& path);
    bool openNext();
    bool adopt(std::unique_ptr<cab::Cabinet> cabinet);
    bool walkCabinet(std::size_t index);
    bool walkFile(std::size_t cabinetIndex, const cab::FileRecord& file);
    bool extract(const cab::FileRecord& file, std::size_t folderId, const std::string& target,
                 const std::string& name);
    cab::FolderStream& streamFor(std::size_t folderId);
    std::uint32_t notify(std::uint32_t notification, const void* param1, std::uintptr_t param2);
    bool fail(cab::Failure failure);  // keeps the first; false
    bool fail(cab::Problem problem, std::string name = {}, int sysError = 0);

    PSP_FILE_CALLBACK_A callback_;
    std::uintptr_t context_;
    std::vector<std::unique_ptr<cab::Cabinet>> cabinets_;  // in set order, kept open for re-reads
    std::vector<std::vector<std::size_t>> folderIds_;      // per cabinet: its folders' index in folders_
    std::deque<Folder> folders_;                           // stable addresses: streams refer to the parts
    std::unique_ptr<cab::FolderStream> stream_;
    std::size_t streamFolder_ = 0;
    cab::Failure failure_;
};

}  // namespace brixamo
