// SPDX-License-Identifier: MIT
#pragma once
// Stored file names as a Linux program can use them: text in UTF-8, and a relative path that
// cannot reach outside the folder it is placed in.

#include <cstddef>
#include <string>
#include <string_view>

namespace brixamo::cab {

bool isValidUtf8(std::string_view bytes);

// The length of the UTF-8 sequence that starts bytes[at], with its code point; 0 when none starts
// there (a stray continuation byte, a sequence cut short, an overlong form, a surrogate).
std::size_t utf8SequenceAt(std::string_view bytes, std::size_t at, char32_t& codePoint);
// Appends the UTF-8 form of a Unicode scalar value.
void appendUtf8(std::string& out, char32_t c);

// The stored name as UTF-8: as stored when flagged UTF-8 or valid UTF-8 anyway, else read as
// Windows-1252, the code page of the writers that do not flag their names.
std::string storedNameToUtf8(std::string_view stored, bool flaggedUtf8);

// The name with "/" between folders ("\" and "/" both separate), without a drive prefix ("C:"
// followed by a separator; "a:b" and "x:" are names, ':' being an ordinary character here), and
// without empty, "." and ".." components. Empty when nothing is left.
std::string safeRelativePath(std::string_view name);

}  // namespace brixamo::cab
