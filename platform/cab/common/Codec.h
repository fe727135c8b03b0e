// SPDX-License-Identifier: MIT
#pragma once
// The codec seam: every compression method decodes (or encodes) one data block at a time, carrying
// its own history from block to block within a folder. A new folder gets a new decoder object, and
// a new compressor where blocks carry more than their input (Compressor::independentBlocks).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/cab/common/Error.h"

namespace brixamo::cab {

class Decompressor {
  public:
    virtual ~Decompressor() = default;
    // Decodes the next block of the folder. in: the block's cbData bytes; out: exactly cbUncomp bytes
    // (at most 32 KiB). Error::BadData unless the block decodes to exactly out.size() bytes.
    virtual Error decodeBlock(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) = 0;
};

class Compressor {
  public:
    virtual ~Compressor() = default;
    // The folder's typeCompress for the blocks this compressor writes.
    virtual std::uint16_t typeCompress() const = 0;
    // Whether a block depends on nothing but the input before it (MSZIP's preset dictionary). Such
    // blocks of one folder can be encoded by several compressors at once, each told its block's
    // predecessor by setHistory(), with the same output as one compressor in turn. A codec that
    // carries more than the input from block to block (LZX's repeated offsets and code lengths) is
    // given every block of a folder in turn, from its first; a new folder gets a new compressor.
    virtual bool independentBlocks() const = 0;
    // Encodes the next block of the folder (at most 32 KiB) into out, replacing its contents. Every
    // block but a folder's last is a full 32 KiB.
    virtual Error encodeBlock(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) = 0;
    // Sets what the next block follows: the folder's input just before it (its last 32 KiB count),
    // empty for the first block. Called only where independentBlocks().
    virtual void setHistory(std::span<const std::uint8_t> previousInput) = 0;
    // Where files begin inside the next block, as offsets into it: a codec may start a new internal
    // block of its own where the data changes kind there (text, then random bytes), so that neither
    // is coded with the other's statistics. Applies to the next encodeBlock() only; none by default.
    virtual void setFileStarts(std::span<const std::uint32_t> offsets) { (void)offsets; }
};

}  // namespace brixamo::cab
