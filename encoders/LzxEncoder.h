// SPDX-License-Identifier: MIT
#pragma once
// A plain LZX compressor for benchmarks and round trips: greedy matching over hash chains, verbatim blocks of
// a few frames, trees from the block's symbol counts. Valid, not good: nothing on Debian writes LZX.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "encoders/OneFolderCabinet.h"

namespace brixamo::cab {

using LzxFrame = EncodedBlock;

std::vector<LzxFrame> lzxCompress(std::span<const std::uint8_t> input, unsigned windowBits);

// A cabinet of one LZX folder holding one file, with checksums.
std::vector<std::uint8_t> lzxCabinet(const std::string& name, std::uint32_t fileSize,
                                     const std::vector<LzxFrame>& frames, unsigned windowBits);

}  // namespace brixamo::cab
