// SPDX-License-Identifier: MIT
#pragma once
// Quantum's constants, slot tables and adaptive frequency models, shared by the decoder and by the
// tests' encoder so that both sides adapt their models identically.

#include <array>
#include <cstdint>
#include <utility>

namespace brixamo::cab::quantum {

// --- Stream layout ----------------------------------------------------------------------------------
inline constexpr unsigned kFrameSize = 32768;  // one data block; the coder restarts at each one
inline constexpr unsigned kCodeBits = 16;      // width of the arithmetic coder's registers

// The selector says what comes next: a literal from one of four 64-byte ranges, or a match.
inline constexpr unsigned kLiteralModels = 4;
inline constexpr unsigned kLiteralModelSize = 64;
inline constexpr unsigned kSelectorMatch3 = 4;     // a match of 3 bytes
inline constexpr unsigned kSelectorMatch4 = 5;     // a match of 4 bytes
inline constexpr unsigned kSelectorMatchLong = 6;  // a match whose length is coded too
inline constexpr unsigned kSelectors = 7;

inline constexpr unsigned kMatch3Length = 3;
inline constexpr unsigned kMatch4Length = 4;
inline constexpr unsigned kLongMatchMinLength = 5;  // added to the coded length of a long match

// Position slots: a window of 2^N bytes needs 2N slots; the short matches use at most the first few.
inline constexpr unsigned kMaxPositionSlots = 42;
inline constexpr unsigned kMatch3MaxSlots = 24;
inline constexpr unsigned kMatch4MaxSlots = 36;
inline constexpr unsigned kLengthSlots = 27;

inline constexpr std::array<std::uint32_t, kMaxPositionSlots> kPositionBase = {
    0,     1,      2,      3,      4,      6,      8,      12,      16,     24,    32,
    48,    64,     96,     128,    192,    256,    384,    512,     768,    1024,  1536,
    2048,  3072,   4096,   6144,   8192,   12288,  16384,  24576,   32768,  49152, 65536,
    98304, 131072, 196608, 262144, 393216, 524288, 786432, 1048576, 1572864};
inline constexpr std::array<std::uint8_t, kMaxPositionSlots> kPositionExtraBits = {
    0, 0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,
    9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18, 19, 19};
inline constexpr std::array<std::uint16_t, kLengthSlots> kLengthBase = {
    0, 1, 2, 3, 4, 5, 6, 8, 10, 12, 14, 18, 22, 26, 30, 38, 46, 54, 62, 78, 94, 110, 126, 158, 190, 222, 254};
inline constexpr std::array<std::uint8_t, kLengthSlots> kLengthExtraBits = {
    0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr unsigned kMaxMatchLength = kLongMatchMinLength + kLengthBase[kLengthSlots - 1];
inline constexpr unsigned kMaxExtraBits = 19;

// Each slot's range ends where the next one begins, and the last slot of a window of 2^N bytes
// reaches exactly 2^N back.
static_assert(kPositionBase[41] + (1u << kPositionExtraBits[41]) == 1u << 21);
static_assert(kPositionBase[19] + (1u << kPositionExtraBits[19]) == 1u << 10);
static_assert(kLengthBase[25] + (1u << kLengthExtraBits[25]) == kLengthBase[26]);
static_assert(kMaxMatchLength == 259);

// Position slots available to each kind of match for a window of 2^windowBits bytes.
constexpr unsigned positionSlots(unsigned windowBits) {
    return 2 * windowBits;
}
constexpr unsigned match3Slots(unsigned windowBits) {
    return positionSlots(windowBits) < kMatch3MaxSlots ? positionSlots(windowBits) : kMatch3MaxSlots;
}
constexpr unsigned match4Slots(unsigned windowBits) {
    return positionSlots(windowBits) < kMatch4MaxSlots ? positionSlots(windowBits) : kMatch4MaxSlots;
}

// --- Adaptive models --------------------------------------------------------------------------------
inline constexpr unsigned kMaxModelSymbols = 64;
inline constexpr unsigned kFrequencyStep = 8;         // added to a symbol's frequency each time it is coded
inline constexpr unsigned kMaxTotalFrequency = 3800;  // above this the model is scaled down
inline constexpr unsigned kFirstScalesBeforeSort = 4;
inline constexpr unsigned kScalesBeforeSort = 50;
// The coder's range never falls below 2^14 between symbols, so every symbol keeps a nonzero width.
static_assert(kMaxTotalFrequency + kFrequencyStep < (1u << (kCodeBits - 2)));

// A table of symbols with cumulative frequencies. cumFreq[i] is the total frequency of the entries
// from i to the end, so cumFreq[0] is the model's total and cumFreq[count] is 0; entry i codes as
// the interval [cumFreq[i + 1], cumFreq[i]). Frequent symbols drift to the front when the table is
// sorted, which keeps the searches and updates, linear from the front, short.
struct Model {
    std::uint16_t count = 0;
    std::uint16_t scalesLeft = 0;  // scale-downs until the next one sorts the table
    std::array<std::uint16_t, kMaxModelSymbols + 1> cumFreq{};
    std::array<std::uint16_t, kMaxModelSymbols> symbol{};

    void init(unsigned firstSymbol, unsigned symbols) {
        count = static_cast<std::uint16_t>(symbols);
        scalesLeft = kFirstScalesBeforeSort;
        for (unsigned i = 0; i <= symbols; ++i) cumFreq[i] = static_cast<std::uint16_t>(symbols - i);
        for (unsigned i = 0; i < symbols; ++i) symbol[i] = static_cast<std::uint16_t>(firstSymbol + i);
    }

    unsigned total() const { return cumFreq[0]; }

    // Counts one more occurrence of the entry just coded.
    void update(unsigned entry) {
        for (unsigned i = 0; i <= entry; ++i)
            cumFreq[i] = static_cast<std::uint16_t>(cumFreq[i] + kFrequencyStep);
        if (cumFreq[0] > kMaxTotalFrequency) scaleDown();
    }

  private:
    void scaleDown() {
        if (--scalesLeft != 0) {
            halveKeepingOrder();
        } else {
            scalesLeft = kScalesBeforeSort;
            halveAndSort();
        }
    }

    // Halves the cumulative frequencies from the back, keeping every entry at least 1 wide.
    void halveKeepingOrder() {
        for (unsigned i = count; i-- > 0;) {
            cumFreq[i] = static_cast<std::uint16_t>(cumFreq[i] >> 1);
            if (cumFreq[i] <= cumFreq[i + 1]) cumFreq[i] = static_cast<std::uint16_t>(cumFreq[i + 1] + 1);
        }
    }

    // Halves each frequency, rounding up, and sorts the entries by frequency, most frequent first.
    // The exchange sort is part of the format: entries of equal frequency must end up in the same
    // order as the encoder's.
    void halveAndSort() {
        std::array<std::uint16_t, kMaxModelSymbols> freq{};
        for (unsigned i = 0; i < count; ++i)
            freq[i] = static_cast<std::uint16_t>((cumFreq[i] - cumFreq[i + 1] + 1) >> 1);
        for (unsigned i = 0; i + 1 < count; ++i) {
            for (unsigned j = i + 1; j < count; ++j) {
                if (freq[i] < freq[j]) {
                    std::swap(freq[i], freq[j]);
                    std::swap(symbol[i], symbol[j]);
                }
            }
        }
        cumFreq[count] = 0;
        for (unsigned i = count; i-- > 0;) cumFreq[i] = static_cast<std::uint16_t>(cumFreq[i + 1] + freq[i]);
    }
};

// Every model of one folder, in the order the stream uses them.
struct Models {
    Model selector;
    std::array<Model, kLiteralModels> literal;
    Model match3;     // positions of 3-byte matches
    Model match4;     // positions of 4-byte matches
    Model matchLong;  // positions of longer matches
    Model length;     // lengths of longer matches

    void init(unsigned windowBits) {
        selector.init(0, kSelectors);
        for (unsigned i = 0; i < kLiteralModels; ++i)
            literal[i].init(i * kLiteralModelSize, kLiteralModelSize);
        match3.init(0, match3Slots(windowBits));
        match4.init(0, match4Slots(windowBits));
        matchLong.init(0, positionSlots(windowBits));
        length.init(0, kLengthSlots);
    }
};

}  // namespace brixamo::cab::quantum
