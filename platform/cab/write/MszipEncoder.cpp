// SPDX-License-Identifier: MIT
// MSZIP encoding over zlib. Each block is "CK" and a complete raw deflate stream whose preset
// dictionary is the previous 32 KiB of the folder's input, which is the history every reader keeps.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/cab/common/Codec.h"
#include "platform/cab/common/Format.h"
#include "platform/cab/write/Encoders.h"

namespace brixamo::cab {
namespace {

// Against `gcab -z`, with the folder's history as dictionary (bench/pack-levels.sh): level 6 packs
// text 8-9% and machine code 3.5-4.5% smaller. Levels 8 and 9 gain another 0.5% but take twice the
// time on machine code, which would make packing on two cores slower than gcab; level 5 loses 1-1.5%.
// A larger memLevel gains nothing, the filtered strategy loses. Following match chains of 192
// rather than level 6's 128 saves another 0.15% on small files for 2-4% more time; level 7's 256
// saves 0.2% for 12-16% more.
constexpr int kMszipLevel = 6;
constexpr int kGoodMatch = 8, kLazyMatch = 16, kNiceMatch = 128, kMaxChain = 192;
constexpr int kRawDeflateWindowBits = -15;  // negative: no zlib header or trailer
constexpr int kMemLevel = 8;
// A stored deflate block: one header byte (BFINAL=1, BTYPE=00, padded), LEN and NLEN.
constexpr std::size_t kStoredHeaderSize = 5;
// Room for the end of each deflate block that a file start may add inside one MSZIP block.
constexpr std::size_t kBlockEndRoom = 16;

// Small files packed one after another mix kinds inside one 32 KiB block: text, then random or
// already compressed bytes. Coded as one deflate block, the random bytes take the text's Huffman
// codes (more than 8 bits a byte) and the text loses its own statistics. Ending the deflate block
// where the kind changes lets deflate store the random bytes and give the text its own codes: on
// 50,000 small files, a fifth of them random, the cabinet is 4.7% smaller (bench/run, tree D;
// 5.4% on tree C, a third random).
// A piece shorter than kKindMinBytes says too little of its kind and never starts a new block.
constexpr std::size_t kKindMinBytes = 128;
// A piece is random when its bytes' entropy comes within this many bits of the most its length
// allows (log2 of it), and at least kRandomBits bits a byte in any case: text stays near 5 bits,
// machine code near 6.
constexpr double kRandomMargin = 1.2;
constexpr double kRandomBits = 7.5;

// Whether bytes look like random data, by the entropy of their byte values.
bool looksRandom(std::span<const std::uint8_t> bytes) {
    std::array<std::uint32_t, 256> counts{};
    for (const std::uint8_t b : bytes) ++counts[b];
    const double n = static_cast<double>(bytes.size());
    double sum = 0;  // of c log2 c
    for (const std::uint32_t c : counts)
        if (c > 1) sum += c * std::log2(static_cast<double>(c));
    const double entropy = std::log2(n) - sum / n;
    return entropy > std::min(kRandomBits, std::log2(n) - kRandomMargin);
}

// The offsets among a block's file starts where the data changes kind.
std::vector<std::uint32_t> kindChanges(std::span<const std::uint8_t> in,
                                       std::span<const std::uint32_t> starts) {
    std::vector<std::uint32_t> cuts;
    if (starts.empty()) return cuts;  // one file's data throughout: nothing to tell apart
    bool previous = false;
    bool known = false;
    for (std::size_t i = 0; i <= starts.size(); ++i) {
        const std::size_t from = i == 0 ? 0 : starts[i - 1];
        const std::size_t to = i == starts.size() ? in.size() : starts[i];
        if (to <= from || to - from < kKindMinBytes) continue;
        const bool random = looksRandom(in.subspan(from, to - from));
        if (known && random != previous && from > 0) cuts.push_back(static_cast<std::uint32_t>(from));
        previous = random;
        known = true;
    }
    return cuts;
}

class MszipCompressor final : public Compressor {
  public:
    MszipCompressor() {
        ok_ = deflateInit2(&zs_, kMszipLevel, Z_DEFLATED, kRawDeflateWindowBits, kMemLevel,
                           Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~MszipCompressor() override {
        if (ok_) deflateEnd(&zs_);
    }
    MszipCompressor(const MszipCompressor&) = delete;
    MszipCompressor& operator=(const MszipCompressor&) = delete;

    std::uint16_t typeCompress() const override { return kCompressMszip; }
    bool independentBlocks() const override { return true; }

    Error encodeBlock(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) override {
        if (!ok_) return Error::Io;
        if (in.size() > kMaxBlockUncompressed) return Error::Unsupported;
        const std::vector<std::uint32_t> cuts = kindChanges(in, starts_);
        starts_.clear();
        const std::size_t bound = sizeof kMszipSignature + deflateBound(&zs_, static_cast<uLong>(in.size())) +
                                  cuts.size() * kBlockEndRoom;
        out.resize(std::max(bound, sizeof kMszipSignature + kStoredHeaderSize + in.size()));
        std::memcpy(out.data(), kMszipSignature, sizeof kMszipSignature);
        std::size_t size = 0;
        const Error e = deflateBlock(in, cuts, out, size);
        if (e != Error::None) return e;
        if (size > sizeof kMszipSignature + kStoredHeaderSize + in.size()) size = storeBlock(in, out);
        out.resize(size);
        remember(in);
        return Error::None;
    }

    void setHistory(std::span<const std::uint8_t> previousInput) override {
        historySize_ = 0;
        remember(previousInput);
    }

    void setFileStarts(std::span<const std::uint32_t> offsets) override {
        starts_.assign(offsets.begin(), offsets.end());
    }

  private:
    // Deflates in after the signature, ending a deflate block at each cut; size receives the whole
    // block's length.
    Error deflateBlock(std::span<const std::uint8_t> in, const std::vector<std::uint32_t>& cuts,
                       std::vector<std::uint8_t>& out, std::size_t& size) {
        // A reset goes back to the level's own match settings.
        if (deflateReset(&zs_) != Z_OK ||
            deflateTune(&zs_, kGoodMatch, kLazyMatch, kNiceMatch, kMaxChain) != Z_OK)
            return Error::Io;
        if (historySize_ > 0 && deflateSetDictionary(&zs_, history_ + kMszipHistory - historySize_,
                                                     static_cast<uInt>(historySize_)) != Z_OK) {
            return Error::Io;
        }
        zs_.next_out = out.data() + sizeof kMszipSignature;
        zs_.avail_out = static_cast<uInt>(out.size() - sizeof kMszipSignature);
        std::size_t from = 0;
        for (std::size_t i = 0; i <= cuts.size(); ++i) {
            const bool last = i == cuts.size();
            const std::size_t to = last ? in.size() : cuts[i];
            zs_.next_in = const_cast<Bytef*>(in.data() + from);
            zs_.avail_in = static_cast<uInt>(to - from);
            // Z_BLOCK ends the deflate block without aligning or adding an empty one.
            const int result = deflate(&zs_, last ? Z_FINISH : Z_BLOCK);
            if (result != (last ? Z_STREAM_END : Z_OK) || zs_.avail_in != 0) return Error::Io;
            from = to;
        }
        size = sizeof kMszipSignature + zs_.total_out;
        return Error::None;
    }

    // Replaces the block with one final stored deflate block, for input that does not shrink.
    static std::size_t storeBlock(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
        std::uint8_t* p = out.data() + sizeof kMszipSignature;
        const auto len = static_cast<std::uint16_t>(in.size());
        p[0] = 0x01;  // BFINAL, BTYPE 00 (stored); the remaining bits pad to the byte
        p[1] = static_cast<std::uint8_t>(len);
        p[2] = static_cast<std::uint8_t>(len >> 8);
        p[3] = static_cast<std::uint8_t>(~len);
        p[4] = static_cast<std::uint8_t>(~len >> 8);
        if (!in.empty()) std::memcpy(p + kStoredHeaderSize, in.data(), in.size());
        return sizeof kMszipSignature + kStoredHeaderSize + in.size();
    }

    // Keeps the last 32 KiB of the folder's input as the next block's dictionary; history_ holds it
    // right-aligned, the oldest byte first.
    void remember(std::span<const std::uint8_t> in) {
        if (in.empty()) return;
        if (in.size() >= kMszipHistory) {
            std::memcpy(history_, in.data() + in.size() - kMszipHistory, kMszipHistory);
            historySize_ = kMszipHistory;
            return;
        }
        std::memmove(history_, history_ + in.size(), kMszipHistory - in.size());
        std::memcpy(history_ + kMszipHistory - in.size(), in.data(), in.size());
        historySize_ = std::min(kMszipHistory, historySize_ + in.size());
    }

    z_stream zs_{};
    bool ok_ = false;
    std::uint8_t history_[kMszipHistory]{};
    std::size_t historySize_ = 0;
    std::vector<std::uint32_t> starts_;  // file starts inside the next block
};

}  // namespace

std::unique_ptr<Compressor> makeMszipCompressor() {
    return std::make_unique<MszipCompressor>();
}

}  // namespace brixamo::cab
