// SPDX-License-Identifier: MIT
#pragma once
// A plain LZX compressor for benchmarks and round trips: greedy matching over hash chains, one verbatim
// block a frame (an uncompressed one where that is smaller), trees from the frame's symbol counts.
// Valid, not good: nothing on Debian writes LZX. It is the writer's codec for a folder, frame by
// frame, its window and repeated offsets carried from one to the next:
//     Writer w(limits, threads, [] { return makeLzxCompressor(21); });

#include <memory>

#include "platform/cab/common/Codec.h"

namespace brixamo::cab {

// windowBits: 15..21.
std::unique_ptr<Compressor> makeLzxCompressor(unsigned windowBits);

}  // namespace brixamo::cab
