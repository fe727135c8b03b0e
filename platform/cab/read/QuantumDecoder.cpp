// SPDX-License-Identifier: MIT
// Quantum: an LZ77 window of 2^10 to 2^21 bytes whose literals, match positions and lengths are
// coded with a 16-bit arithmetic coder over adaptive frequency models. The low bits of positions
// and lengths follow in the same bit stream as plain bits. Each data block is one frame: the coder
// restarts at the block's first byte, while the models and the window carry on across the folder.

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "platform/cab/common/Codec.h"
#include "platform/cab/common/Format.h"
#include "platform/cab/common/QuantumModel.h"
#include "platform/cab/read/Decoders.h"
#include "platform/cab/read/MsbBitReader.h"

namespace brixamo::cab {
namespace {

using quantum::kCodeBits;

// Real frames end a few bits after the decoder's last read. An encoder that flushed only what
// decoding needs could leave part of the coder's 16-bit lookahead unwritten, but no more: past
// that, the block was cut short.
constexpr std::size_t kMaxOverreadBits = kCodeBits;

// The arithmetic decoder: low and high bound the current interval, code is the 16 stream bits
// under it. The interval always holds code, whatever the input, so decoding cannot derail.
class ArithmeticDecoder {
  public:
    explicit ArithmeticDecoder(MsbBitReader& bits) : bits_(bits), state_{0, kMask, bits.take(kCodeBits)} {}

    unsigned decode(quantum::Model& model) {
        State s = state_;  // a local copy stays in registers while the model's tables are written
        const std::uint32_t range = s.high - s.low + 1;
        const std::uint32_t total = model.total();
        // The entry whose interval holds code: the last i with cumFreq[i] / total above
        // (code - low + 1) / range, compared cross-multiplied to spare a division.
        const std::uint32_t scaledCode = (s.code - s.low + 1) * total;
        unsigned entry = 1;
        while (entry < model.count && model.cumFreq[entry] * range >= scaledCode) ++entry;
        --entry;
        const unsigned symbol = model.symbol[entry];
        s.high = s.low + model.cumFreq[entry] * range / total - 1;
        s.low = s.low + model.cumFreq[entry + 1] * range / total;
        model.update(entry);
        renormalise(s);
        state_ = s;
        return symbol;
    }

  private:
    static constexpr std::uint32_t kTop = 1u << (kCodeBits - 1);
    static constexpr std::uint32_t kSecond = kTop >> 1;
    static constexpr std::uint32_t kMask = (1u << kCodeBits) - 1;

    struct State {
        std::uint32_t low, high, code;
    };

    // Shifts out the bits that low and high agree on, all at once; when they straddle the middle
    // closely (01... and 10...), drops their second bit instead, remembering it in code.
    void renormalise(State& s) {
        for (;;) {
            const auto same =
                static_cast<unsigned>(std::countl_zero(static_cast<std::uint16_t>(s.low ^ s.high)));
            if (same != 0) shift(s, same);
            if (!(s.low & kSecond) || (s.high & kSecond)) break;
            s.code ^= kSecond;
            s.low &= kSecond - 1;
            s.high |= kSecond;
            shift(s, 1);
        }
    }

    void shift(State& s, unsigned n) {
        s.low = (s.low << n) & kMask;
        s.high = ((s.high << n) | ((1u << n) - 1)) & kMask;
        s.code = ((s.code << n) | bits_.take(n)) & kMask;
    }

    MsbBitReader& bits_;
    State state_;
};

class QuantumDecompressor final : public Decompressor {
  public:
    explicit QuantumDecompressor(unsigned windowBits)
        : windowSize_(std::size_t{1} << windowBits),
          capacity_(2 * windowSize_ + quantum::kFrameSize),
          window_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity_)) {
        models_.init(windowBits);
    }

    Error decodeBlock(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
        if (failed_ || out.size() > quantum::kFrameSize) return fail();
        if (out.empty()) return Error::None;
        makeRoom(out.size());
        const std::size_t start = position_;
        if (!decodeFrame(in, start + out.size())) return fail();
        std::memcpy(out.data(), window_.get() + start, out.size());
        return Error::None;
    }

  private:
    Error fail() {
        failed_ = true;
        return Error::BadData;
    }

    // Keeps the last window's worth of history at the front once the frame would not fit behind it;
    // the buffer is twice the window, so this moves each byte about once.
    void makeRoom(std::size_t frame) {
        if (position_ + frame <= capacity_) return;
        const std::size_t keep = std::min(position_, windowSize_);
        std::memmove(window_.get(), window_.get() + position_ - keep, keep);
        position_ = keep;
    }

    // Decodes up to window position end; false when the stream is damaged.
    bool decodeFrame(std::span<const std::uint8_t> in, std::size_t end) {
        MsbBitReader bits(in.data(), in.data() + in.size());
        ArithmeticDecoder coder(bits);
        std::uint8_t* const window = window_.get();
        std::size_t pos = position_;
        while (pos < end) {
            const unsigned selector = coder.decode(models_.selector);
            if (selector < quantum::kLiteralModels) {
                window[pos++] = static_cast<std::uint8_t>(coder.decode(models_.literal[selector]));
            } else {
                const Match match = decodeMatch(selector, coder, bits);
                // pos counts every byte of history the buffer still holds
                if (match.length > end - pos || match.offset > pos) return false;
                copyMatch(window + pos, match);
                pos += match.length;
            }
            if (bits.overreadBits() > kMaxOverreadBits) return false;
        }
        position_ = pos;
        return true;
    }

    struct Match {
        std::size_t length;
        std::size_t offset;
    };

    Match decodeMatch(unsigned selector, ArithmeticDecoder& coder, MsbBitReader& bits) {
        std::size_t length = 0;
        quantum::Model* positions = nullptr;
        switch (selector) {
            case quantum::kSelectorMatch3:
                length = quantum::kMatch3Length;
                positions = &models_.match3;
                break;
            case quantum::kSelectorMatch4:
                length = quantum::kMatch4Length;
                positions = &models_.match4;
                break;
            default: {
                const unsigned slot = coder.decode(models_.length);
                length = quantum::kLongMatchMinLength + quantum::kLengthBase[slot] +
                         bits.take(quantum::kLengthExtraBits[slot]);
                positions = &models_.matchLong;
                break;
            }
        }
        const unsigned slot = coder.decode(*positions);
        const std::size_t offset =
            quantum::kPositionBase[slot] + bits.take(quantum::kPositionExtraBits[slot]) + 1;
        return {length, offset};
    }

    // Copies forwards, so that a match overlapping its own output repeats it.
    static void copyMatch(std::uint8_t* dest, const Match& match) {
        const std::uint8_t* src = dest - match.offset;
        if (match.offset >= match.length) {
            std::memcpy(dest, src, match.length);
        } else {
            for (std::size_t i = 0; i < match.length; ++i) dest[i] = src[i];
        }
    }

    const std::size_t windowSize_;
    const std::size_t capacity_;
    std::unique_ptr<std::uint8_t[]> window_;
    std::size_t position_ = 0;  // where the next frame goes; window_[0, position_) is history
    quantum::Models models_;
    bool failed_ = false;
};

}  // namespace

std::unique_ptr<Decompressor> makeQuantumDecompressor(unsigned level, unsigned windowBits) {
    if (!quantumParametersValid(level, windowBits)) return nullptr;
    return std::make_unique<QuantumDecompressor>(windowBits);
}

}  // namespace brixamo::cab
