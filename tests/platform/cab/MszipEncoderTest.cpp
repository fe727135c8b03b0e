// SPDX-License-Identifier: MIT
// The MSZIP encoder, decoded with zlib's inflate the way a reader keeps the folder's history.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "platform/cab/common/Codec.h"
#include "platform/cab/common/Format.h"
#include "platform/cab/write/Encoders.h"
#include "support/Support.h"

namespace brixamo::cab {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes toBytes(const QByteArray& a) {
    return Bytes(a.begin(), a.end());
}

// Inflates one MSZIP block with the previous output as the dictionary; false when the block is not
// "CK" and one complete deflate stream ending in a final block that fills the whole block.
bool inflateBlock(const Bytes& block, const Bytes& history, std::size_t expected, Bytes& out) {
    if (block.size() < 2 || block[0] != 'C' || block[1] != 'K') return false;
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) return false;
    if (!history.empty()) {
        const std::size_t n = std::min<std::size_t>(history.size(), kMszipHistory);
        inflateSetDictionary(&zs, history.data() + history.size() - n, static_cast<uInt>(n));
    }
    out.assign(expected + 1, 0);
    zs.next_in = const_cast<Bytef*>(block.data() + 2);
    zs.avail_in = static_cast<uInt>(block.size() - 2);
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    const bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return whole && out.size() == expected;
}

struct BlockCase {
    const char* what;
    QByteArray folder;  // cut into 32 KiB blocks
};

TEST(MszipEncoder, BlocksDecodeWithTheFolderHistory) {
    const BlockCase cases[] = {
        {"text over several blocks", test::seededBytes(1, 5 * kMaxBlockUncompressed + 1234, true)},
        {"noise over several blocks", test::seededBytes(2, 3 * kMaxBlockUncompressed + 7, false)},
        {"one short block", QByteArray("cabinet")},
        {"a single byte", QByteArray(1, 'x')},
        {"text then noise then text", test::seededBytes(3, 40000, true) + test::seededBytes(4, 40000, false) +
                                          test::seededBytes(5, 40000, true)},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto codec = makeMszipCompressor();
        const Bytes input = toBytes(c.folder);
        Bytes decoded, packed, block;
        for (std::size_t at = 0; at < input.size(); at += kMaxBlockUncompressed) {
            const std::size_t n = std::min(kMaxBlockUncompressed, input.size() - at);
            ASSERT_EQ(codec->encodeBlock({input.data() + at, n}, packed), Error::None);
            // A block that does not shrink is stored: never more than the stored form's 7 bytes over.
            EXPECT_LE(packed.size(), n + 7);
            ASSERT_TRUE(inflateBlock(packed, decoded, n, block)) << "block at " << at;
            decoded.insert(decoded.end(), block.begin(), block.end());
        }
        EXPECT_EQ(decoded, input);
    }
}

TEST(MszipEncoder, RepeatsOfThePreviousBlockCostAlmostNothing) {
    const Bytes noise = toBytes(test::seededBytes(9, kMaxBlockUncompressed, false));
    // Deflate reaches back less than the full window, so repeat the first block's second half.
    const Bytes repeat(noise.begin() + noise.size() / 2, noise.end());
    auto codec = makeMszipCompressor();
    Bytes first, second;
    ASSERT_EQ(codec->encodeBlock(noise, first), Error::None);
    ASSERT_EQ(codec->encodeBlock(repeat, second), Error::None);
    EXPECT_GT(first.size(), noise.size());  // stored
    EXPECT_LT(second.size(), 1000u);        // matches into the history
    Bytes out;
    EXPECT_TRUE(inflateBlock(second, noise, repeat.size(), out));
    EXPECT_EQ(out, repeat);
}

// What lets several encoders share one folder's blocks.
TEST(MszipEncoder, AnEncoderToldThePreviousBlockWritesWhatOneInTurnWrites) {
    const Bytes input = toBytes(test::seededBytes(5, 4 * kMaxBlockUncompressed, true));
    auto inTurn = makeMszipCompressor();
    Bytes expected, got;
    for (std::size_t b = 0; b < 4; ++b) {
        const std::span<const std::uint8_t> block(input.data() + b * kMaxBlockUncompressed,
                                                  kMaxBlockUncompressed);
        ASSERT_EQ(inTurn->encodeBlock(block, expected), Error::None);
        auto fresh = makeMszipCompressor();
        fresh->setHistory({input.data(), b * kMaxBlockUncompressed});  // all before it; the last 32 KiB count
        ASSERT_EQ(fresh->encodeBlock(block, got), Error::None);
        EXPECT_EQ(got, expected) << "block " << b;
    }
}

// A block of small files, some of them random bytes: told where the files begin, the encoder ends
// its deflate blocks where the kind changes, which stores the noise and codes the text by itself.
// Files of one kind, and files too short to tell, change nothing.
TEST(MszipEncoder, FileStartsWhereTheKindChangesMakeTheBlockSmaller) {
    const struct {
        const char* what;
        int noiseEvery;  // every n-th file is random bytes; 0: none
        std::size_t fileBytes;
        bool smaller;  // than the block encoded without its file starts
    } cases[] = {
        {"text and noise", 4, 2000, true},
        {"text alone", 0, 2000, false},
        {"noise among files too short to tell", 3, 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes block;
        std::vector<std::uint32_t> starts;
        for (std::uint32_t i = 0; block.size() < kMaxBlockUncompressed; ++i) {
            if (i > 0) starts.push_back(static_cast<std::uint32_t>(block.size()));
            const bool noise = c.noiseEvery > 0 && i % c.noiseEvery == 1;
            const Bytes file = toBytes(test::seededBytes(100 + i, c.fileBytes, !noise));
            block.insert(block.end(), file.begin(), file.end());
        }
        block.resize(kMaxBlockUncompressed);
        while (!starts.empty() && starts.back() >= block.size()) starts.pop_back();
        Bytes plain, split, out;
        ASSERT_EQ(makeMszipCompressor()->encodeBlock(block, plain), Error::None);
        auto codec = makeMszipCompressor();
        codec->setFileStarts(starts);
        ASSERT_EQ(codec->encodeBlock(block, split), Error::None);
        ASSERT_TRUE(inflateBlock(split, {}, block.size(), out));
        EXPECT_EQ(out, block);
        if (c.smaller)
            EXPECT_LT(split.size() * 100, plain.size() * 98) << split.size() << " against " << plain.size();
        else
            EXPECT_EQ(split, plain);
        // The starts hold for one block only: the next is encoded as one told none.
        ASSERT_EQ(codec->encodeBlock(block, split), Error::None);
        auto told = makeMszipCompressor();
        told->setHistory(block);
        ASSERT_EQ(told->encodeBlock(block, plain), Error::None);
        EXPECT_EQ(split, plain);
    }
}

TEST(MszipEncoder, RefusesABlockOverThirtyTwoKiB) {
    auto codec = makeMszipCompressor();
    const Bytes big(kMaxBlockUncompressed + 1, 'a');
    Bytes out;
    EXPECT_EQ(codec->encodeBlock(big, out), Error::Unsupported);
}

}  // namespace
}  // namespace brixamo::cab
