// SPDX-License-Identifier: MIT
// LZX decompression for cabinet folders.
//
// A folder is one LZX bitstream: 16-bit little-endian words, each read from its most significant bit,
// cut into 32 KiB frames, one per CFDATA block. Each frame ends on a 16-bit boundary, so every
// decodeBlock starts a fresh bit reader on its own input. What carries from frame to frame is the
// window (the history), the three repeated offsets, the code lengths the next trees are deltas of,
// and the block being decoded, which may span frames.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "platform/cab/common/Codec.h"
#include "platform/cab/common/Endian.h"
#include "platform/cab/common/LzxFormat.h"
#include "platform/cab/read/Decoders.h"
#include "platform/cab/read/MsbBitReader.h"

namespace brixamo::cab {
namespace {

// --- Bit reader -------------------------------------------------------------------------------------
// The frame's input is copied with the two bytes of each 16-bit word swapped, which makes the stream
// plain bytes read from their most significant bit, and with kSlack zero bytes after it, so refills
// never test for the end: reading past it yields zeros. The decode loops check once per symbol that
// the reader is still within kSlackCheck bytes of the end, which bounds what one symbol can read
// (three refills of at most 8 bytes), and a frame fails as truncated if, at its end, more bits were
// consumed than its input holds. Raw bytes (uncompressed blocks) are read from the input as it came.
constexpr std::size_t kSlack = 64;
constexpr std::size_t kSlackCheck = 32;
constexpr std::uint32_t kWideCopy = 16;
constexpr std::size_t kCopySlack = kWideCopy;

// The frame's reader: swapped input with slack, so every refill is unchecked.
struct BitReader : MsbBitReader {
    BitReader(const std::uint8_t* begin, const std::uint8_t* end, const std::uint8_t* rawInput)
        : MsbBitReader(begin, end), raw(rawInput) {}

    const std::uint8_t* raw;  // the frame's input as it came

    // Tops the buffer up to at least 56 bits: three main symbols, or a main symbol, a length symbol
    // and a footer, without a branch.
    void refill() { refillUnchecked(); }
    // Up to 32 bits, with a refill of its own; n may be 0.
    std::uint32_t bits(unsigned n) { return take<false>(n); }
    bool withinSlack() const { return next() <= end() + kSlackCheck; }
    // Bits of the stream consumed so far exceed the input: the stream is truncated.
    bool overran() const { return consumedBits() > static_cast<std::size_t>(end() - begin()) * 8; }
    // Leaves bit mode after 1 to 16 bits of padding, at a 16-bit boundary (a whole word of padding
    // when already there); next() is then the next byte.
    void alignToBytes() {
        const std::size_t consumed = consumedBits();
        restartAt(begin() + (consumed + 16 - consumed % 16) / 8);
    }
    // Outside bit mode: passes over n raw bytes.
    void skipBytes(std::size_t n) { restartAt(next() + n); }
    const std::uint8_t* rawAt() const { return raw + (next() - begin()); }
};

// --- Huffman tables ----------------------------------------------------------------------------------
// Canonical codes, shorter codes first and, within a length, lower symbols first. Codes of up to
// TableBits bits are looked up in one step; longer ones are found by length from their first codes.
constexpr std::uint16_t kNoSymbol = 0xFFFF;

template <unsigned NumSymbols, unsigned TableBits>
class HuffmanTable {
  public:
    // false when the lengths over-subscribe the code space, or leave part of it unused without being
    // all zero (a tree the block never uses may be empty; any symbol decoded from it is an error).
    bool build(const std::uint8_t* lengths) {
        std::array<std::uint16_t, kLzxMaxCodeLength + 1> count{};
        for (unsigned s = 0; s < NumSymbols; ++s) ++count[lengths[s]];
        count[0] = 0;
        int left = 1;
        for (unsigned len = 1; len <= kLzxMaxCodeLength; ++len) {
            left = (left << 1) - count[len];
            if (left < 0) return false;
        }
        fast_.fill(0);
        count_ = count;
        if (left == (1 << kLzxMaxCodeLength)) return true;  // empty: no code decodes
        if (left != 0) return false;

        std::array<std::uint16_t, kLzxMaxCodeLength + 2> next{};
        std::uint32_t code = 0;
        for (unsigned len = 1; len <= kLzxMaxCodeLength; ++len) {
            first_[len] = code;
            offset_[len] = next[len];
            next[len + 1] = static_cast<std::uint16_t>(next[len] + count[len]);
            code = (code + count[len]) << 1;
        }
        for (unsigned s = 0; s < NumSymbols; ++s) {
            const unsigned len = lengths[s];
            if (len == 0) continue;
            const unsigned rank = next[len]++;
            sorted_[rank] = static_cast<std::uint16_t>(s);
            if (len <= TableBits) {
                const std::uint32_t c = first_[len] + (rank - offset_[len]);
                const unsigned shift = TableBits - len;
                const auto entry = static_cast<std::uint16_t>((s << 5) | len);
                std::fill_n(fast_.begin() + (c << shift), std::size_t{1} << shift, entry);
            }
        }
        return true;
    }

