// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <vector>

#include "platform/cab/common/Checksum.h"
#include "platform/cab/common/DosTime.h"

namespace brixamo::cab {

TEST(Checksum, WordsXorAndTailFoldedHighFirst) {
    const std::vector<std::uint8_t> words = {1, 2, 3, 4, 0x10, 0x20, 0x30, 0x40};
    EXPECT_EQ(checksum(words, 0), 0x04030201u ^ 0x40302010u);
    // The tail bytes a, b, c fold in as (a << 16) | (b << 8) | c: not as a little-endian word.
    const std::vector<std::uint8_t> tail = {0xAA, 0xBB, 0xCC};
    EXPECT_EQ(checksum(tail, 0), 0x00AABBCCu);
    const std::vector<std::uint8_t> two = {0xAA, 0xBB};
    EXPECT_EQ(checksum(two, 0x11111111u), 0x11111111u ^ 0x0000AABBu);
}

// A block with a reserve passes with a checksum over it or without it, and with no other; one
// without a reserve has one reading only.
TEST(Checksum, ADataBlocksChecksumMayLeaveOutItsReserve) {
    const std::vector<std::uint8_t> data = {'a', 'b', 'c', 'd', 'e', 'f', 'g'};
    const std::vector<std::uint8_t> header = {7, 0, 7, 0, 0x5C, 0x5C, 0x5C};  // cbData, cbUncomp, reserve
    const std::span<const std::uint8_t> sizes = std::span(header).first(4);
    const std::uint32_t over = dataBlockChecksum(header, data);
    const std::uint32_t without = dataBlockChecksum(sizes, data);
    ASSERT_NE(over, without);
    const struct {
        const char* what;
        std::span<const std::uint8_t> header;
        std::uint32_t csum;
        bool matches;
    } cases[] = {
        {"reserve, checksum over it", header, over, true},
        {"reserve, checksum without it", header, without, true},
        {"reserve, checksum of neither", header, over ^ 0x100, false},
        {"no reserve, its checksum", sizes, without, true},
        {"no reserve, the checksum a reserve would give", sizes, over, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dataBlockChecksumMatches(c.csum, c.header, data), c.matches);
    }
}

TEST(DosTime, RoundTripsAtTwoSecondResolution) {
    const std::time_t t = 1700000001;  // odd second: comes back one second earlier
    std::time_t back = 0;
    ASSERT_TRUE(fromDosDateTime(toDosDateTime(t), back));
    EXPECT_EQ(back, t - 1);
    EXPECT_FALSE(fromDosDateTime(DosDateTime{0, 0}, back));  // month 0 is no date
}

}  // namespace brixamo::cab
