// SPDX-License-Identifier: MIT
#include "encoders/LzxEncoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <queue>
#include <vector>

#include "encoders/LzxBitWriter.h"
#include "platform/cab/common/LzxFormat.h"

namespace brixamo::cab {
namespace {

constexpr unsigned kHashBits = 16;
constexpr unsigned kMaxChain = 8;
constexpr unsigned kNiceMatch = 48;  // long enough: stop searching
constexpr unsigned kMinMatch = 3;    // two-byte matches rarely pay for themselves
// What follows an uncompressed block's type and size, once padded to 16 bits: R0, R1 and R2 as
// 32-bit words.
constexpr std::size_t kUncompressedHeaderBytes = 4 * kLzxRepeatedOffsets;

struct Token {
    std::uint32_t value;   // a literal byte, or the match offset
    std::uint16_t length;  // 0 for a literal
    std::uint8_t slot;     // a match's position slot: 0 for R0, else the offset's
};

std::uint32_t hash3(const std::uint8_t* p) {
    return ((p[0] << 16 | p[1] << 8 | p[2]) * 2654435761u) >> (32 - kHashBits);
}

// The folder's input, a window of it kept behind the frame being encoded, and greedy longest matches
// over hash chains of absolute positions; matches never cross a frame's end.
class MatchFinder {
  public:
    explicit MatchFinder(unsigned windowBits)
        : window_(std::size_t{1} << windowBits),
          maxOffset_(window_ - 3),
          mask_(window_ - 1),
          buffer_(2 * window_),
          head_(1u << kHashBits, -1),
          prev_(window_, -1) {}

    // Adds the next frame; what is more than a window behind it is let go. The kept window moves to
    // the buffer's front once for every window of input: a byte copied for each byte added.
    void append(std::span<const std::uint8_t> frame) {
        if (end_ - base_ + frame.size() > buffer_.size()) {
            const std::size_t keep = std::min(window_, end_ - base_);
            std::memmove(buffer_.data(), buffer_.data() + (end_ - base_ - keep), keep);
            base_ = end_ - keep;
        }
        std::memcpy(buffer_.data() + (end_ - base_), frame.data(), frame.size());
        end_ += frame.size();
    }
    std::size_t end() const { return end_; }  // the input so far

    Token next(std::size_t pos, std::size_t frameEnd) const {
        const std::uint8_t* const cur = &buffer_[pos - base_];
        Token best{*cur, 0, 0};
        const std::size_t limit = std::min<std::size_t>(kLzxMaxMatch, frameEnd - pos);
        if (limit < kMinMatch) return best;
        std::int64_t cand = head_[hash3(cur)];
        for (unsigned chain = 0; cand >= 0 && chain < kMaxChain; ++chain, cand = prev_[cand & mask_]) {
            const std::size_t offset = pos - static_cast<std::size_t>(cand);
            if (offset > maxOffset_ || offset == 0) break;
            const std::uint8_t* const from = cur - offset;
            if (best.length && from[best.length] != cur[best.length]) continue;  // cannot beat it
            std::size_t len = 0;
            while (len < limit && from[len] == cur[len]) ++len;
            if (len >= kMinMatch && len > best.length)
                best = {static_cast<std::uint32_t>(offset), static_cast<std::uint16_t>(len), 0};
            if (len == limit || len >= kNiceMatch) break;
        }
        return best;
    }

    // Hashes every position before pos whose three bytes are in; a frame's last two wait for the next.
    void insertUpTo(std::size_t pos) {
        for (const std::size_t last = std::min(pos, end_ - std::min<std::size_t>(end_, 2)); inserted_ < last;
             ++inserted_) {
            const std::uint32_t h = hash3(&buffer_[inserted_ - base_]);
            prev_[inserted_ & mask_] = head_[h];
            head_[h] = static_cast<std::int32_t>(inserted_);
        }
    }