    // The next symbol, or kNoSymbol when no code matches. The reader holds at least 16 bits.
    std::uint16_t decode(BitReader& br) const {
        const std::uint16_t e = fast_[br.peek(TableBits)];
        if (e & 31) {
            br.consume(e & 31);
            return static_cast<std::uint16_t>(e >> 5);
        }
        return decodeLong(br);
    }

  private:
    std::uint16_t decodeLong(BitReader& br) const {
        const std::uint32_t bits = br.peek(kLzxMaxCodeLength);
        for (unsigned len = TableBits + 1; len <= kLzxMaxCodeLength; ++len) {
            const std::uint32_t index = (bits >> (kLzxMaxCodeLength - len)) - first_[len];
            if (index < count_[len]) {
                br.consume(len);
                return sorted_[offset_[len] + index];
            }
        }
        return kNoSymbol;
    }

    std::array<std::uint16_t, std::size_t{1} << TableBits> fast_{};  // symbol << 5 | length; 0: longer
    std::array<std::uint16_t, kLzxMaxCodeLength + 1> count_{};
    std::array<std::uint32_t, kLzxMaxCodeLength + 1> first_{};
    std::array<std::uint16_t, kLzxMaxCodeLength + 1> offset_{};
    std::array<std::uint16_t, NumSymbols> sorted_{};
};
static_assert(kLzxMaxMainSymbols << 5 < 0x10000);

using MainTable = HuffmanTable<kLzxMaxMainSymbols, 12>;
using LengthTable = HuffmanTable<kLzxLengthSymbols, 10>;
using AlignedTable = HuffmanTable<kLzxAlignedSymbols, 7>;
using Pretree = HuffmanTable<kLzxPretreeSymbols, 8>;

// --- The decoder -------------------------------------------------------------------------------------
class LzxDecoder final : public Decompressor {
  public:
    explicit LzxDecoder(unsigned windowBits)
        : window_(
              std::make_unique_for_overwrite<std::uint8_t[]>((std::size_t{1} << windowBits) + kCopySlack)),
          windowSize_(std::uint32_t{1} << windowBits),
          windowMask_(windowSize_ - 1),
          mainSymbols_(lzxMainSymbols(windowBits)),
          input_(kMaxBlockCompressed + 2 + kSlack) {}

    Error decodeBlock(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
        if (failed_) return Error::BadData;  // a damaged folder stays damaged
        const Error e = decodeFrame(in, out);
        if (e != Error::None) failed_ = true;
        return e;
    }

