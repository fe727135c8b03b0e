// SPDX-License-Identifier: MIT
#pragma once
// Text as the program carries it: the bytes the system gave, UTF-8 where they decode. A name that
// is not valid UTF-8 is still a name, so every function here keeps a byte that does not decode as
// the byte it is; only what is shown to a person replaces it.

#include <cstddef>
#include <string>
#include <string_view>

namespace brixamo {

// text upper-cased by Unicode's full case mapping, the same in every locale ("straße" gives
// "STRASSE"); a byte that is not part of valid UTF-8 stays as it is.
std::string UpperCased(std::string_view text);

// The longest start of text that holds at most units UTF-16 code units and ends on a whole
// character: a character beyond the basic plane counts two, a byte that does not decode one.
std::string_view LeadingUnits(std::string_view text, std::size_t units);

// The text as the echo line and standard error show it: a byte that is not UTF-8 as U+FFFD, and
// each control character as an escape, "\x0A" for C0 controls and DEL, "\u0085" for C1 controls
// and bidirectional controls ("\u202E"), so that a name can neither break a line, drive a terminal
// nor show itself reordered as another name.
std::string DisplayText(std::string_view text);
// The same for a text of several lines (a message): each line break, "\r\n" or "\n", stays one "\n".
std::string DisplayLines(std::string_view text);

}  // namespace brixamo
