// SPDX-License-Identifier: MIT
#pragma once
// Building LZX folders field by field for the decoder's tests: a folder builder that cuts a frame after
// every 32 KiB of output, block headers, tokens coded with the block's trees, and a plain LZ77 model of
// what the tokens mean, from which each test computes its expected bytes.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "encoders/LzxBitWriter.h"
#include "platform/cab/common/Codec.h"
#include "platform/cab/common/LzxFormat.h"
#include "platform/cab/read/Decoders.h"

namespace brixamo::cab::lzxtest {

using Bytes = std::vector<std::uint8_t>;

// The main-tree symbol of a match: its position slot and length header (length - 2, at most 7).
inline unsigned matchSymbol(unsigned slot, unsigned length) {
    return kLzxNumChars + slot * kLzxLengthHeaders + std::min(length - kLzxMinMatch, kLzxLengthHeaderMax);
}

// Code lengths giving a complete code over the listed symbols (at least two), all others unused.
inline Bytes completeLengths(std::size_t size, const std::vector<unsigned>& used) {
    Bytes lengths(size, 0);
    unsigned k = 1;
    while ((std::size_t{1} << k) < used.size()) ++k;
    const std::size_t shorter = (std::size_t{1} << k) - used.size();  // codes one bit shorter fill the rest
    for (std::size_t i = 0; i < used.size(); ++i)
        lengths[used[i]] = static_cast<std::uint8_t>(i < shorter ? k - 1 : k);
    return lengths;
}

// The meaning of a token stream: literals and copies from earlier output.
struct Lz77 {
    Bytes data;
    void literal(std::uint8_t c) { data.push_back(c); }
    void literals(std::span<const std::uint8_t> s) { data.insert(data.end(), s.begin(), s.end()); }
    void copy(std::size_t offset, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) data.push_back(data[data.size() - offset]);
    }
};

class FolderBuilder {
  public:
    // The stream header: whether CALL targets were translated, and the translation size.
    void streamHeader(bool e8, std::uint32_t e8Size = 0) {
        w.put(e8 ? 1 : 0, kLzxE8FlagBits);  // E8 translation flag
        if (e8) {
            w.put(e8Size >> 16, 16);     // translation size, high half
            w.put(e8Size & 0xFFFF, 16);  // translation size, low half
        }
    }

    // A verbatim (or, with aligned lengths, an aligned-offset) block header and its trees, sent as
    // deltas against the previous block's lengths, which it then replaces.
    void compressedHeader(std::uint32_t size, const Bytes& mainLengths, const Bytes& lengthLengths,
                          const Bytes* alignedLengths = nullptr) {
        w.put(alignedLengths ? kLzxBlockAligned : kLzxBlockVerbatim, kLzxBlockTypeBits);  // block type
        w.put(size, kLzxBlockSizeBits);  // bytes the block decodes to
        if (alignedLengths) {
            for (const std::uint8_t len : *alignedLengths) w.put(len, kLzxAlignedLengthBits);  // 8 x 3 bits
            alignedLengths_ = *alignedLengths;
            alignedCodes_ = lzxCanonicalCodes(alignedLengths_);
        }
        aligned_ = alignedLengths != nullptr;
        if (prevMain_.size() != mainLengths.size()) prevMain_.assign(mainLengths.size(), 0);
        if (prevLength_.empty()) prevLength_.assign(kLzxLengthSymbols, 0);
        const std::span<const std::uint8_t> prev(prevMain_), next(mainLengths);
        lzxWriteTreeLengths(w, prev.first(kLzxNumChars), next.first(kLzxNumChars));      // literals' lengths
        lzxWriteTreeLengths(w, prev.subspan(kLzxNumChars), next.subspan(kLzxNumChars));  // matches' lengths
        lzxWriteTreeLengths(w, prevLength_, lengthLengths);                              // length tree
        prevMain_ = mainLengths;
        prevLength_ = lengthLengths;
        mainLengths_ = mainLengths;
        lengthLengths_ = lengthLengths;
        mainCodes_ = lzxCanonicalCodes(mainLengths_);
        lengthCodes_ = lzxCanonicalCodes(lengthLengths_);
    }