  private:
    std::size_t window_;
    std::size_t maxOffset_;
    std::size_t mask_;
    std::vector<std::uint8_t> buffer_;  // input from base_ to end_
    std::size_t base_ = 0, end_ = 0, inserted_ = 0;
    std::vector<std::int32_t> head_, prev_;  // prev_: the chain, one window of positions round
};

// Huffman code lengths for the counts, at most 16 bits; at least two codes whenever any symbol is
// used, so that the code is complete.
std::vector<std::uint8_t> codeLengths(std::vector<std::uint32_t> counts) {
    std::vector<std::uint8_t> lengths(counts.size(), 0);
    std::vector<unsigned> used;
    for (unsigned s = 0; s < counts.size(); ++s) {
        if (counts[s]) used.push_back(s);
    }
    if (used.empty()) return lengths;
    if (used.size() == 1) {
        const unsigned other = used[0] == 0 ? 1 : 0;
        counts[other] = 1;
        used.push_back(other);
    }
    for (;;) {
        // Nodes: leaves first, then internal ones; depth found by walking parents.
        using Node = std::pair<std::uint64_t, unsigned>;
        std::priority_queue<Node, std::vector<Node>, std::greater<>> heap;
        std::vector<unsigned> parent(2 * used.size(), 0);
        for (unsigned i = 0; i < used.size(); ++i) heap.push({counts[used[i]], i});
        unsigned next = static_cast<unsigned>(used.size());
        while (heap.size() > 1) {
            const Node a = heap.top();
            heap.pop();
            const Node b = heap.top();
            heap.pop();
            parent[a.second] = parent[b.second] = next;
            heap.push({a.first + b.first, next++});
        }
        const unsigned root = next - 1;
        std::vector<unsigned> depth(next, 0);
        for (unsigned n = root; n-- > 0;) depth[n] = depth[parent[n]] + 1;
        unsigned longest = 0;
        for (unsigned i = 0; i < used.size(); ++i) longest = std::max(longest, depth[i]);
        if (longest <= kLzxMaxCodeLength) {
            for (unsigned i = 0; i < used.size(); ++i) lengths[used[i]] = static_cast<std::uint8_t>(depth[i]);
            return lengths;
        }
        for (const unsigned s : used) counts[s] = (counts[s] + 1) / 2;  // flatten and try again
    }
}

// The repeated offsets, as the decoder keeps them: a match names R0 by slot 0 (the only one this
// compressor reuses); any other offset becomes R0 and pushes the others down.
struct RepeatedOffsets {
    std::uint32_t r[kLzxRepeatedOffsets] = {1, 1, 1};

    unsigned slotOf(std::uint32_t offset) {
        if (offset == r[0]) return 0;
        r[2] = r[1];
        r[1] = r[0];
        r[0] = offset;
        return lzxSlotOf(offset + kLzxFormattedOffsetBias);
    }
};

// Each frame is one block: a verbatim block of the frame's tokens, or an uncompressed one where that
// is smaller. What carries from frame to frame is the window, the repeated offsets and the code
// lengths the next trees are sent as deltas of.
class LzxCompressor final : public Compressor {
  public:
    explicit LzxCompressor(unsigned windowBits)
        : windowBits_(windowBits),
          finder_(windowBits),
          mainSymbols_(lzxMainSymbols(windowBits)),
          prevMain_(mainSymbols_, 0),
          prevLength_(kLzxLengthSymbols, 0),
          mainCounts_(mainSymbols_),
          lengthCounts_(kLzxLengthSymbols) {}

    std::uint16_t typeCompress() const override { return lzxType(windowBits_); }
    bool independentBlocks() const override { return false; }
    void setHistory(std::span<const std::uint8_t>) override {}  // the window is the history

    Error encodeBlock(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) override {
        // Only a folder's last frame is short: nothing may follow it.
        if (in.empty() || in.size() > kLzxFrameSize || ended_) return Error::Unsupported;
        ended_ = in.size() < kLzxFrameSize;
        const std::size_t start = finder_.end();
        finder_.append(in);
        finder_.insertUpTo(start);
        RepeatedOffsets offsets = offsets_;
        findTokens(start, offsets);

        const std::vector<std::uint8_t> main = codeLengths(mainCounts_), length = codeLengths(lengthCounts_);
        LzxBitWriter w;
        streamHeader(w);
        w.put(kLzxBlockVerbatim, kLzxBlockTypeBits);
        w.put(static_cast<std::uint32_t>(in.size()), kLzxBlockSizeBits);
        const std::span<const std::uint8_t> prev(prevMain_), next(main);
        lzxWriteTreeLengths(w, prev.first(kLzxNumChars), next.first(kLzxNumChars));
        lzxWriteTreeLengths(w, prev.subspan(kLzxNumChars), next.subspan(kLzxNumChars));
        lzxWriteTreeLengths(w, prevLength_, length);
        writeTokens(w, main, length);
        out = w.takeFrame();
        if (out.size() > uncompressedSize(in.size())) {
            out = uncompressed(in);  // the trees and offsets stay as they were
        } else {
            prevMain_ = main;
            prevLength_ = length;
            offsets_ = offsets;
        }
        first_ = false;
        return Error::None;
    }

