// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "platform/cab/common/Names.h"

namespace brixamo::cab {

TEST(Names, SafeRelativePathKeepsEverythingInside) {
    struct Case {
        const char* stored;
        const char* safe;
    } const cases[] = {
        {"plain.txt", "plain.txt"},
        {"sub\\dir\\file.txt", "sub/dir/file.txt"},   // the format's separator
        {"sub/dir/file.txt", "sub/dir/file.txt"},     // and the other one some writers use
        {"/etc/passwd", "etc/passwd"},                // absolute
        {"\\\\server\\share\\x", "server/share/x"},   // a network path
        {"C:\\Windows\\win.ini", "Windows/win.ini"},  // a drive
        {"c:/in.txt", "in.txt"},                      // a drive before either separator
        {"c:relative", "c:relative"},                 // no separator: ':' is part of the name
        {"a:b", "a:b"},
        {"x:", "x:"},
        {"C:", "C:"},
        {"sub\\d:\\x", "sub/d:/x"},  // only a name's start can be a drive
        {"1:\\x", "1:/x"},           // and only a letter names one
        {"C:\\", ""},
        {"../../evil", "evil"},
        {"a/../../b", "a/b"},  // ".." is dropped, never resolved upwards
        {"a/./b//c", "a/b/c"},
        {"...", "..."},  // an ordinary name on Linux
        {"dir\\", "dir"},
        {"/", ""},
        {"..\\..", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(safeRelativePath(c.stored), c.safe);
    }
}

TEST(Names, TextIsUtf8AsStoredOrFromWindows1252) {
    struct Case {
        const char* stored;
        bool flagged;
        const char* utf8;
    } const cases[] = {
        {"ascii", false, "ascii"},
        {"caf\xC3\xA9", false, "caf\xC3\xA9"},          // valid UTF-8 without the flag stays
        {"caf\xE9", false, "caf\xC3\xA9"},              // Windows-1252 e acute
        {"\x80 \x9F", false, "\xE2\x82\xAC \xC5\xB8"},  // the euro sign and Y diaeresis of 0x80..0x9F
        {"\x81", false, "\xC2\x81"},                    // unassigned: the C1 control of the same value
        {"\xC0\xAF", false, "\xC3\x80\xC2\xAF"},        // an overlong "/" is not UTF-8: read as 1252
        {"\xED\xA0\x80", false, "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},  // a surrogate is not UTF-8 either
        {"\xC0\xAF", true, "\xC0\xAF"},                           // flagged: as stored, never a separator
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(storedNameToUtf8(c.stored, c.flagged), c.utf8);
    }
    EXPECT_TRUE(isValidUtf8("\xF0\x9F\x98\x80"));
    EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80"));  // past U+10FFFF
    EXPECT_FALSE(isValidUtf8("\xE2\x82"));          // cut short
}

}  // namespace brixamo::cab
