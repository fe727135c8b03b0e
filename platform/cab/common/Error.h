// SPDX-License-Identifier: MIT
#pragma once
// What went wrong in the cabinet format's code: a code a caller can act on, and the one
// check-and-return helper that makes each parse step one line.

#include <cstdint>

namespace brixamo::cab {

// The texts shown to a user are made above this library, from the code and the data beside it.
enum class Error : std::uint8_t {
    None = 0,
    BadData,      // the cabinet is damaged or not a cabinet
    Unsupported,  // a compression method or parameter outside the format
    NoRoom,       // the format cannot hold this (too many files, too large)
    Io,           // a read or write of the file system failed
    Cancelled,    // the caller asked to stop
    BadName,      // a stored file name that leaves nothing to write once made safe
    OutOfMemory,  // an allocation failed
};

const char* errorName(Error e);

// Returns from the enclosing function when expr gives an error, so that each parse step is one line.
#define CAB_TRY(expr)                                                                                       \
    do {                                                                                                    \
        if (const ::brixamo::cab::Error cabTryError_ = (expr); cabTryError_ != ::brixamo::cab::Error::None) \
            return cabTryError_;                                                                            \
    } while (0)

}  // namespace brixamo::cab
