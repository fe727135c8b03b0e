// SPDX-License-Identifier: MIT
#pragma once
// The folders of one extraction's targets, each made or entered once beneath its destination and
// then shared by every file written there. A cabinet's files come folder by folder: the listener's
// callback makes a file's folder (make) just before the file is written into it (open), and entering
// the destination and the folders below it again for each file costs more system calls than writing
// a small file. A folder held here stays the one that was entered, whatever is renamed or planted at
// its path later, and it was entered as FolderAccess.h enters folders below a destination: one
// O_NOFOLLOW level at a time, no link followed.
//
// Threads: the object is safe for several threads (the extraction's helpers open the folders of the
// files they write at their targets); its entries change with its mutex held. The cache is the run's:
// the walk that owns it makes it the one of its thread for the walk's length (OnThisThread), so that
// the callback it calls there, on that thread alone, makes folders into it.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cab/common/Fd.h"
#include "platform/cab/common/FolderAccess.h"

namespace brixamo::cab {

class FolderCache {
  public:
    // The folder relative (its components, "" for the destination itself) below destination, which
    // is opened as the user gave it; nullptr with errno on failure. Trailing "/"s name the same folder.
    std::shared_ptr<const Fd> open(std::string_view destination, std::string_view relative);
    // Makes every missing folder of relative below destination, as makeFoldersBeneath makes them,
    // from the destination as open() enters it, and keeps the folder reached for the files that go
    // there next. A folder held already, and not removed since, makes nothing and costs one fstat.
    // On failure, stoppedAt "" means the destination itself could not be entered.
    MadeFolders make(std::string_view destination, std::string_view relative);

    // Whether destination was entered here and is still in place: then so is every folder above it.
    bool holds(std::string_view destination);

    // The cache of the extraction running on this thread, or nullptr outside one.
    static FolderCache* ofThisThread();
    // Makes folders the cache of this thread while it lives.
    class OnThisThread {
      public:
        explicit OnThisThread(FolderCache& folders);
        ~OnThisThread();
        OnThisThread(const OnThisThread&) = delete;
        OnThisThread& operator=(const OnThisThread&) = delete;

      private:
        FolderCache* before_;
    };

  private:
    struct Entry {
        std::string destination;  // without trailing "/"
        std::string relative;     // without trailing "/"
        std::shared_ptr<const Fd> folder;
    };
    static constexpr std::size_t kEntries = 32;  // folders kept open; the one used longest ago goes first

    std::shared_ptr<const Fd> find(std::string_view destination, std::string_view relative);
    void keep(std::string_view destination, std::string_view relative, std::shared_ptr<const Fd> folder);

    std::mutex mutex_;
    std::vector<Entry> entries_;  // the most recently used last
};

}  // namespace brixamo::cab
