// SPDX-License-Identifier: MIT
#pragma once
// The extraction of a cabinet: each of its files, and of the cabinets that follow it in a set while
// a folder runs on, reported to a listener and written where it says.
// Every listener call runs on the calling thread, one file at a time in the cabinet's order, and a
// file is announced only once the one before it is complete under its name. The files are decoded
// ahead of the announcements by an ExtractPipeline; a folder that runs on into the next cabinet is
// read on the calling thread, which alone may ask for that cabinet. A file's fileExtracted()
// follows once it is written.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/cab/read/Cabinet.h"
#include "platform/cab/read/ExtractListener.h"
#include "platform/cab/read/ExtractPipeline.h"
#include "platform/cab/read/FolderStream.h"

namespace brixamo::cab {

class CabinetWalk {
  public:
    explicit CabinetWalk(cab::ExtractListener& listener) : listener_(listener) {}

    // True when every cabinet was walked to its end and every file the listener chose to write was
    // written.
    bool run(const std::string& cabinetPath);
    // Why run() returned false: the first failure met.
    const cab::Failure& failure() const { return failure_; }

  private:
    // A file as a record lists it: where it lies in its folder, its size and its stored name.
    using ListedFile = std::tuple<std::uint32_t, std::uint32_t, std::string>;

    // A folder as the walk sees it: its parts in one or more cabinets.
    struct Folder {
        cab::FolderParts parts;
        // Set when it began in a part the walk cannot read: why, without the file's name.
        cab::Failure unreachable;
        bool runsOn = false;  // it continues into the next cabinet: read on the calling thread
        std::unique_ptr<cab::FolderStream> stream;  // when it runs on: the calling thread's
        // The files its records list in the cabinets walked so far, when it runs on: a record of
        // the next part that continues one of them was announced already.
        std::set<ListedFile> listed;
    };

    static ListedFile listingOf(const cab::FileRecord& file);
    bool walkAll(const std::string& cabinetPath);
    bool openFirst(const std::string& path);
    std::unique_ptr<cab::Cabinet> earliestPart(std::unique_ptr<cab::Cabinet> cabinet);
    bool beginsInMissingPart(const cab::Failure& why, const std::string& name);
    bool rejectNext(const std::string& path, cab::Rejection rejection, std::uint16_t expected,
                    std::uint16_t found);
    static bool nextPartContinues(const cab::Cabinet& cabinet);
    bool openNext();
    bool adopt(std::unique_ptr<cab::Cabinet> cabinet);
    bool walkCabinet(std::size_t index);
    bool walkFile(std::size_t cabinetIndex, const cab::FileRecord& file, const std::string& name,
                  std::optional<ExtractPipeline::Id> ahead);
    bool extractHere(const ExtractJob& job, std::size_t folderId);
    bool notifyWritten(const ExtractJob& job);
    cab::FolderStream* streamFor(std::size_t folderId);
    bool fail(cab::Failure failure);  // keeps the first; false
    bool fail(cab::Problem problem, std::string name = {}, int sysError = 0);

    cab::ExtractListener& listener_;
    std::vector<std::unique_ptr<cab::Cabinet>> cabinets_;  // in set order, kept open for re-reads
    std::vector<std::vector<std::size_t>> folderIds_;      // per cabinet: its folders' index in folders_
    std::vector<bool> runsOn_;    // per cabinet: its last folder runs on into the next part
    std::deque<Folder> folders_;  // stable addresses: streams refer to the parts
    cab::Failure failure_;
    std::uint16_t givenPart_ = 0;     // the number in its set of the cabinet the walk was given
    cab::Failure beforeFirst_;        // why the part before the first one walked is not there
    cab::FolderCache targetFolders_;  // where the files go
    // Last, so that its threads are gone before the cabinets, folders and folder cache they use.
    std::unique_ptr<ExtractPipeline> pipeline_;
};

}  // namespace brixamo::cab
