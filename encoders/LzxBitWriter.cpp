// SPDX-License-Identifier: MIT
#include "encoders/LzxBitWriter.h"

#include <algorithm>
#include <array>

#include "platform/cab/common/Endian.h"
#include "platform/cab/common/LzxFormat.h"

namespace brixamo::cab {

void LzxBitWriter::put(std::uint32_t value, unsigned n) {
    if (n == 0) return;
    acc_ = (acc_ << n) | (value & (0xFFFFFFFFu >> (32 - n)));
    accBits_ += n;
    while (accBits_ >= 16) {
        accBits_ -= 16;
        const auto word = static_cast<std::uint16_t>(acc_ >> accBits_);
        out_.push_back(static_cast<std::uint8_t>(word));
        out_.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    bitCount_ += n;
}

void LzxBitWriter::raw(std::span<const std::uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    bitCount_ += 8 * bytes.size();
}

void LzxBitWriter::rawLE32(std::uint32_t v) {
    std::uint8_t b[4];
    storeLE32(b, v);
    raw(b);
}

std::vector<std::uint8_t> LzxBitWriter::takeFrame() {
    alignWord();
    std::vector<std::uint8_t> frame;
    frame.swap(out_);
    return frame;
}

std::vector<std::uint32_t> lzxCanonicalCodes(std::span<const std::uint8_t> lengths) {
    std::array<std::uint32_t, kLzxMaxCodeLength + 2> next{};
    for (const std::uint8_t len : lengths) ++next[len];
    next[0] = 0;
    std::uint32_t code = 0;
    std::array<std::uint32_t, kLzxMaxCodeLength + 1> first{};
    for (unsigned len = 1; len <= kLzxMaxCodeLength; ++len) {
        code = (code + next[len - 1]) << 1;
        first[len] = code;
    }
    std::vector<std::uint32_t> codes(lengths.size(), 0);
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] != 0) codes[s] = first[lengths[s]]++;
    }
    return codes;
}

void lzxWriteTreeLengths(LzxBitWriter& w, std::span<const std::uint8_t> previous,
                         std::span<const std::uint8_t> lengths) {
    std::array<std::uint8_t, kLzxPretreeSymbols> pre{};
    for (unsigned s = 0; s < kLzxPretreeSymbols; ++s) pre[s] = s < 12 ? 4 : 5;
    const std::vector<std::uint32_t> codes = lzxCanonicalCodes(pre);
    auto emit = [&](unsigned symbol) { w.put(codes[symbol], pre[symbol]); };
    for (const std::uint8_t len : pre) w.put(len, kLzxPretreeLengthBits);

    auto delta = [&](std::size_t i) {
        return (previous[i] + kLzxLengthModulus - lengths[i]) % kLzxLengthModulus;
    };
    constexpr std::size_t kZeros20Max = kLzxPreZeros20Min + (1u << kLzxPreZeros20Bits) - 1;
    constexpr std::size_t kZeros4Max = kLzxPreZeros4Min + (1u << kLzxPreZeros4Bits) - 1;
    constexpr std::size_t kSame4Max = kLzxPreSame4Min + (1u << kLzxPreSame4Bits) - 1;
    for (std::size_t i = 0; i < lengths.size();) {
        std::size_t run = 1;
        while (i + run < lengths.size() && lengths[i + run] == lengths[i]) ++run;
        if (lengths[i] == 0 && run >= kLzxPreZeros20Min) {
            run = std::min(run, kZeros20Max);
            emit(kLzxPreZeros20);
            w.put(static_cast<std::uint32_t>(run - kLzxPreZeros20Min), kLzxPreZeros20Bits);
        } else if (lengths[i] == 0 && run >= kLzxPreZeros4Min) {
            run = std::min(run, kZeros4Max);
            emit(kLzxPreZeros4);
            w.put(static_cast<std::uint32_t>(run - kLzxPreZeros4Min), kLzxPreZeros4Bits);
        } else if (run >= kLzxPreSame4Min) {
            run = std::min(run, kSame4Max);
            emit(kLzxPreSame4);
            w.put(static_cast<std::uint32_t>(run - kLzxPreSame4Min), kLzxPreSame4Bits);
            emit(delta(i));
        } else {
            run = 1;
            emit(delta(i));
        }
        i += run;
    }
}

}  // namespace brixamo::cab
