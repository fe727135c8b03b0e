// SPDX-License-Identifier: MIT
// The words of a failed read: what a walk's failure tells the user, and the number that goes with it.
#include <cerrno>
#include <cstdio>

#include "platform/cab/common/Format.h"
#include "platform/components/FailureText.h"

namespace brixamo {

namespace {

bool isFull(int e) {
    return e == ENOSPC || e == EDQUOT;
}

// What the system said, after the action and the name.
std::string refused(const char* action, const std::string& name, int e) {
    return std::string(action) + " " + name + ": " + SystemErrorText(e);
}

std::string compressionText(std::uint16_t typeCompress) {
    const unsigned method = cab::compressionMethod(typeCompress);
    if (!cab::isCompressionMethod(method)) return "unsupported compression type " + std::to_string(method);
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", typeCompress);
    return std::string("unsupported compression parameters ") + hex;
}

// Why a part of a set was not taken, as the rest of a sentence; numbers in a set count from 1
// here, as a person counts the parts.
std::string rejectionText(const cab::Failure& f) {
    using cab::Rejection;
    switch (f.rejection) {
        case Rejection::OtherSet:
            return "it belongs to set " + std::to_string(f.found) + ", not " + std::to_string(f.expected);
        case Rejection::OutOfPlace:
            return "it is part " + std::to_string(f.found + 1) + " of its set, not part " +
                   std::to_string(f.expected + 1);
        case Rejection::Unreadable:
            if (f.sysError != 0) return "can't read it: " + SystemErrorText(f.sysError);
            return "it is not a cabinet, or it is damaged";
        case Rejection::None:
            break;
    }
    return "it does not fit the set";
}

std::string previousPartText(const cab::Failure& f) {
    if (f.cabinet.empty())
        return f.name + " begins in an earlier cabinet of its set, which this one does not name";
    if (f.problem == cab::Problem::PreviousCabinetMissing)
        return f.name + " begins in " + f.cabinet + ", not found";
    return f.name + " begins in " + f.cabinet + ", rejected: " + rejectionText(f);
}

}  // namespace

FailureCause detail::DescribeReadFailure(const cab::Failure& f, const std::string& firstCabinet) {
    using cab::Problem;
    // A block or record in a later cabinet of the set says which.
    const std::string inCabinet = f.cabinet.empty() || f.cabinet == firstCabinet ? "" : " of " + f.cabinet;
    const std::string where =
        "block " + std::to_string(f.block) + " of folder " + std::to_string(f.folder) + inCabinet;
    const std::string folder = "folder " + std::to_string(f.folder) + inCabinet;
    const bool other = !f.name.empty() && f.name != firstCabinet;
    // The cabinet that could not be opened or read: named by the failure, else the one holding the
    // folder being read, else the first.
    const std::string& unread = !f.name.empty() ? f.name : !f.cabinet.empty() ? f.cabinet : firstCabinet;
    switch (f.problem) {
        case Problem::None:
            return {};
        case Problem::CannotOpen:
            return {ErrorCodeOfErrno(f.sysError, ERROR_READ_FAULT),
                    refused("can't open", unread, f.sysError)};
        case Problem::ReadFailed:
            return {ErrorCodeOfErrno(f.sysError, ERROR_READ_FAULT),
                    refused("can't read", unread, f.sysError)};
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
            return {ERROR_HANDLE_EOF, "the data of " + folder + " ends before " +
                                          (f.name.empty() ? "its files do" : f.name + " does")};
        case Problem::NextCabinetMissing:
            return {ERROR_FILE_NOT_FOUND, "next cabinet " + f.name + " not found"};
        case Problem::NextCabinetRejected:
            return {ERROR_INVALID_DATA, "next cabinet " + f.name + " rejected: " + rejectionText(f)};
        case Problem::PreviousCabinetMissing:
            return {ERROR_FILE_NOT_FOUND, previousPartText(f)};
        case Problem::PreviousCabinetRejected:
            return {ERROR_INVALID_DATA, previousPartText(f)};
        case Problem::CreateFailed:
            if (isFull(f.sysError)) return {ERROR_DISK_FULL, "no space left creating " + f.name};
            return {ErrorCodeOfErrno(f.sysError, ERROR_WRITE_FAULT),
                    refused("can't create", f.name, f.sysError)};
        case Problem::WriteFailed:
            if (isFull(f.sysError)) return {ERROR_DISK_FULL, "no space left writing " + f.name};
            return {ErrorCodeOfErrno(f.sysError, ERROR_WRITE_FAULT),
                    refused("can't write", f.name, f.sysError)};
        case Problem::SpillFailed:
            if (isFull(f.sysError)) return {ERROR_DISK_FULL, "no space left keeping the data of " + folder};
            return {ErrorCodeOfErrno(f.sysError, ERROR_WRITE_FAULT),
                    "can't keep the data of " + folder + ": " + SystemErrorText(f.sysError)};
        case Problem::TooScattered:
            return {ERROR_NOT_SUPPORTED,
                    "the files of " + folder + " are spread among too many other folders' files to extract"};
        case Problem::UnusableName:
            return {ERROR_INVALID_NAME, "the stored name \"" + f.name + "\" leaves no file name"};
        case Problem::Stopped:
            return {ERROR_OPERATION_ABORTED, f.name.empty() ? "stopped" : "stopped at " + f.name};
        case Problem::OutOfMemory:
            return {ERROR_NOT_ENOUGH_MEMORY, "out of memory"};
        case Problem::Unexpected:
            return {ERROR_INTERNAL_ERROR,
                    f.name.empty() ? "unexpected failure" : "unexpected failure: " + f.name};
        default:  // a write's problem
            break;
    }
    return {ERROR_INVALID_DATA, kUnknownCause};
}

}  // namespace brixamo
