// SPDX-License-Identifier: MIT
#include "platform/system/FailureCause.h"

#include <cerrno>
#include <system_error>

namespace brixamo {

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

FailureCause SystemFailure(int errnoValue, const std::string& what) {
    return {ErrorCodeOfErrno(errnoValue, ERROR_WRITE_FAULT), what + ": " + SystemErrorText(errnoValue)};
}

}  // namespace brixamo