  private:
    // The folder's first bits: no CALL translation.
    void streamHeader(LzxBitWriter& w) const {
        if (first_) w.put(0, kLzxE8FlagBits);
    }

    // The frame's literals and matches into tokens_, with the symbol counts of its trees.
    void findTokens(std::size_t start, RepeatedOffsets& offsets) {
        tokens_.clear();
        std::fill(mainCounts_.begin(), mainCounts_.end(), 0);
        std::fill(lengthCounts_.begin(), lengthCounts_.end(), 0);
        const std::size_t end = finder_.end();
        for (std::size_t pos = start; pos < end;) {
            Token t = finder_.next(pos, end);
            const std::size_t step = t.length ? t.length : 1;
            pos += step;
            finder_.insertUpTo(pos);
            if (t.length == 0) {
                ++mainCounts_[t.value];
                tokens_.push_back(t);
                continue;
            }
            t.slot = static_cast<std::uint8_t>(offsets.slotOf(t.value));
            tokens_.push_back(t);
            const unsigned header = std::min<unsigned>(t.length - kLzxMinMatch, kLzxLengthHeaderMax);
            ++mainCounts_[kLzxNumChars + t.slot * kLzxLengthHeaders + header];
            if (header == kLzxLengthHeaderMax) ++lengthCounts_[t.length - kLzxMinMatch - kLzxLengthHeaderMax];
        }
    }

    void writeTokens(LzxBitWriter& w, const std::vector<std::uint8_t>& main,
                     const std::vector<std::uint8_t>& length) const {
        const std::vector<std::uint32_t> mainCodes = lzxCanonicalCodes(main),
                                         lengthCodes = lzxCanonicalCodes(length);
        for (const Token& t : tokens_) {
            if (t.length == 0) {
                w.put(mainCodes[t.value], main[t.value]);
                continue;
            }
            const unsigned header = std::min<unsigned>(t.length - kLzxMinMatch, kLzxLengthHeaderMax);
            const unsigned symbol = kLzxNumChars + t.slot * kLzxLengthHeaders + header;
            w.put(mainCodes[symbol], main[symbol]);
            if (header == kLzxLengthHeaderMax) {
                const unsigned extra = t.length - kLzxMinMatch - kLzxLengthHeaderMax;
                w.put(lengthCodes[extra], length[extra]);
            }
            if (t.slot != 0) {
                w.put(t.value + kLzxFormattedOffsetBias - kLzxSlots.base[t.slot],
                      kLzxSlots.footerBits[t.slot]);
            }
        }
    }

    // The frame as an uncompressed block: its header bits padded to 16, the repeated offsets, the
    // bytes, and a pad byte after an odd count.
    std::size_t uncompressedSize(std::size_t n) const {
        const unsigned bits = (first_ ? kLzxE8FlagBits : 0) + kLzxBlockTypeBits + kLzxBlockSizeBits;
        return (bits / 16 + 1) * 2 + kUncompressedHeaderBytes + n + (n & 1);
    }
    std::vector<std::uint8_t> uncompressed(std::span<const std::uint8_t> in) const {
        LzxBitWriter w;
        streamHeader(w);
        w.put(kLzxBlockUncompressed, kLzxBlockTypeBits);
        w.put(static_cast<std::uint32_t>(in.size()), kLzxBlockSizeBits);
        w.padForUncompressed();
        for (const std::uint32_t r : offsets_.r) w.rawLE32(r);
        w.raw(in);
        if (in.size() & 1) w.raw(std::array<std::uint8_t, 1>{0});
        return w.takeFrame();
    }

    unsigned windowBits_;
    MatchFinder finder_;
    unsigned mainSymbols_;
    std::vector<std::uint8_t> prevMain_, prevLength_;
    RepeatedOffsets offsets_;
    bool first_ = true;
    bool ended_ = false;
    std::vector<Token> tokens_;
    std::vector<std::uint32_t> mainCounts_, lengthCounts_;
};

}  // namespace

std::unique_ptr<Compressor> makeLzxCompressor(unsigned windowBits) {
    return std::make_unique<LzxCompressor>(windowBits);
}

}  // namespace brixamo::cab