    // An uncompressed block: header, 1-16 bits of padding, R0 R1 R2, the bytes (cut at frame ends),
    // and a pad byte when the size is odd.
    void uncompressedBlock(std::span<const std::uint8_t> bytes, std::uint32_t r0 = 1, std::uint32_t r1 = 1,
                           std::uint32_t r2 = 1, bool padOdd = true) {
        w.put(kLzxBlockUncompressed, kLzxBlockTypeBits);                     // block type
        w.put(static_cast<std::uint32_t>(bytes.size()), kLzxBlockSizeBits);  // block size
        w.padForUncompressed();                                              // to a 16-bit boundary
        w.rawLE32(r0);
        w.rawLE32(r1);
        w.rawLE32(r2);
        const bool odd = bytes.size() & 1;
        while (!bytes.empty()) {
            const std::size_t n = std::min(bytes.size(), kLzxFrameSize - inFrame_);
            w.raw(bytes.first(n));
            bytes = bytes.subspan(n);
            produced(n);
        }
        // No pad when the block ends its frame: the next frame starts afresh.
        if (padOdd && odd && inFrame_ != 0) w.raw(std::vector<std::uint8_t>{0});
    }

    void literal(std::uint8_t c) {
        w.put(mainCodes_[c], mainLengths_[c]);
        produced(1);
    }
    // A match: main symbol, length-tree symbol for lengths over 8, then the slot's footer (for aligned
    // blocks its low 3 bits through the aligned tree when the slot has 3 or more extra bits).
    void match(unsigned slot, unsigned length, std::uint32_t footer = 0) {
        const unsigned symbol = matchSymbol(slot, length);
        w.put(mainCodes_[symbol], mainLengths_[symbol]);
        if (length - kLzxMinMatch >= kLzxLengthHeaderMax) {
            const unsigned extra = length - kLzxMinMatch - kLzxLengthHeaderMax;
            w.put(lengthCodes_[extra], lengthLengths_[extra]);
        }
        const unsigned extraBits = slot < kLzxRepeatedOffsets ? 0 : lzxFooterBits(slot);
        if (aligned_ && extraBits >= kLzxAlignedBits) {
            w.put(footer >> kLzxAlignedBits, extraBits - kLzxAlignedBits);
            const unsigned low = footer & 7;
            w.put(alignedCodes_[low], alignedLengths_[low]);
        } else if (extraBits > 0) {
            w.put(footer, extraBits);
        }
        produced(length);
    }

    // The frames so far, the last one cut short (or holding only bits, for streams that fail early).
    void finish() {
        if (inFrame_ != 0 || w.bitCount() != bitsAtCut_) cut();
    }

    LzxBitWriter w;
    std::vector<Bytes> frames;
    std::vector<std::size_t> sizes;  // each frame's uncompressed size

  private:
    void produced(std::size_t n) {
        inFrame_ += n;
        if (inFrame_ == kLzxFrameSize) cut();
    }
    void cut() {
        frames.push_back(w.takeFrame());  // a frame ends on a 16-bit boundary
        bitsAtCut_ = w.bitCount();
        sizes.push_back(inFrame_);
        inFrame_ = 0;
    }
    std::size_t inFrame_ = 0;
    std::uint64_t bitsAtCut_ = 0;
    bool aligned_ = false;
    Bytes prevMain_, prevLength_, mainLengths_, lengthLengths_, alignedLengths_;
    std::vector<std::uint32_t> mainCodes_, lengthCodes_, alignedCodes_;
};

struct Decoded {
    Error error = Error::None;
    std::size_t frame = 0;  // the frame that failed
    Bytes data;
};

inline Decoded decodeFolder(unsigned windowBits, const std::vector<Bytes>& frames,
                            const std::vector<std::size_t>& sizes) {
    Decoded r;
    auto decoder = makeLzxDecompressor(windowBits);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        Bytes out(sizes[i]);
        r.error = decoder->decodeBlock(frames[i], out);
        if (r.error != Error::None) {
            r.frame = i;
            return r;
        }
        r.data.insert(r.data.end(), out.begin(), out.end());
    }
    return r;
}

}  // namespace brixamo::cab::lzxtest
