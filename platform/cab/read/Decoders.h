// SPDX-License-Identifier: MIT
#pragma once
// The decoders the reader knows, one a compression method: a folder's typeCompress picks one.
#include <cstdint>
#include <memory>

#include "platform/cab/common/Codec.h"

namespace brixamo::cab {

// A decoder for the folder's typeCompress, or nullptr with Error::Unsupported for anything else.
std::unique_ptr<Decompressor> makeDecompressor(std::uint16_t typeCompress, Error& error);

std::unique_ptr<Decompressor> makeStoredDecompressor();
std::unique_ptr<Decompressor> makeMszipDecompressor();
// nullptr for parameters outside the format: 15..21; level 1..7 and 10..21.
std::unique_ptr<Decompressor> makeLzxDecompressor(unsigned windowBits);
std::unique_ptr<Decompressor> makeQuantumDecompressor(unsigned level, unsigned windowBits);

}  // namespace brixamo::cab
