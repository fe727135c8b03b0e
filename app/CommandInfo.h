// SPDX-License-Identifier: MIT
#pragma once
// What a command line answers before any window: --help and --version, as every GNU command does.

#include <cstdio>
#include <optional>

namespace brixamo {

// The text printed for --help and for --version.
const char* UsageText();
const char* VersionText();

// When the one argument is "--help" or "--version" and no file or folder of that name exists here,
// writes the answer to out and gives the exit status (0, or 1 when it could not be written); for
// any other command line, nothing: the argument is a path like any other.
std::optional<int> AnswerInformationRequest(int argc, const char* const* argv, std::FILE* out);

}  // namespace brixamo
