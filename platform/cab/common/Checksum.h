// SPDX-License-Identifier: MIT
#pragma once
// The data-block checksum: an XOR of the block's little-endian 32-bit words, the tail bytes folded
// in most significant first, seeded with the checksum of what came before.

#include <cstddef>
#include <cstdint>
#include <span>

namespace brixamo::cab {

std::uint32_t checksum(std::span<const std::uint8_t> bytes, std::uint32_t seed);

// The csum field of a CFDATA: the data first, then cbData, cbUncomp and the reserve area (header
// bytes 4 up to the data).
std::uint32_t dataBlockChecksum(std::span<const std::uint8_t> headerAfterCsum,
                                std::span<const std::uint8_t> data);

// True when csum is the block's checksum as either kind of writer makes it: with the reserve area,
// as the format's text reads, or over cbData and cbUncomp alone, as many writers compute it. A
// block without a reserve has one reading.
bool dataBlockChecksumMatches(std::uint32_t csum, std::span<const std::uint8_t> headerAfterCsum,
                              std::span<const std::uint8_t> data);

}  // namespace brixamo::cab
