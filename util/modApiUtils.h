// SPDX-License-Identifier: MIT
#pragma once
// Path strings, folder listing and window placement. "/" is the only separator; "\" is an ordinary
// character in a Linux file name. Paths are the bytes the system gives: "/" and "." are single
// bytes in UTF-8 and never part of another character, so cutting at them keeps every name whole.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/Handles.h"
#include "util/FileList.h"

namespace brixamo {

// Path helpers: pure text, never touch the file system, never fail.
std::string AddBackslash(std::string_view path);     // path with one "/" appended unless it ends in one
std::string RemoveBackslash(std::string_view path);  // path without one trailing "/"
std::string PathFolder(std::string_view path);       // up to and including the last "/"
std::string PathFileName(std::string_view path);     // after the last "/"
std::string PathBaseName(std::string_view path);     // the file name without its extension
std::string PathExtension(std::string_view path);    // the extension, without the dot
// The path shortened with "..." to fit width pixels in dc's font, or empty on failure.
std::string CompactPath(HDC dc, std::string_view path, std::int32_t width);

// Highest index of a list, -1 when it is empty.
std::int32_t ArrayUBound(const std::vector<std::string>& list);

// Every file of folder (and of its sub-folders when recurse), own files first, then each sub-folder
// depth first; hidden and system entries are left out. pattern "*" lists every file.
FileList ListFiles(const std::string& folder, bool recurse, std::string_view pattern);

// Window helpers.
void InitControls();
void CenterWindow(HWND window, HWND reference);
void FlashTitle(HWND window);
void EnableCloseMenu(HWND window, bool restore);

}  // namespace brixamo
