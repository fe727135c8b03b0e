// SPDX-License-Identifier: MIT
#include "encoders/QuantumTestEncoder.h"

#include <algorithm>
#include <stdexcept>

#include "encoders/OneFolderCabinet.h"
#include "platform/cab/common/Format.h"

namespace brixamo::test {

namespace q = cab::quantum;

namespace {

constexpr std::uint32_t kTop = 1u << (q::kCodeBits - 1);
constexpr std::uint32_t kSecond = kTop >> 1;
constexpr std::uint32_t kMask = (1u << q::kCodeBits) - 1;

// The slot whose range holds value, among the first `slots` of a table.
// How far back the first `slots` position slots reach.
std::size_t reach(unsigned slots) {
    return q::kPositionBase[slots - 1] + (std::size_t{1} << q::kPositionExtraBits[slots - 1]);
}

template <typename Table>
unsigned slotFor(const Table& base, unsigned slots, std::uint32_t value) {
    unsigned slot = 0;
    while (slot + 1 < slots && base[slot + 1] <= value) ++slot;
    return slot;
}

}  // namespace

QuantumTestEncoder::QuantumTestEncoder(unsigned windowBits) : windowBits_(windowBits) {
    models_.init(windowBits);
}

void QuantumTestEncoder::putCodeBit(unsigned bit) {
    codeBits_.push_back(static_cast<std::uint8_t>(bit));
    for (; pending_ > 0; --pending_) codeBits_.push_back(static_cast<std::uint8_t>(!bit));
}

void QuantumTestEncoder::encodeSymbol(q::Model& model, unsigned symbol) {
    unsigned entry = 0;
    while (entry < model.count && model.symbol[entry] != symbol) ++entry;
    if (entry == model.count) throw std::invalid_argument("symbol outside its model");
    const std::uint32_t range = high_ - low_ + 1;
    const std::uint32_t total = model.total();
    high_ = low_ + model.cumFreq[entry] * range / total - 1;
    low_ = low_ + model.cumFreq[entry + 1] * range / total;
    model.update(entry);
    for (;;) {
        if (!((low_ ^ high_) & kTop)) {
            putCodeBit(low_ >> (q::kCodeBits - 1));
        } else if ((low_ & kSecond) && !(high_ & kSecond)) {
            ++pending_;
            low_ &= kSecond - 1;
            high_ |= kSecond;
        } else {
            break;
        }
        low_ = (low_ << 1) & kMask;
        high_ = ((high_ << 1) | 1) & kMask;
        ++shifts_;
    }
}

// The decoder keeps 16 coder bits ahead in its code register, so plain bits it reads now sit in the
// stream after the 16 coder bits that follow the ones settled so far.
void QuantumTestEncoder::putRaw(std::uint32_t value, unsigned bits) {
    if (bits > 0) raws_.push_back({shifts_ + q::kCodeBits, value, bits});
}

void QuantumTestEncoder::encodeMatch(const QuantumToken& t) {
    const std::uint32_t distance = t.offset - 1;
    q::Model* positions = &models_.matchLong;
    unsigned slots = q::positionSlots(windowBits_);
    if (t.length == q::kMatch3Length) {
        encodeSymbol(models_.selector, q::kSelectorMatch3);
        positions = &models_.match3;
        slots = q::match3Slots(windowBits_);
    } else if (t.length == q::kMatch4Length) {
        encodeSymbol(models_.selector, q::kSelectorMatch4);
        positions = &models_.match4;
        slots = q::match4Slots(windowBits_);
    } else {
        if (t.length < q::kLongMatchMinLength || t.length > q::kMaxMatchLength)
            throw std::invalid_argument("match length outside the format");
        encodeSymbol(models_.selector, q::kSelectorMatchLong);
        const std::uint32_t coded = t.length - q::kLongMatchMinLength;
        const unsigned lengthSlot = slotFor(q::kLengthBase, q::kLengthSlots, coded);
        encodeSymbol(models_.length, lengthSlot);
        putRaw(coded - q::kLengthBase[lengthSlot], q::kLengthExtraBits[lengthSlot]);
    }
    const unsigned slot = slotFor(q::kPositionBase, slots, distance);
    if (distance - q::kPositionBase[slot] >= (1u << q::kPositionExtraBits[slot]))
        throw std::invalid_argument("offset beyond what the match kind reaches");
    encodeSymbol(*positions, slot);
    putRaw(distance - q::kPositionBase[slot], q::kPositionExtraBits[slot]);
}

std::vector<std::uint8_t> QuantumTestEncoder::encodeFrame(std::span<const QuantumToken> tokens) {
    low_ = 0;
    high_ = kMask;
    pending_ = 0;
    shifts_ = 0;
    codeBits_.clear();
    raws_.clear();
    for (const QuantumToken& t : tokens) {
        if (t.length == 0) {
            const unsigned range = t.literal / q::kLiteralModelSize;
            encodeSymbol(models_.selector, range);
            encodeSymbol(models_.literal[range], t.literal);
        } else {
            encodeMatch(t);
        }
    }
    return finishFrame();
}

// Settles the final interval with two bits (a point inside it whatever follows), then pads the
// coder bits to everything the decoder will have read, and merges in the plain bits.
std::vector<std::uint8_t> QuantumTestEncoder::finishFrame() {
    ++pending_;
    putCodeBit(low_ >= kSecond ? 1 : 0);
    codeBits_.resize(std::max<std::size_t>(codeBits_.size(), shifts_ + q::kCodeBits), 0);

    std::vector<std::uint8_t> bits;
    std::size_t raw = 0;
    for (std::size_t i = 0; i <= codeBits_.size(); ++i) {
        for (; raw < raws_.size() && raws_[raw].beforeCodeBit == i; ++raw) {
            for (unsigned b = raws_[raw].bits; b-- > 0;) bits.push_back((raws_[raw].value >> b) & 1);
        }
        if (i < codeBits_.size()) bits.push_back(codeBits_[i]);
    }
    // Real frames end two to nine bits past what the decoder takes, and some readers insist on it.
    bits.resize(bits.size() + 2, 0);
    std::vector<std::uint8_t> out((bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i)
        out[i / 8] |= static_cast<std::uint8_t>(bits[i] << (7 - i % 8));
    return out;
}

std::vector<std::vector<std::uint8_t>> QuantumTestEncoder::encode(std::span<const std::uint8_t> data) {
    std::vector<std::vector<std::uint8_t>> blocks;
    for (const auto& frame : findQuantumTokens(data, windowBits_)) blocks.push_back(encodeFrame(frame));
    return blocks;
}

std::vector<std::vector<QuantumToken>> findQuantumTokens(std::span<const std::uint8_t> data,
                                                         unsigned windowBits) {
    constexpr unsigned kHashBits = 16;
    constexpr std::uint32_t kNone = UINT32_MAX;
    constexpr int kTries = 32;
    const std::size_t window = std::size_t{1} << windowBits;
    // Hash chains over every position so far: head holds the latest position of each hash of three
    // bytes, previous links each position to the one before it with the same hash.
    std::vector<std::uint32_t> head(std::size_t{1} << kHashBits, kNone), previous(data.size(), kNone);
    auto hash = [&](std::size_t i) {
        return ((data[i] << 10) ^ (data[i + 1] << 5) ^ data[i + 2]) & ((1u << kHashBits) - 1);
    };
    auto remember = [&](std::size_t i) {
        if (i + 3 > data.size()) return;
        previous[i] = head[hash(i)];
        head[hash(i)] = static_cast<std::uint32_t>(i);
    };

    std::vector<std::vector<QuantumToken>> frames;
    for (std::size_t frameStart = 0; frameStart < data.size(); frameStart += q::kFrameSize) {
        const std::size_t frameEnd = std::min(data.size(), frameStart + q::kFrameSize);
        std::vector<QuantumToken>& tokens = frames.emplace_back();
        for (std::size_t pos = frameStart; pos < frameEnd;) {
            unsigned bestLength = 0, bestOffset = 0;
            if (pos + 3 <= frameEnd) {
                int tries = kTries;
                for (std::uint32_t c = head[hash(pos)]; c != kNone && pos - c <= window && tries-- > 0;
                     c = previous[c]) {
                    const std::size_t offset = pos - c;
                    const std::size_t limit = std::min<std::size_t>(q::kMaxMatchLength, frameEnd - pos);
                    std::size_t length = 0;
                    while (length < limit && data[c + length] == data[pos + length]) ++length;
                    // short matches reach only as far as their own slots
                    const bool reachable =
                        length >= q::kLongMatchMinLength ||
                        (length >= q::kMatch3Length &&
                         offset <= reach(length == q::kMatch3Length ? q::match3Slots(windowBits)
                                                                    : q::match4Slots(windowBits)));
                    if (length > bestLength && reachable) {
                        bestLength = static_cast<unsigned>(length);
                        bestOffset = static_cast<unsigned>(offset);
                    }
                }
            }
            const unsigned step = bestLength >= q::kMatch3Length ? bestLength : 1;
            tokens.push_back(step > 1 ? QuantumToken::match(bestLength, bestOffset)
                                      : QuantumToken::lit(data[pos]));
            for (unsigned i = 0; i < step; ++i) remember(pos + i);
            pos += step;
        }
    }
    return frames;
}

std::vector<std::uint8_t> quantumCabinet(unsigned level, unsigned windowBits,
                                         const std::vector<std::vector<std::uint8_t>>& frames,
                                         std::size_t fileSize, const std::string& name) {
    std::vector<cab::EncodedBlock> blocks;
    std::size_t remaining = fileSize;
    for (const auto& frame : frames) {
        const auto uncompressed = static_cast<std::uint16_t>(std::min<std::size_t>(remaining, q::kFrameSize));
        remaining -= uncompressed;
        blocks.push_back({frame, uncompressed});
    }
    const auto type = static_cast<std::uint16_t>(cab::kCompressQuantum | (level << cab::kQuantumLevelShift) |
                                                 (windowBits << cab::kWindowBitsShift));
    return cab::oneFolderCabinet(type, name, static_cast<std::uint32_t>(fileSize), blocks);
}

}  // namespace brixamo::test
