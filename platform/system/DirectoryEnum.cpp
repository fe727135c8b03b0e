// SPDX-License-Identifier: MIT
#include "platform/system/DirectoryEnum.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "platform/cab/common/FolderAccess.h"
#include "platform/system/RaisedError.h"

namespace brixamo {

namespace {

enum class EntryKind { Skip, File, Folder };

[[noreturn]] void RaiseAccess(const std::string& folder, int error) {
    // A folder is entered without following a link: ELOOP is a link put in its place.
    const std::string why = error == ELOOP ? "it was replaced by a symbolic link, which is not followed"
                                           : std::error_code(error, std::generic_category()).message();
    throw RaisedError(kErrPathAccess, "Can't read folder " + folder + ": " + why);
}

// Classifies one entry, following links to files; a link to a folder is skipped, not entered. The
// type the listing gave settles a plain file or folder without asking the file system again.
EntryKind Classify(int dirFd, const char* name, unsigned char listedType, const std::string& folder) {
    if (listedType == DT_REG) return EntryKind::File;
    if (listedType == DT_DIR) return EntryKind::Folder;
    struct stat st {};
    if (fstatat(dirFd, name, &st, 0) != 0) {
        // Gone since it was listed, or a dangling or looping link: nothing to pack.
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return EntryKind::Skip;
        RaiseAccess(folder, errno);
    }
    if (S_ISREG(st.st_mode)) return EntryKind::File;
    if (!S_ISDIR(st.st_mode)) return EntryKind::Skip;
    struct stat own {};
    const bool isLink = fstatat(dirFd, name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
    return isLink ? EntryKind::Skip : EntryKind::Folder;
}

bool MatchesAll(std::string_view wildcard) {
    return wildcard == "*.*" || wildcard == "*";
}

}  // namespace

struct DirectoryEnum::State {
    std::string folder;
    std::string wildcard;
    bool matchAll = false;
    Kind kind = Kind::Files;
    DIR* dir = nullptr;
    bool listed = false;
    struct Entry {
        std::string name;
        unsigned char type;  // as the listing gave it, DT_UNKNOWN where the file system does not say
    };
    std::vector<Entry> entries;  // the matching names in byte order, once listed
    std::size_t nextEntry = 0;
    bool lastWasFolder = false;
};

DirectoryEnum::DirectoryEnum(std::string_view mask, Kind kind) : state_(std::make_unique<State>()) {
    const std::size_t slash = mask.rfind('/');
    state_->folder =
        slash == std::string_view::npos ? std::string(".") : std::string(mask.substr(0, slash + 1));
    const int folder = ::open(state_->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    start(slash == std::string_view::npos ? mask : mask.substr(slash + 1), kind, folder, errno);
}

DirectoryEnum::DirectoryEnum(int base, std::string_view below, std::string shown, std::string_view wildcard,
                             Kind kind)
    : state_(std::make_unique<State>()) {
    state_->folder = std::move(shown);
    const int folder = cab::openFolderBeneath(base, below, O_RDONLY);
    start(wildcard, kind, folder, errno);
}

void DirectoryEnum::start(std::string_view wildcard, Kind kind, int folder, int err) {
    state_->wildcard = std::string(wildcard);
    state_->matchAll = MatchesAll(wildcard);
    state_->kind = kind;
    if (folder < 0) {
        if (err != ENOENT && err != ENOTDIR) RaiseAccess(state_->folder, err);
        return;
    }
    state_->dir = fdopendir(folder);
    if (!state_->dir) {
        const int why = errno;
        ::close(folder);
        RaiseAccess(state_->folder, why);
    }
}

DirectoryEnum::~DirectoryEnum() {
    if (state_->dir) closedir(state_->dir);
}

// Reads the whole folder once and sorts its names by their bytes: the order the file system
// happens to keep would otherwise make the same tree give different cabinets.
void DirectoryEnum::list() {
    State& s = *state_;
    s.listed = true;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(s.dir);
        if (!entry) {
            if (errno != 0) RaiseAccess(s.folder, errno);
            break;
        }
        if (entry->d_name[0] == '.') continue;
        if (!s.matchAll && fnmatch(s.wildcard.c_str(), entry->d_name, 0) != 0) continue;
        s.entries.push_back({entry->d_name, entry->d_type});
    }
    // std::string compares as unsigned bytes, as memcmp.
    std::sort(s.entries.begin(), s.entries.end(),
              [](const State::Entry& a, const State::Entry& b) { return a.name < b.name; });
}

bool DirectoryEnum::next(std::string& name) {
    State& s = *state_;
    if (!s.dir) return false;
    if (!s.listed) list();
    while (s.nextEntry < s.entries.size()) {
        const State::Entry& entry = s.entries[s.nextEntry++];
        const EntryKind kind = Classify(dirfd(s.dir), entry.name.c_str(), entry.type, s.folder);
        if (kind == EntryKind::Skip) continue;
        if (kind == EntryKind::Folder && s.kind == Kind::Files) continue;
        name = entry.name;
        s.lastWasFolder = kind == EntryKind::Folder;
        return true;
    }
    return false;
}

bool DirectoryEnum::isFolder() const {
    return state_->lastWasFolder;
}

bool DirectoryEnum::Matches(std::string_view wildcard, std::string_view name) {
    return MatchesAll(wildcard) || fnmatch(std::string(wildcard).c_str(), std::string(name).c_str(), 0) == 0;
}

}  // namespace brixamo
