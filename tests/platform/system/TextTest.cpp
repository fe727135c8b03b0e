// SPDX-License-Identifier: MIT
#include "platform/system/Text.h"

#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "platform/cab/common/Names.h"

namespace brixamo {
namespace {

TEST(Text, UpperCasingKeepsTheBytesThatAreNotText) {
    const struct {
        std::string text, upper;
        const char* why;
    } cases[] = {
        {"d\xE9j\xE0 caf\xC3\xA9\xFF", "D\xE9J\xE0 CAF\xC3\x89\xFF", "Latin-1 bytes stay, UTF-8 is mapped"},
        {"stra\xC3\x9F"
         "e",
         "STRASSE", "a full mapping: one letter may give two"},
        {"\xEF\xAC\x81le.txt", "FILE.TXT", "a ligature gives its letters"},
        {"i.txt", "I.TXT", "the same in every locale: no dotted capital I"},
        {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80", "beyond the basic plane"},
        {"\xED\xA0\x80x\xC0\xAF", "\xED\xA0\x80X\xC0\xAF", "a surrogate's and an overlong form's bytes stay"},
        {"", "", "nothing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(UpperCased(c.text), c.upper);
    }
}

// The names the program makes (NAME.EX_, FOLDER.CAB) were upper-cased by the toolkit: every
// character must map as it did there.
TEST(Text, UpperCasingMapsEveryCharacterAsTheToolkitDoes) {
    int differ = 0;
    for (char32_t c = 1; c < 0x110000; ++c) {
        if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFEFF)
            continue;  // no scalar value; a mark the toolkit drops
        std::string text;
        cab::appendUtf8(text, c);
        const QString toolkit = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUpper();
        if (UpperCased(text) != toolkit.toStdString() && ++differ <= 5)
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c);
    }
    EXPECT_EQ(differ, 0);
}

TEST(Text, LeadingUnitsCountsAsUtf16AndNeverCutsACharacter) {
    const struct {
        std::string text;
        std::size_t units;
        std::string lead;
        const char* why;
    } cases[] = {
        {"txt", 2, "tx", "ASCII"},
        {"t", 2, "t", "shorter than asked"},
        {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t", "a two-byte character is one unit"},
        {"\xF0\x9F\x98\x80x", 2, "\xF0\x9F\x98\x80", "a character beyond the basic plane is two"},
        {"x\xF0\x9F\x98\x80", 2, "x", "half a character is no character: it is left out"},
        {"\xE9\xFFz", 2, "\xE9\xFF", "each byte that does not decode is one"},
        {"abc", 0, "", "none asked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(LeadingUnits(c.text, c.units), c.lead);
    }
}

TEST(Text, DisplayReplacesUndecodableBytesAndEscapesControls) {
    const struct {
        std::string bytes, shown;
    } cases[] = {
        {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
        {"caf\xE9.txt", "caf\xEF\xBF\xBD.txt"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // one mark for each byte of an overlong form
        {"a\nb", "a\\x0Ab"},
        {"\x1B[2J\x7F", "\\x1B[2J\\x7F"},
        {"\xC2\x85", "\\u0085"},  // a C1 control, from valid UTF-8
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        // Bidirectional controls, which would show "evil\u202Etxt.exe" as "evilexe.txt".
        {"evil\xE2\x80\xAEtxt.exe", "evil\\u202Etxt.exe"},
        {"\xE2\x80\xAA\xE2\x80\xAD", "\\u202A\\u202D"},                 // embeddings and overrides
        {"\xE2\x81\xA6\xE2\x81\xA9", "\\u2066\\u2069"},                 // isolates
        {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\u200E\\u200F\\u061C"},  // marks
        {"a\xE2\x80\xAF-", "a\xE2\x80\xAF-"},                           // a narrow space is text
        {"\xEF\xBB\xBF"
         "name",
         "\xEF\xBB\xBF"
         "name"},  // a leading mark is shown too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(DisplayText(c.bytes), c.shown);
    }
    EXPECT_EQ(DisplayLines("one\r\ntwo\x01\nthree"), "one\ntwo\\x01\nthree");
    EXPECT_EQ(DisplayLines("\n"), "\n");
}

}  // namespace
}  // namespace brixamo
