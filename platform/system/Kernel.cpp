// SPDX-License-Identifier: MIT
// Files, folders and the version, over POSIX.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/system/LastError.h"
#include "platform/system/modApi.h"

namespace brixamo {
namespace {

// The services emulated here are those of the 5.1 family; the engine's start-up checks for it.
constexpr std::uint32_t kProvidedMajor = 5;
constexpr std::uint32_t kProvidedMinor = 1;

VersionQuery& versionQuery() {
    static VersionQuery query;
    return query;
}

}  // namespace

std::int32_t PathFileExistsA(const char* path) {
    struct stat st {};
    return path && *path && ::stat(path, &st) == 0;
}

std::int32_t PathIsDirectoryA(const char* path) {
    struct stat st {};
    return path && *path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::int32_t CreateDirectoryA(const char* path, const SECURITY_ATTRIBUTES*) {
    if (!path || !*path) return 0;
    // The process's umask narrows the default mode, as the default security of a new folder would.
    if (::mkdir(path, 0777) == 0) return 1;
    const int e = errno;
    SetLastSystemError(e, std::string("can't create folder ") + path);
    errno = e;  // a caller that keeps its own cause reads the system's error as mkdir left it
    return 0;
}

std::int32_t RemoveDirectoryA(const char* path) {
    return path && *path && ::rmdir(path) == 0;
}

std::int32_t GetVersionExA(OSVERSIONINFOA* info) {
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) return 0;
    if (versionQuery()) return versionQuery()(info);
    info->dwMajorVersion = kProvidedMajor;
    info->dwMinorVersion = kProvidedMinor;
    info->dwBuildNumber = 2600;
    info->dwPlatformId = 2;
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    return 1;
}

void SetVersionQuery(VersionQuery query) {
    versionQuery() = std::move(query);
}

}  // namespace brixamo
