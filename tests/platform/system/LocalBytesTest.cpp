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

TEST(LocalBytes, UpperCasingKeepsTheBytesThatAreNotText) {
    EXPECT_EQ(LocalBytes(UpperCasedKeepingBytes(FromLocalBytes(QByteArray("d\xE9j\xE0 caf\xC3\xA9\xFF")))),
              "D\xE9J\xE0 CAF\xC3\x89\xFF");
    EXPECT_EQ(UpperCasedKeepingBytes(QString::fromUtf8("straße")), QString::fromUtf8("STRASSE"));
}

TEST(LocalBytes, DisplayReplacesUndecodableBytesAndEscapesControls) {
    const struct {
        QByteArray bytes;
        QString shown;
    } cases[] = {
        {"caf\xC3\xA9.txt", QString::fromUtf8("café.txt")},
        {"caf\xE9.txt", QString::fromUtf8("caf\uFFFD.txt")},
        {"a\nb", "a\\x0Ab"},
        {"\x1B[2J\x7F", "\\x1B[2J\\x7F"},
        {"\xC2\x85", "\\u0085"},  // a C1 control, from valid UTF-8
        {"\xF0\x9F\x98\x80", QString::fromUtf8("\xF0\x9F\x98\x80")},
        // Bidirectional controls, which would show "evil\u202Etxt.exe" as "evilexe.txt".
        {"evil\xE2\x80\xAEtxt.exe", "evil\\u202Etxt.exe"},
        {"\xE2\x80\xAA\xE2\x80\xAD", "\\u202A\\u202D"},                 // embeddings and overrides
        {"\xE2\x81\xA6\xE2\x81\xA9", "\\u2066\\u2069"},                 // isolates
        {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\u200E\\u200F\\u061C"},  // marks
        {"a\xE2\x80\xAF-", QString::fromUtf8("a\xE2\x80\xAF-")},        // a narrow space is text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        EXPECT_EQ(DisplayText(FromLocalBytes(c.bytes)), c.shown);
    }
    EXPECT_EQ(DisplayLines("one\r\ntwo\x01\nthree"), "one\ntwo\\x01\nthree");
}

}  // namespace
}  // namespace brixamo