  private:
    Error decodeFrame(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
    void swapWords(std::span<const std::uint8_t> in, std::size_t from);
    Error readStreamHeader(BitReader& br);
    Error readBlockHeader(BitReader& br);
    Error readLengths(BitReader& br, std::uint8_t* lengths, unsigned count);
    template <bool Aligned>
    Error decodeTokens(BitReader& reader, std::uint32_t limit, std::uint32_t frameEnd);
    Error copyUncompressed(BitReader& br, std::uint32_t limit, std::span<const std::uint8_t> in);
    [[gnu::always_inline]] bool copyMatch(std::uint32_t pos, std::uint32_t offset, std::uint32_t length);
    void undoE8(std::span<std::uint8_t> frame) const;

    // The history, and kCopySlack bytes that wide copies may spill into. Left uncleared: a match is
    // checked to reach no further back than what this folder wrote.
    std::unique_ptr<std::uint8_t[]> window_;
    std::uint32_t windowSize_;
    std::uint32_t windowMask_;
    unsigned mainSymbols_;
    std::vector<std::uint8_t> input_;  // the frame's input and kSlack zero bytes

    std::uint32_t pos_ = 0;        // where the next byte goes in the window
    bool wrapped_ = false;         // the whole window holds history
    std::uint64_t folderOut_ = 0;  // bytes of the folder before this frame
    bool ended_ = false;           // a short frame was the folder's last
    bool failed_ = false;
    bool headerRead_ = false;
    std::uint32_t e8Size_ = 0;  // translation size; 0 with e8_ false: no translation
    bool e8_ = false;

    std::uint32_t r_[kLzxRepeatedOffsets] = {1, 1, 1};
    std::uint8_t blockType_ = 0;
    std::uint32_t blockSize_ = 0;
    std::uint32_t blockRemaining_ = 0;
    std::uint32_t overrun_ = 0;  // bytes the last match wrote past its block, taken from the next

    std::array<std::uint8_t, kLzxMaxMainSymbols> mainLengths_{};
    std::array<std::uint8_t, kLzxLengthSymbols> lengthLengths_{};
    std::array<std::uint8_t, kLzxAlignedSymbols> alignedLengths_{};
    MainTable main_;
    LengthTable length_;
    AlignedTable aligned_;
};

Error LzxDecoder::decodeFrame(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    if (out.empty() || out.size() > kLzxFrameSize || in.size() > kMaxBlockCompressed || ended_) {
        return Error::BadData;
    }
    swapWords(in, 0);
    BitReader br(input_.data(), input_.data() + in.size(), in.data());

    if (!headerRead_) CAB_TRY(readStreamHeader(br));
    const std::uint32_t frameStart = pos_;
    const std::uint32_t frameEnd = pos_ + static_cast<std::uint32_t>(out.size());
    while (pos_ < frameEnd) {
        if (blockRemaining_ == 0) CAB_TRY(readBlockHeader(br));
        const std::uint32_t limit = pos_ + std::min(blockRemaining_, frameEnd - pos_);
        const std::uint32_t start = pos_;
        if (blockType_ == kLzxBlockVerbatim) {
            CAB_TRY(decodeTokens<false>(br, limit, frameEnd));
        } else if (blockType_ == kLzxBlockAligned) {
            CAB_TRY(decodeTokens<true>(br, limit, frameEnd));
        } else {
            CAB_TRY(copyUncompressed(br, limit, in));
        }
        const std::uint32_t produced = pos_ - start;
        if (produced > blockRemaining_) overrun_ = produced - blockRemaining_;
        blockRemaining_ -= std::min(produced, blockRemaining_);
    }
    if (br.overran()) return Error::BadData;
    // Only the folder's last frame is short; a block that goes on past it is longer than the folder.
    if (out.size() < kLzxFrameSize) {
        ended_ = true;
        if (blockRemaining_ != 0 || overrun_ != 0) return Error::BadData;
    }

    std::memcpy(out.data(), window_.get() + frameStart, out.size());
    if (e8_ && folderOut_ < kLzxE8MaxFrames * kLzxFrameSize) undoE8(out);
    folderOut_ += out.size();
    if (pos_ == windowSize_) {
        pos_ = 0;
        wrapped_ = true;
    }
    return Error::None;
}

// Copies the input from byte from on into input_, the two bytes of each word from there swapped, a
// missing last byte taken as zero, then the zero slack.
void LzxDecoder::swapWords(std::span<const std::uint8_t> in, std::size_t from) {
    std::uint8_t* const dst = input_.data();
    std::size_t i = from;
    constexpr std::uint64_t kLowBytes = 0x00FF00FF00FF00FF;
    for (; i + 8 <= in.size(); i += 8) {  // four words at a time
        std::uint64_t v;
        std::memcpy(&v, in.data() + i, sizeof v);
        v = ((v & kLowBytes) << 8) | ((v >> 8) & kLowBytes);
        std::memcpy(dst + i, &v, sizeof v);
    }
    for (; i + 2 <= in.size(); i += 2) {
        dst[i] = in[i + 1];
        dst[i + 1] = in[i];
    }
    if (i < in.size()) {
        dst[i] = 0;
        dst[i + 1] = in[i];
        i += 2;
    }
    std::memset(dst + i, 0, kSlack);
}

// The first bit of a folder says whether CALL targets were translated; a 32-bit size follows if so.
Error LzxDecoder::readStreamHeader(BitReader& br) {
    br.refill();
    e8_ = br.bits(kLzxE8FlagBits) != 0;
    if (e8_) {
        const std::uint32_t high = br.bits(kLzxE8SizeBits / 2);
        e8Size_ = (high << (kLzxE8SizeBits / 2)) | br.bits(kLzxE8SizeBits / 2);
    }
    headerRead_ = true;
    return Error::None;
}

Error LzxDecoder::readBlockHeader(BitReader& br) {
    if (!br.withinSlack()) return Error::BadData;
    br.refill();
    blockType_ = static_cast<std::uint8_t>(br.bits(kLzxBlockTypeBits));
    blockSize_ = br.bits(kLzxBlockSizeBits);
    if (blockSize_ == 0 || blockSize_ < overrun_) return Error::BadData;
    blockRemaining_ = blockSize_ - overrun_;
    overrun_ = 0;

    switch (blockType_) {
        case kLzxBlockAligned:
            for (auto& len : alignedLengths_) len = static_cast<std::uint8_t>(br.bits(kLzxAlignedLengthBits));
            if (!aligned_.build(alignedLengths_.data())) return Error::BadData;
            [[fallthrough]];
        case kLzxBlockVerbatim:
            // The main tree in two runs (literals, then match symbols), each with its own pretree.
            CAB_TRY(readLengths(br, mainLengths_.data(), kLzxNumChars));
            CAB_TRY(readLengths(br, mainLengths_.data() + kLzxNumChars, mainSymbols_ - kLzxNumChars));
            CAB_TRY(readLengths(br, lengthLengths_.data(), kLzxLengthSymbols));
            if (!main_.build(mainLengths_.data()) || !length_.build(lengthLengths_.data()))
                return Error::BadData;
            return Error::None;
        case kLzxBlockUncompressed: {
            // Bit mode ends on a 16-bit boundary; the three repeated offsets follow as plain words.
            br.alignToBytes();
            if (br.next() + 4 * kLzxRepeatedOffsets > br.end()) return Error::BadData;
            for (auto& r : r_) {
                r = loadLE32(br.rawAt());
                br.skipBytes(4);
            }
            return Error::None;
        }
        default:
            return Error::BadData;
    }
}

// A pretree, then code lengths as deltas against the previous tree's (mod 17) and runs.
Error LzxDecoder::readLengths(BitReader& br, std::uint8_t* lengths, unsigned count) {
    std::array<std::uint8_t, kLzxPretreeSymbols> preLengths{};
    br.refill();
    for (auto& len : preLengths) len = static_cast<std::uint8_t>(br.bits(kLzxPretreeLengthBits));
    Pretree pre;
    if (!pre.build(preLengths.data())) return Error::BadData;

    auto delta = [](std::uint8_t previous, unsigned code) {
        return static_cast<std::uint8_t>((previous + kLzxLengthModulus - code) % kLzxLengthModulus);
    };
    for (unsigned i = 0; i < count;) {
        if (!br.withinSlack()) return Error::BadData;
        br.refill();
        const unsigned code = pre.decode(br);
        if (code < kLzxLengthModulus) {
            lengths[i] = delta(lengths[i], code);
            ++i;
            continue;
        }
        unsigned run = 0;
        std::uint8_t value = 0;
        if (code == kLzxPreZeros4) {
            run = kLzxPreZeros4Min + br.bits(kLzxPreZeros4Bits);
        } else if (code == kLzxPreZeros20) {
            run = kLzxPreZeros20Min + br.bits(kLzxPreZeros20Bits);
        } else if (code == kLzxPreSame4) {
            run = kLzxPreSame4Min + br.bits(kLzxPreSame4Bits);
            const unsigned same = pre.decode(br);
            if (same >= kLzxLengthModulus || i >= count) return Error::BadData;
            value = delta(lengths[i], same);
        } else {
            return Error::BadData;
        }
        if (run > count - i) return Error::BadData;
        std::memset(lengths + i, value, run);
        i += run;
    }
    return Error::None;
}

template <bool Aligned>
Error LzxDecoder::decodeTokens(BitReader& reader, std::uint32_t limit, std::uint32_t frameEnd) {
    BitReader br = reader;  // a local copy stays in registers
    std::uint8_t* const window = window_.get();
    std::uint32_t pos = pos_;
    std::uint32_t r0 = r_[0], r1 = r_[1], r2 = r_[2];
    Error error = Error::None;
    while (pos < limit) {
        if (!br.withinSlack()) {
            error = Error::BadData;
            break;
        }
        br.refill();
        // One refill holds three main symbols: literals run on without one.
        unsigned symbol = main_.decode(br);
        for (unsigned run = 1; symbol < kLzxNumChars; ++run) {
            window[pos++] = static_cast<std::uint8_t>(symbol);
            if (run == 3 || pos >= limit) break;
            symbol = main_.decode(br);
        }
        if (symbol < kLzxNumChars) continue;
        if (symbol == kNoSymbol) {
            error = Error::BadData;
            break;
        }
        const unsigned match = symbol - kLzxNumChars;
        std::uint32_t length = match % kLzxLengthHeaders;
        const unsigned slot = match / kLzxLengthHeaders;
        if (length == kLzxLengthHeaderMax) {
            br.refill();
            const unsigned extra = length_.decode(br);
            if (extra == kNoSymbol) {
                error = Error::BadData;
                break;
            }
            length += extra;
        }
        length += kLzxMinMatch;

        std::uint32_t offset;
        if (slot == 0) {
            offset = r0;
        } else if (slot == 1) {
            offset = r1;
            r1 = r0;
            r0 = offset;
        } else if (slot == 2) {
            offset = r2;
            r2 = r0;
            r0 = offset;
        } else {
            br.refill();
            const unsigned extra = kLzxSlots.footerBits[slot];
            std::uint32_t footer;
            if (Aligned && extra >= kLzxAlignedBits) {
                footer = br.bits(extra - kLzxAlignedBits) << kLzxAlignedBits;
                const unsigned low = aligned_.decode(br);
                if (low == kNoSymbol) {
                    error = Error::BadData;
                    break;
                }
                footer += low;
            } else {
                footer = br.bits(extra);
            }
            offset = kLzxSlots.base[slot] + footer - kLzxFormattedOffsetBias;
            r2 = r1;
            r1 = r0;
            r0 = offset;
        }
        if (length > frameEnd - pos || !copyMatch(pos, offset, length)) {
            error = Error::BadData;
            break;
        }
        pos += length;
    }
    reader = br;
    pos_ = pos;
    r_[0] = r0;
    r_[1] = r1;
    r_[2] = r2;
    return error;
}

// A match's bytes in steps of Step, the last step running up to Step - 1 bytes past its end.
template <std::uint32_t Step>
[[gnu::always_inline]] inline void copyInSteps(std::uint8_t* dst, const std::uint8_t* from,
                                               std::uint32_t length) {
    for (std::uint32_t i = 0; i < length; i += Step) std::memcpy(dst + i, from + i, Step);
}

// The same bytes with nothing written past the end: the last step ends there, overlapping the one
// before it (its source is final, as the offset is at least Step). A match shorter than a step is
// two fixed-size copies that overlap; it does not overlap its source. Matches are 2 bytes or more.
template <std::uint32_t Step>
[[gnu::always_inline]] inline void copyExactly(std::uint8_t* dst, const std::uint8_t* from,
                                               std::uint32_t length) {
    if (length >= Step) {
        for (std::uint32_t i = 0; i + Step < length; i += Step) std::memcpy(dst + i, from + i, Step);
        std::memcpy(dst + length - Step, from + length - Step, Step);
    } else if (length >= 8) {
        std::memcpy(dst, from, 8);
        std::memcpy(dst + length - 8, from + length - 8, 8);
    } else if (length >= 4) {
        std::memcpy(dst, from, 4);
        std::memcpy(dst + length - 4, from + length - 4, 4);
    } else {
        std::memcpy(dst, from, 2);
        dst[length - 1] = from[length - 1];
    }
}

// Copies a match to window[pos], which never wraps inside a frame; its source may. false when the
// offset reaches before the start of the folder or past the window.
//
// Wide copies move 8 or 16 bytes a step, never more than the offset, so that no step reads what it
// writes. Until the window has wrapped they may write up to 15 bytes past the match: nothing there
// is history yet, and past the window's end they land in the slack. Once it has wrapped, the bytes
// past the match are history a window back, which the next match may read (offsets reach to the
// window size less 3): the last step then ends exactly at the match's end, overlapping the one
// before it.
inline bool LzxDecoder::copyMatch(std::uint32_t pos, std::uint32_t offset, std::uint32_t length) {
    const std::uint32_t history = wrapped_ ? windowSize_ : pos;
    if (offset - 1 >= history) return false;  // offset 0 wraps round to fail too
    std::uint8_t* const window = window_.get();
    std::uint8_t* const dst = window + pos;
    const std::uint32_t src = (pos - offset) & windowMask_;
    if (src + length > windowSize_) {  // the source wraps round the window's end
        for (std::uint32_t i = 0; i < length; ++i) dst[i] = window[(src + i) & windowMask_];
        return true;
    }
    const std::uint8_t* const from = window + src;
    // Steps no longer than the offset never read what they are writing, even when the match overlaps
    // itself and repeats every offset bytes.
    const bool wide = offset <= windowSize_ - kWideCopy;
    if (wide && offset >= kWideCopy) {
        wrapped_ ? copyExactly<kWideCopy>(dst, from, length) : copyInSteps<kWideCopy>(dst, from, length);
    } else if (wide && offset >= 8) {
        wrapped_ ? copyExactly<8>(dst, from, length) : copyInSteps<8>(dst, from, length);
    } else if (offset >= length) {
        std::memmove(dst, from, length);  // the source may lie just ahead of dst, one window back
    } else if (offset == 1) {
        std::memset(dst, *from, length);
    } else {
        for (std::uint32_t i = 0; i < length; ++i) dst[i] = from[i];
    }
    return true;
}

Error LzxDecoder::copyUncompressed(BitReader& br, std::uint32_t limit, std::span<const std::uint8_t> in) {
    const std::uint32_t n = limit - pos_;
    if (br.next() + n > br.end()) return Error::BadData;
    std::memcpy(window_.get() + pos_, br.rawAt(), n);
    br.skipBytes(n);
    pos_ += n;
    if (n == blockRemaining_) {
        // The block ends here: an odd-sized block is padded to an even length before bit mode
        // resumes. The last block of a stream may lack its pad byte.
        if ((blockSize_ & 1) && br.next() < br.end()) br.skipBytes(1);
        // Words now start at an odd byte when a block that began in an earlier frame ends here.
        if ((br.next() - br.begin()) & 1) swapWords(in, static_cast<std::size_t>(br.next() - br.begin()));
    }
    return Error::None;
}

// Turns absolute CALL targets back into relative ones, as the compressor translated them.
void LzxDecoder::undoE8(std::span<std::uint8_t> frame) const {
    if (frame.size() <= kLzxE8Tail) return;
    std::uint8_t* const data = frame.data();
    std::uint8_t* p = data;
    std::uint8_t* const last = data + frame.size() - kLzxE8Tail;
    const auto size = static_cast<std::int64_t>(e8Size_);
    while (p < last) {
        p = static_cast<std::uint8_t*>(std::memchr(p, kLzxE8Opcode, static_cast<std::size_t>(last - p)));
        if (p == nullptr) break;
        const auto current = static_cast<std::int64_t>(folderOut_ + static_cast<std::uint64_t>(p - data));
        const std::int64_t value = static_cast<std::int32_t>(loadLE32(p + 1));
        if (value >= -current && value < size) {
            const std::int64_t relative = value >= 0 ? value - current : value + size;
            storeLE32(p + 1, static_cast<std::uint32_t>(relative));
        }
        p += 5;
    }
}

}  // namespace

std::unique_ptr<Decompressor> makeLzxDecompressor(unsigned windowBits) {
    if (!lzxWindowValid(windowBits)) return nullptr;
    return std::make_unique<LzxDecoder>(windowBits);
}

}  // namespace brixamo::cab
