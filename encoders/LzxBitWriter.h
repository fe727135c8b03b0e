// SPDX-License-Identifier: MIT
#pragma once
// Writing LZX bitstreams: 16-bit little-endian words filled from their most significant bit, the raw
// bytes of uncompressed blocks, canonical Huffman codes and pretree-coded code lengths. Used to build
// streams field by field (tests) and by a simple compressor (benchmarks).

#include <cstdint>
#include <span>
#include <vector>

namespace brixamo::cab {

class LzxBitWriter {
  public:
    // The low n bits of value, most significant first; n up to 32.
    void put(std::uint32_t value, unsigned n);
    // Zero bits up to the next 16-bit boundary (none when already there): the end of a frame.
    void alignWord() {
        if (accBits_ != 0) put(0, 16 - accBits_);
    }
    // The 1 to 16 zero bits that end bit mode before an uncompressed block's repeated offsets.
    void padForUncompressed() { put(0, 16 - accBits_); }
    // Bytes written as they are; only at a 16-bit boundary.
    void raw(std::span<const std::uint8_t> bytes);
    void rawLE32(std::uint32_t v);
    bool aligned() const { return accBits_ == 0; }
    std::uint64_t bitCount() const { return bitCount_; }
    // Ends a frame: pads to 16 bits and hands over its bytes.
    std::vector<std::uint8_t> takeFrame();

  private:
    std::vector<std::uint8_t> out_;
    std::uint64_t acc_ = 0;  // pending bits, the last accBits_ of them not yet written
    unsigned accBits_ = 0;   // always below 16 between calls
    std::uint64_t bitCount_ = 0;
};

// Canonical codes for the lengths: shorter codes first, then lower symbols first; 0 for unused symbols.
std::vector<std::uint32_t> lzxCanonicalCodes(std::span<const std::uint8_t> lengths);

// A tree's code lengths as the format sends them: a pretree, then each length as a delta against the
// previous tree's (previous - length, mod 17), with runs of zeros and of one repeated length. The
// pretree is a fixed one: codes 0..11 of 4 bits, 12..19 of 5 bits.
void lzxWriteTreeLengths(LzxBitWriter& w, std::span<const std::uint8_t> previous,
                         std::span<const std::uint8_t> lengths);

}  // namespace brixamo::cab
