// SPDX-License-Identifier: MIT
// File-system queries and folder creation, through the platform's file services.
#include "util/modApiSystem.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/cab/common/FolderAccess.h"
#include "platform/cab/common/FolderCache.h"
#include "platform/cab/common/InputFile.h"
#include "platform/system/FailureCause.h"
#include "platform/system/modApi.h"
#include "util/modApiUtils.h"

namespace brixamo {

bool FileExists(const std::string& path) {
    // Both questions are asked, in this order, whatever the first answer.
    const bool exists = PathFileExistsA(path.c_str()) != 0;
    const bool folder = PathIsDirectoryA(path.c_str()) != 0;
    return exists && !folder;
}

bool FolderExists(const std::string& path) {
    return PathIsDirectoryA(path.c_str()) != 0;
}

PathKind KindOfPath(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return PathKind::Nothing;
    return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::File;
}

namespace {

// within ending in exactly one "/" ("/" for the root): the paths that begin with it lie below within.
std::string PrefixBelow(std::string_view within) {
    std::string base(within);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return !base.empty() && base.back() == '/' ? base : base + '/';
}

// The path's elements between its "/"s, empty ones kept; none for an empty path.
std::vector<std::string> SplitPath(std::string_view path) {
    std::vector<std::string> elements;
    if (path.empty()) return elements;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        elements.emplace_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) return elements;
        start = slash + 1;
    }
}

// Why the folder level could not be entered or made: a link that is not followed says so; any
// other failure gives the system's words.
FailureCause FolderFailure(int error, const std::string& level) {
    if (error == ELOOP)
        return {ERROR_CANT_RESOLVE_FILENAME, level + " is a symbolic link, and nothing is made through one"};
    return SystemFailure(error, "can't create folder " + level);
}

// What the folder service said when it could not make the level.
FailureCause CreateFailure(const std::string& level) {
    const int e = errno;
    return SystemFailure(e, "can't create folder " + level);
}

// Gives the cause to the caller that asked for it; false, for the failure to return.
bool Failed(FailureCause* why, FailureCause cause) {
    if (why) *why = std::move(cause);
    return false;
}

// Makes the levels of below (a path relative to within) through the file layer, which enters each
// level without following a link and makes a missing one beside the level it entered last; the
// guarded folder itself is made too when it is missing and mayMakeBase. An extraction running on
// this thread keeps the folder reached, which its file is then written into, and a folder it made
// or entered before costs nothing. made receives each folder created, as prefix (within and its
// "/") + its path below.
bool MakeBeneath(const std::string& prefix, const std::string& base, bool mayMakeBase, std::string_view below,
                 std::vector<std::string>* made, FailureCause* why) {
    cab::FolderCache once;  // with no extraction running here, this call's alone
    cab::FolderCache* folders = cab::FolderCache::ofThisThread();
    if (!folders) folders = &once;
    const std::string relative(below);
    cab::MadeFolders result = folders->make(base, relative);
    // The guarded folder may be a link the user made, but not one another user planted in a shared
    // folder: that one is refused, and mkdir then fails on it. It is made only when it is missing or
    // no folder (making it then says why); a link refused or a shortage of descriptors is the cause
    // to report, not what mkdir would say after it.
    const bool atBase = !result.folder && result.stoppedAt.empty();
    if (atBase && mayMakeBase && (result.error == ENOENT || result.error == ENOTDIR)) {
        const SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, 0};
        if (!CreateDirectoryA(base.c_str(), &attributes)) return Failed(why, CreateFailure(base));
        if (made) made->push_back(base);
        result = folders->make(base, relative);
    }
    if (made) {
        for (const std::string& level : result.made) made->push_back(prefix + level);
    }
    if (result.folder) return true;
    return Failed(why,
                  FolderFailure(result.error, result.stoppedAt.empty() ? base : prefix + result.stoppedAt));
}

}  // namespace

bool MakePath(std::string_view path, std::string_view within, std::vector<std::string>* made,
              FailureCause* why) {
    // Empty elements stay: "/a/b/" is "", "a", "b", "" and tries /a, /a/b, then /a/b/ again.
    const std::vector<std::string> elements = SplitPath(path);
    const std::int32_t last = ArrayUBound(elements);
    if (last < 0) return false;
    // The deepest level is the whole path. When it is a folder, so is every level above it (the
    // system resolved each one to reach it), and the walk below would only find them all there:
    // one test instead of one a level, for the many files that go into a folder already made.
    // Below `within` that test would follow links, so the levels there are made by descriptor.
    const std::string prefix = PrefixBelow(within);
    const std::string base = prefix.size() > 1 ? prefix.substr(0, prefix.size() - 1) : prefix;
    const bool guarded = !within.empty() && path.starts_with(prefix);
    if (!guarded && last > 0 && FolderExists(std::string(path))) return true;
    // An extraction running here that holds the guarded folder already has every level above it:
    // only the levels below are made, from the folder it holds.
    cab::FolderCache* run = cab::FolderCache::ofThisThread();
    if (guarded && last > 0 && run && run->holds(base))
        return MakeBeneath(prefix, base, false, path.substr(prefix.size()), made, why);
    std::string running = elements.front();  // the root or first relative element: never tested
    const SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, 0};
    for (std::int32_t i = 1; i <= last; ++i) {
        running += '/' + elements[static_cast<std::size_t>(i)];
        if (guarded && running.size() >= base.size()) {
            // The guarded folder is made only when it is a level of its own, not the untested
            // first element.
            return MakeBeneath(prefix, base, running.size() == base.size(), path.substr(prefix.size()), made,
                               why);
        }
        if (FolderExists(running)) continue;
        if (!CreateDirectoryA(running.c_str(), &attributes)) return Failed(why, CreateFailure(running));
        if (made) made->push_back(running);
    }
    return true;
}

bool RemoveFolder(std::string_view path, std::string_view within) {
    const std::string prefix = PrefixBelow(within);
    if (within.empty() || !path.starts_with(prefix) || path.size() == prefix.size())
        return RemoveDirectoryA(std::string(path).c_str()) != 0;
    const cab::Fd folder(cab::openDestination(prefix));
    return folder.valid() && cab::removeFolderBeneath(folder.get(), std::string(path.substr(prefix.size())));
}

bool HasCabinetHeader(const std::string& path) {
    return cab::startsWithCabinetHeader(path);
}

std::string OSVersion() {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    if (!GetVersionExA(&info)) return {};
    return std::to_string(info.dwMajorVersion) + '.' + std::to_string(info.dwMinorVersion);
}

}  // namespace brixamo
