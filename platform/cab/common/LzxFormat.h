// SPDX-License-Identifier: MIT
#pragma once
// The LZX bitstream inside a cabinet folder: every constant and table of the format, named once, for
// the decoder and for anything that writes such streams.
//
// A folder is one bitstream of 16-bit little-endian words read from their most significant bit, cut
// into 32 KiB frames (one per CFDATA), each padded to a 16-bit boundary.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/cab/common/Format.h"

namespace brixamo::cab {

inline constexpr std::size_t kLzxFrameSize = 32768;
static_assert(kLzxFrameSize == kMaxBlockUncompressed);

// --- Stream and block headers ------------------------------------------------------------------------
inline constexpr unsigned kLzxE8FlagBits = 1;   // the folder's first bit: CALL targets translated
inline constexpr unsigned kLzxE8SizeBits = 32;  // then the translation size, high half first
inline constexpr unsigned kLzxBlockTypeBits = 3;
inline constexpr unsigned kLzxBlockSizeBits = 24;  // bytes the block decodes to
inline constexpr std::uint8_t kLzxBlockVerbatim = 1;
inline constexpr std::uint8_t kLzxBlockAligned = 2;
inline constexpr std::uint8_t kLzxBlockUncompressed = 3;

// --- Trees -----------------------------------------------------------------------------------------
inline constexpr unsigned kLzxNumChars = 256;       // main-tree symbols below this are literals
inline constexpr unsigned kLzxLengthHeaders = 8;    // main-tree match symbols per position slot
inline constexpr unsigned kLzxLengthHeaderMax = 7;  // the header that continues in the length tree
inline constexpr unsigned kLzxMinMatch = 2;
inline constexpr unsigned kLzxMaxMatch = 257;
inline constexpr unsigned kLzxLengthSymbols = 249;  // the length tree: match lengths 9..257
inline constexpr unsigned kLzxMaxCodeLength = 16;
inline constexpr unsigned kLzxAlignedSymbols = 8;  // the low 3 bits of an offset in aligned blocks
inline constexpr unsigned kLzxAlignedLengthBits = 3;
inline constexpr unsigned kLzxAlignedBits = 3;
static_assert(kLzxMinMatch + kLzxLengthHeaderMax + kLzxLengthSymbols - 1 == kLzxMaxMatch);

// The pretree sends a tree's code lengths as deltas against the previous tree's, mod 17, and runs.
inline constexpr unsigned kLzxPretreeSymbols = 20;    // deltas 0..16 and the three run codes
inline constexpr unsigned kLzxPretreeLengthBits = 4;  // each pretree code length is sent in 4 bits
inline constexpr unsigned kLzxLengthModulus = 17;
inline constexpr unsigned kLzxPreZeros4 = 17;   // 4 + (4 bits) zero lengths
inline constexpr unsigned kLzxPreZeros20 = 18;  // 20 + (5 bits) zero lengths
inline constexpr unsigned kLzxPreSame4 = 19;    // 4 + (1 bit) copies of the delta coded next
inline constexpr unsigned kLzxPreZeros4Bits = 4;
inline constexpr unsigned kLzxPreZeros20Bits = 5;
inline constexpr unsigned kLzxPreSame4Bits = 1;
inline constexpr unsigned kLzxPreZeros4Min = 4;
inline constexpr unsigned kLzxPreZeros20Min = 20;
inline constexpr unsigned kLzxPreSame4Min = 4;
static_assert(kLzxPreSame4 + 1 == kLzxPretreeSymbols && kLzxPreZeros4 == kLzxLengthModulus);

// --- Position slots and footers --------------------------------------------------------------------------
// Slots 0..2 reuse the repeated offsets R0, R1, R2; slot s >= 3 covers formatted offsets base[s] ..
// base[s] + 2^footerBits[s] - 1, the footer carrying the low bits. A formatted offset is the real one
// plus 2, so that offsets 1 and 2 fall in slot 3.
inline constexpr unsigned kLzxRepeatedOffsets = 3;
inline constexpr std::uint32_t kLzxFormattedOffsetBias = kLzxRepeatedOffsets - 1;
inline constexpr unsigned kLzxMaxPositionSlots = 50;  // for the 2 MiB window
inline constexpr unsigned kLzxMaxFooterBits = 17;
inline constexpr unsigned kLzxMaxMainSymbols = kLzxNumChars + kLzxLengthHeaders * kLzxMaxPositionSlots;
static_assert(kLzxMaxMainSymbols == 656);

inline constexpr unsigned lzxFooterBits(unsigned slot) {
    return slot < 4 ? 0 : std::min((slot - 2) / 2, kLzxMaxFooterBits);
}

struct LzxSlotTables {
    std::array<std::uint32_t, kLzxMaxPositionSlots> base{};
    std::array<std::uint8_t, kLzxMaxPositionSlots> footerBits{};
};

inline constexpr LzxSlotTables makeLzxSlotTables() {
    LzxSlotTables t;
    std::uint32_t base = 0;
    for (unsigned s = 0; s < kLzxMaxPositionSlots; ++s) {
        t.base[s] = base;
        t.footerBits[s] = static_cast<std::uint8_t>(lzxFooterBits(s));
        base += 1u << lzxFooterBits(s);
    }
    return t;
}
inline constexpr LzxSlotTables kLzxSlots = makeLzxSlotTables();
static_assert(kLzxSlots.base[4] == 4 && kLzxSlots.base[30] == 32768 && kLzxSlots.base[37] == 393216);
static_assert(kLzxSlots.base[49] == 1966080 && kLzxSlots.footerBits[49] == 17);

// The slot of a formatted offset of at least 3 (a slot past the repeated ones).
inline constexpr unsigned lzxSlotOf(std::uint32_t formatted) {
    const auto* after = std::upper_bound(kLzxSlots.base.begin(), kLzxSlots.base.end(), formatted);
    return static_cast<unsigned>(after - kLzxSlots.base.begin()) - 1;
}
static_assert(lzxSlotOf(3) == 3 && lzxSlotOf(4) == 4 && lzxSlotOf(32768) == 30 && lzxSlotOf(32767) == 29);

// Position slots of an LZX window of 2^bits bytes: 30 for 32 KiB up to 50 for 2 MiB.
inline constexpr unsigned lzxPositionSlots(unsigned windowBits) {
    return windowBits < 20 ? 2 * windowBits : (windowBits == 20 ? 42 : 50);
}
static_assert(lzxPositionSlots(15) == 30 && lzxPositionSlots(19) == 38 && lzxPositionSlots(21) == 50);

// Main-tree symbols of a window: the literals, then eight length headers for each position slot.
inline constexpr unsigned lzxMainSymbols(unsigned windowBits) {
    return kLzxNumChars + kLzxLengthHeaders * lzxPositionSlots(windowBits);
}

// --- CALL translation ---------------------------------------------------------------------------------
inline constexpr std::uint8_t kLzxE8Opcode = 0xE8;     // x86 CALL, whose target the compressor made absolute
inline constexpr std::size_t kLzxE8MaxFrames = 32768;  // translated: only the first 1 GiB of a folder
inline constexpr std::size_t kLzxE8Tail = 10;          // the last bytes of a frame are never translated

}  // namespace brixamo::cab
