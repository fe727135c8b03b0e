// SPDX-License-Identifier: MIT
#include "encoders/LzxEncoder.h"

#include <algorithm>
#include <array>
#include <queue>

#include "encoders/LzxBitWriter.h"
#include "platform/cab/LzxFormat.h"

namespace brixamo::cab {
namespace {

constexpr unsigned kBlockFrames = 3;  // blocks span frames, as real compressors' do
constexpr unsigned kHashBits = 16;
constexpr unsigned kMaxChain = 8;
constexpr unsigned kNiceMatch = 48;  // long enough: stop searching
constexpr unsigned kMinMatch = 3;    // two-byte matches rarely pay for themselves

struct Token {
    std::uint32_t value;   // a literal byte, or the match offset
    std::uint16_t length;  // 0 for a literal
};

std::uint32_t hash3(const std::uint8_t* p) {
    return ((p[0] << 16 | p[1] << 8 | p[2]) * 2654435761u) >> (32 - kHashBits);
}

// Greedy longest match over a hash chain; matches never cross a frame's end.
class MatchFinder {
  public:
    MatchFinder(std::span<const std::uint8_t> in, unsigned windowBits)
        : in_(in),
          maxOffset_((1u << windowBits) - 3),
          mask_((1u << windowBits) - 1),
          head_(1u << kHashBits, -1),
          prev_(std::size_t{1} << windowBits, -1) {}

    Token next(std::size_t pos, std::size_t frameEnd) {
        Token best{in_[pos], 0};
        const std::size_t limit = std::min<std::size_t>(kLzxMaxMatch, frameEnd - pos);
        if (limit >= kMinMatch && pos + kMinMatch <= in_.size()) {
            std::int64_t cand = head_[hash3(&in_[pos])];
            for (unsigned chain = 0; cand >= 0 && chain < kMaxChain; ++chain, cand = prev_[cand & mask_]) {
                const std::size_t offset = pos - static_cast<std::size_t>(cand);
                if (offset > maxOffset_ || offset == 0) break;
                if (best.length && in_[cand + best.length] != in_[pos + best.length])
                    continue;  // cannot beat it
                std::size_t len = 0;
                while (len < limit && in_[cand + len] == in_[pos + len]) ++len;
                if (len >= kMinMatch && len > best.length)
                    best = {static_cast<std::uint32_t>(offset), static_cast<std::uint16_t>(len)};
                if (len == limit || len >= kNiceMatch) break;
            }
        }
        return best;
    }
    void insert(std::size_t pos) {
        if (pos + kMinMatch > in_.size()) return;
        const std::uint32_t h = hash3(&in_[pos]);
        prev_[pos & mask_] = head_[h];
        head_[h] = static_cast<std::int32_t>(pos);
    }

  private:
    std::span<const std::uint8_t> in_;
    std::size_t maxOffset_;
    std::size_t mask_;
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

class Compressor {
  public:
    Compressor(std::span<const std::uint8_t> in, unsigned windowBits)
        : in_(in),
          finder_(in, windowBits),
          mainSymbols_(lzxMainSymbols(windowBits)),
          prevMain_(mainSymbols_, 0),
          prevLength_(kLzxLengthSymbols, 0) {}

    std::vector<LzxFrame> run() {
        w_.put(0, kLzxE8FlagBits);  // no E8 translation
        for (std::size_t pos = 0; pos < in_.size();) {
            const std::size_t end = std::min(in_.size(), pos + kBlockFrames * kLzxFrameSize);
            block(pos, end);
            pos = end;
        }
        if (inFrame_ != 0) cut();
        return std::move(frames_);
    }

