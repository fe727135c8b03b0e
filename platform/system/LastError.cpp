// SPDX-License-Identifier: MIT
#include "platform/system/LastError.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/system/Text.h"
#include "platform/system/modApi.h"

namespace brixamo {

namespace {

struct LastError {
    std::uint32_t code = 0;
    std::string description;
};

LastError& lastError() {
    thread_local LastError e;
    return e;
}

}  // namespace

std::uint32_t ErrorCodeOfErrno(int e, std::uint32_t otherwise) {
    switch (e) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EROFS:
            return ERROR_WRITE_PROTECT;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ELOOP:
            return ERROR_CANT_RESOLVE_FILENAME;
        default:
            return otherwise;
    }
}

std::string SystemErrorText(int e) {
    return std::error_code(e, std::generic_category()).message();
}

std::uint32_t GetLastError() {
    return lastError().code;
}

std::string GetLastErrorDescription() {
    return lastError().code == 0 ? std::string() : lastError().description;
}

void SetLastError(std::uint32_t code, std::string description) {
    lastError() = {code, std::move(description)};
}

void SetLastSystemError(int errnoValue, const std::string& what) {
    SetLastError(ErrorCodeOfErrno(errnoValue, ERROR_WRITE_FAULT), what + ": " + SystemErrorText(errnoValue));
}

void PrintLastErrorHeadless() {
    if (!IsHeadless() || GetLastError() == 0) return;
    // Names inside come from the cabinet: shown as echo lines show them, no control character and
    // no bidirectional control reaching the terminal as it is.
    const std::string line = DisplayText(GetLastErrorDescription());
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace brixamo
