// SPDX-License-Identifier: MIT
#include "platform/system/LastError.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/cab/common/Format.h"
#include "platform/system/LocalBytes.h"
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

std::uint32_t codeOfErrno(int e, std::uint32_t otherwise) {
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

bool isFull(int e) {
    return e == ENOSPC || e == EDQUOT;
}

std::string systemText(int e) {
    return std::error_code(e, std::generic_category()).message();
}

// What the system said, after the action and the name.
std::string refused(const char* action, const std::string& name, int e) {
    return std::string(action) + " " + name + ": " + systemText(e);
}

std::string compressionText(std::uint16_t typeCompress) {
    const unsigned method = cab::compressionMethod(typeCompress);
    if (method > cab::kCompressLzx) return "unsupported compression type " + std::to_string(method);
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", typeCompress);
    return std::string("unsupported compression parameters ") + hex;
}

}  // namespace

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
    SetLastError(codeOfErrno(errnoValue, ERROR_WRITE_FAULT), what + ": " + systemText(errnoValue));
}

FailureCause DescribeFailure(const cab::Failure& f, const std::string& firstCabinet) {
    using cab::Problem;
    // A block or record in a later cabinet of the set says which.
    const std::string inCabinet = f.cabinet.empty() || f.cabinet == firstCabinet ? "" : " of " + f.cabinet;
    const std::string where =
        "block " + std::to_string(f.block) + " of folder " + std::to_string(f.folder) + inCabinet;
    const std::string folder = "folder " + std::to_string(f.folder) + inCabinet;
    const bool other = !f.name.empty() && f.name != firstCabinet;
    switch (f.problem) {
        case Problem::None:
            return {};
        case Problem::CannotOpen:
            return {codeOfErrno(f.sysError, ERROR_READ_FAULT), refused("can't open", f.name, f.sysError)};
        case Problem::ReadFailed:
            return {codeOfErrno(f.sysError, ERROR_READ_FAULT), refused("can't read", f.name, f.sysError)};
        case Problem::NotCabinet:
            return {ERROR_BAD_FORMAT, other ? f.name + " is not a cabinet" : "not a cabinet"};
        case Problem::DamagedRecords:
            return {ERROR_INVALID_DATA,
                    other ? "damaged cabinet records in " + f.name : "damaged cabinet records"};
        case Problem::UnsupportedCompression:
            return {ERROR_NOT_SUPPORTED, compressionText(f.typeCompress)};
        case Problem::ChecksumMismatch:
            return {ERROR_CRC, "checksum mismatch in " + where};
        case Problem::DamagedBlock:
            return {ERROR_INVALID_DATA, "damaged data in " + where};
        case Problem::FolderEnds:
            return {ERROR_HANDLE_EOF, "the data of " + folder + " ends before its files do"};
        case Problem::NextCabinetMissing:
            return {ERROR_FILE_NOT_FOUND, "next cabinet " + f.name + " not found"};
        case Problem::PreviousCabinetMissing:
            return {ERROR_FILE_NOT_FOUND, f.name + " begins in " + f.cabinet + ", not found"};
        case Problem::NextCabinetNotInSet:
            return {ERROR_INVALID_DATA, f.name + " is not the next cabinet of this set"};
        case Problem::CreateFailed:
            if (isFull(f.sysError)) return {ERROR_DISK_FULL, "no space left creating " + f.name};
            return {codeOfErrno(f.sysError, ERROR_WRITE_FAULT), refused("can't create", f.name, f.sysError)};
        case Problem::WriteFailed:
            if (isFull(f.sysError)) return {ERROR_DISK_FULL, "no space left writing " + f.name};
            return {codeOfErrno(f.sysError, ERROR_WRITE_FAULT), refused("can't write", f.name, f.sysError)};
        case Problem::SpillFailed:
            if (isFull(f.sysError)) return {ERROR_DISK_FULL, "no space left keeping the data of " + folder};
            return {codeOfErrno(f.sysError, ERROR_WRITE_FAULT),
                    "can't keep the data of " + folder + ": " + systemText(f.sysError)};
        case Problem::UnusableName:
            return {ERROR_INVALID_NAME, "the stored name \"" + f.name + "\" leaves no file name"};
        case Problem::Stopped:
            return {ERROR_OPERATION_ABORTED, f.name.empty() ? "stopped" : "stopped at " + f.name};
        case Problem::OutOfMemory:
            return {ERROR_NOT_ENOUGH_MEMORY, "out of memory"};
    }
    return {ERROR_INVALID_DATA, kUnknownCause};
}

void PrintLastErrorHeadless() {
    if (!IsHeadless() || GetLastError() == 0) return;
    // Names inside come from the cabinet: shown as echo lines show them, no control character and
    // no bidirectional control reaching the terminal as it is.
    const QString line = DisplayText(FromLocalBytes(GetLastErrorDescription()));
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

}  // namespace brixamo