  private:
    void block(std::size_t start, std::size_t end) {
        std::vector<Token> tokens;
        std::vector<std::uint32_t> mainCounts(mainSymbols_, 0), lengthCounts(kLzxLengthSymbols, 0);
        std::uint32_t r0 = r0_;
        for (std::size_t pos = start; pos < end;) {
            const std::size_t frameEnd = std::min(end, (pos / kLzxFrameSize + 1) * kLzxFrameSize);
            Token t = finder_.next(pos, frameEnd);
            const std::size_t step = t.length ? t.length : 1;
            for (std::size_t i = 0; i < step; ++i) finder_.insert(pos + i);
            pos += step;
            tokens.push_back(t);
            if (t.length == 0) {
                ++mainCounts[t.value];
                continue;
            }
            const unsigned slot = t.value == r0 ? 0 : lzxSlotOf(t.value + kLzxFormattedOffsetBias);
            if (slot != 0) r0 = t.value;
            const unsigned header = std::min<unsigned>(t.length - kLzxMinMatch, kLzxLengthHeaderMax);
            ++mainCounts[kLzxNumChars + slot * kLzxLengthHeaders + header];
            if (header == kLzxLengthHeaderMax) ++lengthCounts[t.length - kLzxMinMatch - kLzxLengthHeaderMax];
        }
        const std::vector<std::uint8_t> main = codeLengths(mainCounts), length = codeLengths(lengthCounts);
        w_.put(kLzxBlockVerbatim, kLzxBlockTypeBits);
        w_.put(static_cast<std::uint32_t>(end - start), kLzxBlockSizeBits);
        const std::span<const std::uint8_t> prev(prevMain_), next(main);
        lzxWriteTreeLengths(w_, prev.first(kLzxNumChars), next.first(kLzxNumChars));
        lzxWriteTreeLengths(w_, prev.subspan(kLzxNumChars), next.subspan(kLzxNumChars));
        lzxWriteTreeLengths(w_, prevLength_, length);
        prevMain_ = main;
        prevLength_ = length;
        writeTokens(tokens, main, length);
    }

    void writeTokens(const std::vector<Token>& tokens, const std::vector<std::uint8_t>& main,
                     const std::vector<std::uint8_t>& length) {
        const std::vector<std::uint32_t> mainCodes = lzxCanonicalCodes(main),
                                         lengthCodes = lzxCanonicalCodes(length);
        for (const Token& t : tokens) {
            if (t.length == 0) {
                w_.put(mainCodes[t.value], main[t.value]);
                produced(1);
                continue;
            }
            const unsigned slot = t.value == r0_ ? 0 : lzxSlotOf(t.value + kLzxFormattedOffsetBias);
            const unsigned header = std::min<unsigned>(t.length - kLzxMinMatch, kLzxLengthHeaderMax);
            const unsigned symbol = kLzxNumChars + slot * kLzxLengthHeaders + header;
            w_.put(mainCodes[symbol], main[symbol]);
            if (header == kLzxLengthHeaderMax) {
                const unsigned extra = t.length - kLzxMinMatch - kLzxLengthHeaderMax;
                w_.put(lengthCodes[extra], length[extra]);
            }
            if (slot != 0) {
                w_.put(t.value + kLzxFormattedOffsetBias - kLzxSlots.base[slot], kLzxSlots.footerBits[slot]);
                r0_ = t.value;  // R1 and R2 shift too, but only R0 is ever reused here
            }
            produced(t.length);
        }
    }

    void produced(std::size_t n) {
        inFrame_ += n;
        if (inFrame_ == kLzxFrameSize) cut();
    }
    void cut() {
        frames_.push_back({w_.takeFrame(), static_cast<std::uint16_t>(inFrame_)});
        inFrame_ = 0;
    }

    std::span<const std::uint8_t> in_;
    MatchFinder finder_;
    unsigned mainSymbols_;
    std::vector<std::uint8_t> prevMain_, prevLength_;
    std::uint32_t r0_ = 1;  // the repeated offset a match may name by slot 0
    LzxBitWriter w_;
    std::size_t inFrame_ = 0;
    std::vector<LzxFrame> frames_;
};

}  // namespace

std::vector<LzxFrame> lzxCompress(std::span<const std::uint8_t> input, unsigned windowBits) {
    return Compressor(input, windowBits).run();
}

std::vector<std::uint8_t> lzxCabinet(const std::string& name, std::uint32_t fileSize,
                                     const std::vector<LzxFrame>& frames, unsigned windowBits) {
    return oneFolderCabinet(lzxType(windowBits), name, fileSize, frames);
}

}  // namespace brixamo::cab
