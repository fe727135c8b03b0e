// SPDX-License-Identifier: MIT
// File-system queries and folder creation, through the platform's file services.
#include "util/modApiSystem.h"

#include <cerrno>

#include "platform/cab/common/FolderAccess.h"
#include "platform/cab/common/InputFile.h"
#include "platform/system/LastError.h"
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
void SetFolderFailure(int error, const std::string& level) {
    if (error == ELOOP) {
        SetLastError(ERROR_CANT_RESOLVE_FILENAME,
                     level + " is a symbolic link, and nothing is made through one");
    } else {
        SetLastSystemError(error, "can't create folder " + level);
    }
}

// Makes the levels of below (a path relative to the open folder within) through the file layer,
// which enters each level without following a link and makes a missing one beside the level it
// entered last. made receives each folder created, as prefix (within and its "/") + its path below.
bool MakeBeneath(const std::string& prefix, int folder, std::string_view below,
                 std::vector<std::string>* made) {
    const cab::MadeFolders result = cab::makeFoldersBeneath(folder, std::string(below));
    if (made) {
        for (const std::string& level : result.made) made->push_back(prefix + level);
    }
    if (result.folder.valid()) return true;
    SetFolderFailure(result.error, prefix + result.stoppedAt);
    return false;
}

}  // namespace

bool MakePath(std::string_view path, std::string_view within, std::vector<std::string>* made) {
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
    std::string running = elements.front();  // the root or first relative element: never tested
    const SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, 0};
    for (std::int32_t i = 1; i <= last; ++i) {
        running += '/' + elements[static_cast<std::size_t>(i)];
        if (guarded && running.size() >= base.size()) {
            // The guarded folder may be a link the user made, but not one another user planted in
            // a shared folder: that one is refused here, and mkdir then fails on it. It is made
            // here only when it is a level of its own, not the untested first element, and only
            // when it is missing or no folder (making it then says why); a link refused or a
            // shortage of descriptors is the cause to report, not what mkdir would say after it.
            cab::Fd folder(cab::openDestination(base));
            const bool makeable = errno == ENOENT || errno == ENOTDIR;
            if (!folder.valid() && makeable && running.size() == base.size()) {
                if (!CreateDirectoryA(base.c_str(), &attributes)) return false;
                if (made) made->push_back(base);
                folder = cab::Fd(cab::openDestination(base));
            }
            if (!folder.valid()) {
                SetFolderFailure(errno, base);
                return false;
            }
            return MakeBeneath(prefix, folder.get(), path.substr(prefix.size()), made);
        }
        if (FolderExists(running)) continue;
        if (!CreateDirectoryA(running.c_str(), &attributes)) return false;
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
