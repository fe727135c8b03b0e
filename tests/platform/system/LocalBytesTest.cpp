// SPDX-License-Identifier: MIT
#include "platform/system/LocalBytes.h"

#include <gtest/gtest.h>

namespace brixamo {
namespace {

// Any byte string a Linux name can be comes back unchanged through the text that carries it.
TEST(LocalBytes, EveryNameRoundTripsByteForByte) {
    const struct {
        QByteArray bytes;
        const char* why;
    } cases[] = {
        {"plain.txt", "ASCII"},
        {"caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80", "UTF-8 of two, three and four bytes"},
        {"caf\xE9.txt", "a Latin-1 byte"},
        {"\x80\xFF\xC3", "stray continuation, 0xFF, a sequence cut at the end"},
        {"\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80", "overlong, surrogate, past U+10FFFF"},
        {"\xF0\x9F\x98\x80\xED\xB2\x80", "a pair, then the bytes of a lone U+DC80"},
        {"a\nb\x1B[2J", "control characters are bytes like any other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(LocalBytes(FromLocalBytes(c.bytes)), c.bytes);
    }
    // Valid UTF-8 is ordinary text, so paths built from it and from the system meet.
    EXPECT_EQ(FromLocalBytes(QByteArray("caf\xC3\xA9")), QString::fromUtf8("café"));
    EXPECT_EQ(FromLocalBytes(QByteArray("caf\xE9")), QString("caf") + QChar(0xDCE9));
    // A lone surrogate that no byte gave has no bytes of its own.
    EXPECT_EQ(LocalBytes(QString(QChar(0xD800)) + "x" + QChar(0xDC10)), "\xEF\xBF\xBDx\xEF\xBF\xBD");
}

// A name that begins with a byte order mark keeps it: it is a character of the name.
TEST(LocalBytes, ALeadingByteOrderMarkIsKept) {
    EXPECT_EQ(LocalBytes(FromLocalBytes(QByteArray("\xEF\xBB\xBF"
                                                   "a.txt"))),
              "\xEF\xBB\xBF"
              "a.txt");
}

}  // namespace
}  // namespace brixamo
