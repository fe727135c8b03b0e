// SPDX-License-Identifier: MIT
// The words of a failed write: what the compressor object's error tells the user.
#include "platform/cab/common/Paths.h"
#include "platform/components/FailureText.h"

namespace brixamo {

namespace {

// ": " and the system's or the exception's words, when there are any.
std::string because(const cab::Failure& f) {
    if (f.sysError != 0) return ": " + SystemErrorText(f.sysError);
    if (!f.detail.empty()) return ": " + f.detail;
    return {};
}

// The compressor's number for what went wrong.
std::int32_t numberOf(cab::Error e) {
    switch (e) {
        case cab::Error::NoRoom:
            return kMakeCabErrNoRoom;
        case cab::Error::Unsupported:
            return kMakeCabErrUnsupported;
        case cab::Error::OutOfMemory:
            return kMakeCabErrOutOfMemory;
        default:
            return kMakeCabErrFile;
    }
}

std::string writeText(const cab::Failure& f) {
    using P = cab::Problem;
    const std::string limit = std::to_string(f.limit);
    const std::string cabinet = cab::leafOf(f.name);  // as it lies beside the folder packed
    switch (f.problem) {
        case P::OutOfOrder:
            return "The call came out of order: a cabinet is already open, or none is";
        case P::TargetIsFolder:
            return "Can't create the cabinet " + f.name + ": it is a folder";
        case P::CabinetCreateFailed:
            return "Can't create the cabinet " + f.name + because(f);  // where it is may be the trouble
        case P::NameHasBackslash:
            return "Can't store " + f.name + ": a backslash separates folders in a cabinet; rename it";
        case P::NameUnstorable:
            return "The name \"" + f.name + "\" can't be stored in a cabinet";
        case P::NameTaken:
            return "Can't store " + f.name + ": another file is already stored under that name";
        case P::NameTooLong:
            return "Can't store " + f.name + ": the name is longer than " + limit +
                   " bytes, the most a cabinet can hold; rename the file or its folders shorter";
        case P::NameIsDrivePath:
            return "Can't store " + f.name + ": its first folder, " + f.name.substr(0, 2) +
                   ", would be read back as a drive; rename that folder";
        case P::NameTwin:
            return "Can't store " + f.name + ": it would be extracted onto " + f.detail +
                   ", stored already; rename one of the two";
        case P::TooManyFiles:
            return "A cabinet can't hold more than " + limit + " files";
        case P::TooManyFolders:
            return "A cabinet can't hold more than " + limit + " folders";
        case P::OpenFailed:
            return "Can't open " + f.name + because(f);
        case P::FolderBecameLink:
            return "Can't open " + f.name +
                   ": one of its folders was replaced by a symbolic link while the folder was packed";
        case P::StatFailed:
        case P::SourceReadFailed:
            return "Can't read " + f.name + because(f);
        case P::NotRegularFile:
            return "Can't add " + f.name + ": it is not a regular file";
        case P::FileTooLarge:
            return "Can't add " + f.name + ": it is too large for a cabinet (more than " + limit + " bytes)";
        case P::CabinetTooLarge:
            return "Can't make " + cabinet + ": it would be larger than " + limit +
                   " bytes, the most a cabinet can hold";
        case P::FileShrank:
            return "Can't read " + f.name + ": the file became shorter while it was being read";
        case P::AddFailed:
            return "Can't add " + f.name + because(f);
        case P::CompressFailed:
            return "Can't compress the data for " + cabinet + because(f);
        case P::CompressOutOfMemory:
            return "Can't compress the data for " + cabinet + ": out of memory";
        case P::CabinetWriteFailed:
            return "Can't write the cabinet " + cabinet + because(f);
        default:  // a read's problem, or none
            break;
    }
    return "The cabinet could not be written";
}

}  // namespace

FailureCause detail::DescribeWriteFailure(const cab::Failure& f) {
    if (f.problem == cab::Problem::None) return {};
    return {static_cast<std::uint32_t>(numberOf(f.error)), writeText(f)};
}

}  // namespace brixamo
