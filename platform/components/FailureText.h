// SPDX-License-Identifier: MIT
#pragma once
// The words of both cabinet components' failures, side by side: a read (a walk of the iteration
// service) and a write (the compressor object). The format library reports what went wrong and
// where; the texts a user reads are made here.

#include <cstdint>
#include <string>

#include "platform/cab/common/Failure.h"
#include "platform/cab/write/WriteFailure.h"

namespace brixamo {

// A walk's failure in words: its number and a short text ("checksum mismatch in block 12 of
// folder 0"). firstCabinet is the file name of the cabinet the walk began with, which the text
// leaves unsaid.
struct FailureCause {
    std::uint32_t code = 0;
    std::string description;
};
FailureCause DescribeFailure(const cab::Failure& failure, const std::string& firstCabinet);
// What a failed walk says when nothing recorded why; no walk should need it.
inline constexpr const char* kUnknownCause = "damaged cabinet";

// The words for a failure of the writer: what went wrong first, then the file by its name in the
// cabinet (relative to the folder packed) or the cabinet by its file name, so that a line cut to a
// width keeps the point. Bytes of the locale's encoding, as the names are.
std::string DescribeWriteFailure(const cab::WriteFailure& failure);

}  // namespace brixamo
