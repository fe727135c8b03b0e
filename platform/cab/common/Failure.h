// SPDX-License-Identifier: MIT
#pragma once
// Why a read or a write of a cabinet stopped: what went wrong and where, with the data a message
// needs (the folder, the block, the file or cabinet named, the limit passed, the system's error
// number). One vocabulary for both halves of the library, a range each; the words for a person are
// made by the layer that shows them.

#include <cstdint>
#include <string>

#include "platform/cab/common/Error.h"

namespace brixamo::cab {

// The problems of a write are numbered from here, those of a read below it.
inline constexpr std::uint8_t kFirstWriteProblem = 64;

enum class Problem : std::uint8_t {
    None = 0,

    // A read: a walk of a cabinet.
    CannotOpen,              // name: the cabinet; sysError
    ReadFailed,              // name: the cabinet; sysError
    NotCabinet,              // no cabinet signature, or a header no cabinet can have
    DamagedRecords,          // the header's strings or the folder or file records run past the file
    UnsupportedCompression,  // typeCompress, folder
    ChecksumMismatch,        // folder, block
    DamagedBlock,            // folder, block: its sizes are impossible, or it does not decode to them
    FolderEnds,              // folder: its data ends before a file's does
    NextCabinetMissing,      // name: the next cabinet, as the previous one names it
    NextCabinetRejected,     // name: the next part, found but not taken; rejection says why
    PreviousCabinetMissing,  // name: a file begun there; cabinet: the previous part, "" if unnamed
    CreateFailed,            // name: the file in the cabinet; sysError
    WriteFailed,             // name: the file in the cabinet; sysError
    UnusableName,            // name: a stored name that leaves no file name once made safe
    SpillFailed,             // folder; sysError: the temporary copy of its output could not be kept
    TooScattered,            // folder: its records alternate with so many others' that decoding it again
                             // each time it comes back would take more than the bound on work
    Stopped,                 // name: the file at which the caller stopped the walk, if any
    OutOfMemory,             // an allocation failed
    Unexpected,              // name: what an exception other than a failed allocation said
    // name: a file begun there; cabinet: the previous part, found but not taken; rejection says why
    PreviousCabinetRejected,

    // A write: making a cabinet.
    OutOfOrder = kFirstWriteProblem,  // create while a cabinet is open; addFile or close with none open
    TargetIsFolder,                   // name: the cabinet
    CabinetCreateFailed,              // name: the cabinet; sysError or detail
    NameHasBackslash,                 // name: the file's name
    NameUnstorable,                   // name: empty or holding a zero byte
    NameTaken,                        // name: stored already
    NameTooLong,                      // name; limit: bytes
    NameIsDrivePath,                  // name: its first folder reads back as a drive
    NameTwin,                         // name; detail: the file it would be extracted over
    TooManyFiles,                     // limit
    TooManyFolders,                   // limit
    OpenFailed,                       // name; sysError
    FolderBecameLink,     // name: one of its folders was replaced by a symbolic link after it was listed
    StatFailed,           // name; sysError
    NotRegularFile,       // name
    FileTooLarge,         // name; limit: bytes a folder holds
    CabinetTooLarge,      // name: the cabinet; limit: bytes
    SourceReadFailed,     // name; sysError
    FileShrank,           // name: it ended before its size while it was read
    AddFailed,            // name; detail
    CompressFailed,       // name: the cabinet; detail, if any
    CompressOutOfMemory,  // name: the cabinet
    CabinetWriteFailed,   // name: the cabinet; sysError or detail
};

inline constexpr bool isWriteProblem(Problem p) {
    return static_cast<std::uint8_t>(p) >= kFirstWriteProblem;
}

// Why a part of a set, found under the name its neighbour gives, was not taken as that neighbour.
enum class Rejection : std::uint8_t {
    None = 0,
    Unreadable,  // it does not open as a cabinet; sysError when the system refused
    OtherSet,    // its set id is found, not expected
    OutOfPlace,  // its number in the set (from 0) is found, not expected
};

struct Failure {
    Error error = Error::None;
    Problem problem = Problem::None;
    std::uint32_t folder = 0;  // index among its cabinet's folders
    std::uint32_t block = 0;   // index among the folder's data blocks in that cabinet
    std::uint16_t typeCompress = 0;
    int sysError = 0;     // errno, when the system refused
    std::string name;     // see Problem
    std::string cabinet;  // the cabinet holding the folder, when not the first one read
    // With a part of a set that was rejected: why, and the set id or number in the set (from 0)
    // that its neighbour calls for and the one it has.
    Rejection rejection = Rejection::None;
    std::uint16_t expected = 0;
    std::uint16_t found = 0;
    std::uint64_t limit = 0;  // with a write's limit passed: the limit
    std::string detail;       // what a caught exception said, or the other name of a twin

    explicit operator bool() const { return problem != Problem::None; }
};

inline Failure outOfMemory() {
    Failure f;
    f.error = Error::OutOfMemory;
    f.problem = Problem::OutOfMemory;
    return f;
}

inline Failure unexpected(std::string what) {
    Failure f;
    f.error = Error::Io;
    f.problem = Problem::Unexpected;
    f.name = std::move(what);
    return f;
}

}  // namespace brixamo::cab
