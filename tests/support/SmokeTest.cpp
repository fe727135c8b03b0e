// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "support/Support.h"

namespace brixamo::test {

TEST(Support, TempTreeRoundTrip) {
    TempDir dir;
    writeFile(dir.file("a/b.txt"), "hello");
    EXPECT_EQ(readFile(dir.file("a/b.txt")), QByteArray("hello"));
    EXPECT_EQ(listTree(dir.path()), QStringList{"a/b.txt"});
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace brixamo::test
