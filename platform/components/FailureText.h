// SPDX-License-Identifier: MIT
#pragma once
// The words of both cabinet components' failures: a read (a walk of the iteration service) and a
// write (the compressor object). The format library reports what went wrong and where; the code
// and the text a user reads are made here, in one place for both.

#include <cstdint>
#include <string>

#include "platform/cab/common/Failure.h"
#include "platform/system/FailureCause.h"

namespace brixamo {

// The numbers of the errors the compressor object raises for a failed write, beside the
// late-binding layer's kErrUnknownMethod and kErrBadArguments (Automation.h).
inline constexpr std::int32_t kMakeCabErrOutOfOrder = 0x4D430001;   // no cabinet open, or one already is
inline constexpr std::int32_t kMakeCabErrNoRoom = 0x4D430002;       // beyond what a cabinet can hold
inline constexpr std::int32_t kMakeCabErrFile = 0x4D430003;         // a file could not be read or written
inline constexpr std::int32_t kMakeCabErrUnsupported = 0x4D430004;  // an option or a name it cannot store
// Out of memory: the number an automation object raises for it.
inline constexpr std::int32_t kMakeCabErrOutOfMemory = static_cast<std::int32_t>(0x8007000E);

// A failure in words: its number and a short text. For a read ("checksum mismatch in block 12 of
// folder 0") the number is the system's, and firstCabinet is the file name of the cabinet the
// walk began with, which the text leaves unsaid. For a write the number is the compressor's, and
// the text says what went wrong first, then the file by its name in the cabinet (relative to the
// folder packed) or the cabinet by its file name, so that a line cut to a width keeps the point.
// Bytes of the locale's encoding, as the names are.
FailureCause DescribeFailure(const cab::Failure& failure, const std::string& firstCabinet = {});
// What a failed walk says when nothing recorded why; no walk should need it.
inline constexpr const char* kUnknownCause = "damaged cabinet";

namespace detail {
FailureCause DescribeReadFailure(const cab::Failure& failure, const std::string& firstCabinet);
FailureCause DescribeWriteFailure(const cab::Failure& failure);
}  // namespace detail

inline FailureCause DescribeFailure(const cab::Failure& failure, const std::string& firstCabinet) {
    if (cab::isWriteProblem(failure.problem)) return detail::DescribeWriteFailure(failure);
    return detail::DescribeReadFailure(failure, firstCabinet);
}

}  // namespace brixamo
