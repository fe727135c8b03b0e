// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "platform/cab/common/Codec.h"
#include "platform/cab/common/Format.h"
#include "platform/cab/read/Decoders.h"
#include "support/Support.h"

namespace brixamo::cab {

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes toBytes(const QByteArray& b) {
    return Bytes(b.begin(), b.end());
}

// "CK" and a raw deflate stream of in, primed with dictionary as an MSZIP writer does.
// flush: Z_FINISH ends the stream with a final deflate block; Z_SYNC_FLUSH leaves it without one,
// as some writers do.
Bytes mszipBlock(const Bytes& in, const Bytes& dictionary = {}, int flush = Z_FINISH) {
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (!dictionary.empty())
        deflateSetDictionary(&zs, dictionary.data(), static_cast<uInt>(dictionary.size()));
    Bytes out(deflateBound(&zs, static_cast<uLong>(in.size())) + 2);
    out[0] = 'C';
    out[1] = 'K';
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data() + 2;
    zs.avail_out = static_cast<uInt>(out.size() - 2);
    deflate(&zs, flush);
    out.resize(out.size() - zs.avail_out);
    deflateEnd(&zs);
    return out;
}

Bytes withTail(Bytes block, std::size_t bytes) {
    block.insert(block.end(), bytes, 0);
    return block;
}

Error decodeWith(Decompressor& d, const Bytes& in, std::size_t outSize, Bytes* out = nullptr) {
    Bytes buf(outSize);
    const Error e = d.decodeBlock(in, buf);
    if (out) *out = buf;
    return e;
}

}  // namespace

TEST(Codec, DispatchRefusesUnknownMethodsAndOutOfRangeParameters) {
    struct Case {
        std::uint16_t typeCompress;
        const char* why;
    } const refused[] = {
        {0x000F, "no such method"},
        {0x0004, "no such method"},
        {lzxType(14), "LZX window below 2^15"},
        {lzxType(22), "LZX window above 2^21"},
        {static_cast<std::uint16_t>(kCompressQuantum | (0 << 4) | (12 << 8)), "Quantum level 0"},
        {static_cast<std::uint16_t>(kCompressQuantum | (8 << 4) | (12 << 8)), "Quantum level 8"},
        {static_cast<std::uint16_t>(kCompressQuantum | (4 << 4) | (9 << 8)), "Quantum window below 2^10"},
        {static_cast<std::uint16_t>(kCompressQuantum | (4 << 4) | (22 << 8)), "Quantum window above 2^21"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.why);
        Error e = Error::None;
        EXPECT_EQ(makeDecompressor(c.typeCompress, e), nullptr);
        EXPECT_EQ(e, Error::Unsupported);
    }
    for (const std::uint16_t ok : {kCompressNone, kCompressMszip}) {
        Error e = Error::BadData;
        EXPECT_NE(makeDecompressor(ok, e), nullptr);
        EXPECT_EQ(e, Error::None);
    }
    // A method in range whose decoder is absent is unsupported, never a null decoder with no error.
    for (const std::uint16_t t : {lzxType(15), lzxType(21)}) {
        Error e = Error::None;
        const auto d = makeDecompressor(t, e);
        EXPECT_EQ(d == nullptr, e == Error::Unsupported);
    }
}

TEST(Codec, StoredBlockIsItsOwnOutput) {
    const auto d = makeStoredDecompressor();
    Bytes out;
    EXPECT_EQ(decodeWith(*d, {1, 2, 3}, 3, &out), Error::None);
    EXPECT_EQ(out, (Bytes{1, 2, 3}));
    EXPECT_EQ(decodeWith(*d, {1, 2, 3}, 4), Error::BadData);
    EXPECT_EQ(decodeWith(*d, {1, 2, 3}, 2), Error::BadData);
}

TEST(Codec, MszipBlockMustDecodeToExactlyItsSize) {
    const Bytes text = toBytes(test::seededBytes(1, 20000, true));
    const Bytes block = mszipBlock(text);
    struct Case {
        Bytes in;
        std::size_t outSize;
        Error expected;
        const char* why;
    } const cases[] = {
        {block, text.size(), Error::None, "exact"},
        // Without a checksum, only the final deflate block ending with the data tells a block
        // whose bits were changed from a good one.
        {mszipBlock(text, {}, Z_SYNC_FLUSH), text.size(), Error::BadData,
         "exact, with no final deflate block"},
        {withTail(block, 1), text.size(), Error::BadData, "a byte after the final deflate block"},
        {mszipBlock(text, {}, Z_SYNC_FLUSH), text.size() - 1, Error::BadData,
         "more than declared, with no final deflate block"},
        {block, text.size() + 1, Error::BadData, "decodes to less than declared"},
        {block, text.size() - 1, Error::BadData, "decodes to more than declared"},
        {mszipBlock(toBytes(test::seededBytes(2, 40000, true))), 32768, Error::BadData, "more than 32 KiB"},
        {Bytes(block.begin() + 2, block.end()), text.size(), Error::BadData, "no CK signature"},
        {Bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(block.size() / 2)), text.size(),
         Error::BadData, "cut short"},
        {{'C', 'K', 0xFF, 0xFF, 0xFF}, 100, Error::BadData, "not deflate"},
        {{'C'}, 1, Error::BadData, "shorter than its signature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto d = makeMszipDecompressor();
        Bytes out;
        EXPECT_EQ(decodeWith(*d, c.in, c.outSize, &out), c.expected);
        if (c.expected == Error::None) {
            EXPECT_EQ(out, text);
        }
    }
}

TEST(Codec, MszipKeepsTheFolderHistoryAcrossBlocks) {
    // The second block repeats the end of the first, so a writer primed with the history encodes
    // it as back-references into the previous block.
    const Bytes first = toBytes(test::seededBytes(3, 32768, false));
    const Bytes second(first.end() - 30000, first.end());
    const Bytes b1 = mszipBlock(first);
    const Bytes b2 = mszipBlock(second, first);
    ASSERT_LT(b2.size(), 2000u);  // the fixture really leans on the history

    const auto d = makeMszipDecompressor();
    Bytes out;
    ASSERT_EQ(decodeWith(*d, b1, first.size(), &out), Error::None);
    ASSERT_EQ(decodeWith(*d, b2, second.size(), &out), Error::None);
    EXPECT_EQ(out, second);

    const auto fresh = makeMszipDecompressor();  // a reader that forgot the history cannot decode it
    EXPECT_EQ(decodeWith(*fresh, b2, second.size()), Error::BadData);
}

}  // namespace brixamo::cab
