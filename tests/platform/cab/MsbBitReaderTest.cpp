// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/cab/read/MsbBitReader.h"

namespace brixamo::cab {
namespace {

// Bit i of the range, counted from the most significant bit of its first byte; zero past its end.
std::uint32_t referenceBits(const std::vector<std::uint8_t>& bytes, std::size_t at, unsigned n) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) {
        const std::size_t bit = at + i;
        const unsigned b = bit / 8 < bytes.size() ? (bytes[bit / 8] >> (7 - bit % 8)) & 1 : 0;
        v = (v << 1) | b;
    }
    return v;
}

// Widths of every size from 0 to 32, read across refills and past the end, give the stream's bits in
// order, checked and unchecked alike (the unchecked reader gets zero slack after its input), and only
// the bits taken past the end count as overread.
TEST(MsbBitReader, TakesTheStreamsBitsInOrderAndCountsWhatLiesPastItsEnd) {
    std::mt19937 rng(7);
    for (const std::size_t size : {0u, 1u, 7u, 8u, 9u, 63u}) {
        SCOPED_TRACE("size " + std::to_string(size));
        std::vector<std::uint8_t> bytes(size);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        std::vector<std::uint8_t> slack = bytes;
        slack.resize(size + 64, 0);
        MsbBitReader checked(bytes.data(), bytes.data() + bytes.size());
        MsbBitReader unchecked(slack.data(), slack.data() + size);
        std::size_t at = 0;
        while (at < size * 8 + 40) {
            const unsigned n = static_cast<unsigned>(rng() % 33);
            const std::uint32_t want = referenceBits(bytes, at, n);
            ASSERT_EQ(checked.take(n), want) << "at bit " << at << ", " << n << " bits";
            ASSERT_EQ(unchecked.take<false>(n), want) << "at bit " << at << ", " << n << " bits";
            at += n;
            EXPECT_EQ(checked.consumedBits(), at);
            EXPECT_EQ(checked.overreadBits(), at > size * 8 ? at - size * 8 : 0);
        }
    }
}

}  // namespace
}  // namespace brixamo::cab
