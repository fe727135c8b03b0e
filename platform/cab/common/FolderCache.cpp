// SPDX-License-Identifier: MIT
#include "platform/cab/common/FolderCache.h"

#include <sys/stat.h>

#include <cerrno>
#include <iterator>

#include "platform/cab/common/Temporaries.h"

namespace brixamo::cab {

namespace {

thread_local FolderCache* runningHere = nullptr;

// path without its trailing "/"s ("/" stays), so that "dest/" and "dest" are one key.
std::string_view keyOf(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// The folder relative below destination, which is opened as the user gave it; a folder this run
// enters for the first time is cleared of what killed runs left there.
std::shared_ptr<const Fd> enterFolder(std::string_view destination, std::string_view relative) {
    Fd root(openDestination(destination.empty() ? std::string(".") : std::string(destination)));
    if (!root.valid()) return nullptr;
    Fd folder = relative.empty() ? std::move(root) : Fd(openFolderBeneath(root.get(), relative));
    if (!folder.valid()) return nullptr;
    removeDeadTemporaries(folder.get());
    return std::make_shared<const Fd>(std::move(folder));
}

// A folder removed since it was entered has no link left: nothing can be made in it any more.
bool stillThere(const Fd& folder) {
    struct stat st {};
    return ::fstat(folder.get(), &st) == 0 && st.st_nlink > 0;
}

}  // namespace

std::shared_ptr<const Fd> FolderCache::find(std::string_view destination, std::string_view relative) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->relative != relative || it->destination != destination) continue;
        std::shared_ptr<const Fd> folder = it->folder;
        if (it != entries_.rbegin()) {
            Entry entry = std::move(*it);
            entries_.erase(std::next(it).base());
            entries_.push_back(std::move(entry));
        }
        return folder;
    }
    return nullptr;
}

void FolderCache::keep(std::string_view destination, std::string_view relative,
                       std::shared_ptr<const Fd> folder) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->relative == relative && it->destination == destination) {
            entries_.erase(it);
            break;
        }
    }
    if (entries_.size() >= kEntries) entries_.erase(entries_.begin());
    entries_.push_back({std::string(destination), std::string(relative), std::move(folder)});
}

std::shared_ptr<const Fd> FolderCache::open(std::string_view destination, std::string_view relative) {
    destination = keyOf(destination);
    relative = keyOf(relative);
    if (std::shared_ptr<const Fd> folder = find(destination, relative)) return folder;
    // Entered outside the lock: other threads go on with the folders they have.
    std::shared_ptr<const Fd> folder = enterFolder(destination, relative);
    if (folder) keep(destination, relative, folder);
    return folder;
}

MadeFolders FolderCache::make(std::string_view destination, std::string_view relative) {
    destination = keyOf(destination);
    relative = keyOf(relative);
    MadeFolders result;
    if (std::shared_ptr<const Fd> held = find(destination, relative); held && stillThere(*held)) {
        result.folder = std::move(held);
        return result;
    }
    std::shared_ptr<const Fd> root = find(destination, {});
    if (!root || !stillThere(*root)) {
        root = enterFolder(destination, {});
        if (!root) {
            result.error = errno;
            return result;
        }
        keep(destination, {}, root);
    }
    if (relative.empty()) {
        result.folder = std::move(root);
        return result;
    }
    result = makeFoldersBeneath(root->get(), relative);
    if (!result.folder) return result;
    // A folder made just now holds nothing a killed run left.
    const bool madeNow = !result.made.empty() && result.made.back().size() == relative.size();
    if (!madeNow) removeDeadTemporaries(result.folder->get());
    keep(destination, relative, result.folder);
    return result;
}

bool FolderCache::holds(std::string_view destination) {
    const std::shared_ptr<const Fd> root = find(keyOf(destination), {});
    return root && stillThere(*root);
}

FolderCache* FolderCache::ofThisThread() {
    return runningHere;
}

FolderCache::OnThisThread::OnThisThread(FolderCache& folders) : before_(runningHere) {
    runningHere = &folders;
}

FolderCache::OnThisThread::~OnThisThread() {
    runningHere = before_;
}

}  // namespace brixamo::cab
