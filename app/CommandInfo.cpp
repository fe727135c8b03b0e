// SPDX-License-Identifier: MIT
#include "app/CommandInfo.h"

#include <cstring>

#include "util/modApiSystem.h"

namespace brixamo {

const char* UsageText() {
    return "Usage: brixamo PATH\n"
           "       brixamo --extract PATH\n"
           "       brixamo --compress PATH\n"
           "       brixamo --help | --version\n"
           "Pack or unpack Microsoft Cabinet files; what is done depends on PATH:\n"
           "  a folder                 is packed with its whole tree into FOLDER.CAB beside it\n"
           "  a plain file             is compressed into a single-file cabinet NAME.EX_ beside it\n"
           "  a cabinet named ...CAB   is extracted into a folder named after it\n"
           "  any other cabinet        is expanded back to the one file it holds\n"
           "Whether a file is a cabinet is decided by its content, not by its name.\n"
           "\n"
           "  --extract PATH   unpack PATH as above, and only that: a file that is no cabinet\n"
           "                   (or a folder) fails with \"This is not a Cabinet file\"; a cabinet\n"
           "                   of several files goes into a folder whatever its name\n"
           "  --compress PATH  pack PATH as above, and only that: a cabinet is compressed as the\n"
           "                   file it is, into NAME.EX_\n"
           "\n"
           "PATH is used as given when it names a file or folder, quotes, spaces and a trailing\n"
           "\"/\" included; otherwise leading and trailing spaces, every double quote and one\n"
           "trailing \"/\" are taken away first.\n"
           "\n"
           "A window shows each file as it goes by, with Cancel. Without a display (neither\n"
           "DISPLAY nor WAYLAND_DISPLAY set, or none that can be opened) the same work runs\n"
           "without a window: each line goes to standard error, and a failure prints its text\n"
           "and ends the run.\n"
           "\n"
           "Exit status:\n"
           "  0  done, or cancelled by the user\n"
           "  1  the operation failed\n"
           "  2  refused before any work: an invalid path, or the cabinet module could not start\n"
           "  3  an unexpected error\n"
           "\n"
           "A file named --help or --version in the current folder is taken as the path.\n"
           "Full documentation: man brixamo\n";
}

const char* VersionText() {
    return "brixamo (Brixamo) " BRIXAMO_VERSION
           "\n"
           "Copyright (c) 2026 The Brixamo developers\n"
           "License MIT: <https://opensource.org/licenses/MIT>\n";
}

std::optional<int> AnswerInformationRequest(int argc, const char* const* argv, std::FILE* out) {
    if (argc != 2) return std::nullopt;
    const char* text = nullptr;
    if (std::strcmp(argv[1], "--help") == 0)
        text = UsageText();
    else if (std::strcmp(argv[1], "--version") == 0)
        text = VersionText();
    if (!text) return std::nullopt;
    // A name that exists keeps its meaning as a path: such a file is packed, as any other.
    const std::string name = argv[1];
    if (FolderExists(name) || FileExists(name)) return std::nullopt;
    const bool written = std::fputs(text, out) >= 0 && std::fflush(out) == 0;
    return written ? 0 : 1;
}

}  // namespace brixamo
