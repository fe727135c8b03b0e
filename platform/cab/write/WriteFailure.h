// SPDX-License-Identifier: MIT
#pragma once
// Why a cabinet could not be written: what went wrong, with the data a message needs (the file by
// its name in the cabinet, or the cabinet's path; the limit passed; the system's error number).
// The words for a person are made by the layer that shows them.

#include <cstdint>
#include <string>

#include "platform/cab/common/Error.h"

namespace brixamo::cab {

enum class WriteProblem : std::uint8_t {
    None = 0,
    OutOfOrder,        // create while a cabinet is open; addFile or close with none open
    TargetIsFolder,    // name: the cabinet
    CreateFailed,      // name: the cabinet; sysError or detail
    NameHasBackslash,  // name: the file's name
    NameUnstorable,    // name: empty or holding a zero byte
    NameTaken,         // name: stored already
    NameTooLong,       // name; limit: bytes
    NameIsDrivePath,   // name: its first folder reads back as a drive
    NameTwin,          // name; detail: the file it would be extracted over
    TooManyFiles,      // limit
    TooManyFolders,    // limit
    OpenFailed,        // name; sysError
    FolderBecameLink,  // name: one of its folders was replaced by a symbolic link after it was listed
    StatFailed,        // name; sysError
    NotRegularFile,    // name
    FileTooLarge,      // name; limit: bytes a folder holds
    CabinetTooLarge,   // name: the cabinet; limit: bytes
    ReadFailed,        // name; sysError
    FileShrank,        // name: it ended before its size while it was read
    AddFailed,         // name; detail
    CompressFailed,    // name: the cabinet; detail, if any
    OutOfMemory,       // name: the cabinet
    WriteFailed,       // name: the cabinet; sysError or detail
};

struct WriteFailure {
    Error error = Error::None;
    WriteProblem problem = WriteProblem::None;
    std::string name;
    std::uint64_t limit = 0;
    int sysError = 0;    // errno, when the system refused
    std::string detail;  // what a caught exception said

    explicit operator bool() const { return problem != WriteProblem::None; }
};

}  // namespace brixamo::cab
