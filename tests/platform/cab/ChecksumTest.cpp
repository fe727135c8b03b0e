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

TEST(DosTime, RoundTripsAtTwoSecondResolution) {
    const std::time_t t = 1700000001;  // odd second: comes back one second earlier
    std::time_t back = 0;
    ASSERT_TRUE(fromDosDateTime(toDosDateTime(t), back));
    EXPECT_EQ(back, t - 1);
    EXPECT_FALSE(fromDosDateTime(DosDateTime{0, 0}, back));  // month 0 is no date
}

}  // namespace brixamo::cab
