// SPDX-License-Identifier: MIT
#pragma once
// Path strings, folder listing and window placement. "/" is the only separator; "\" is an ordinary
// character in a Linux file name.

#include <QString>
#include <QStringList>
#include <cstdint>

#include "platform/system/Handles.h"
#include "util/FileList.h"

namespace brixamo {

// Path helpers: pure text, never touch the file system, never fail.
QString AddBackslash(const QString& path);     // path with one "/" appended unless it ends in one
QString RemoveBackslash(const QString& path);  // path without one trailing "/"
QString PathFolder(const QString& path);       // up to and including the last "/"
QString PathFileName(const QString& path);     // after the last "/"
QString PathBaseName(const QString& path);     // the file name without its extension
QString PathExtension(const QString& path);    // the extension, without the dot
// The path shortened with "..." to fit width pixels in dc's font, or empty on failure.
QString CompactPath(HDC dc, const QString& path, std::int32_t width);

// Highest index of a list, -1 when it is empty.
std::int32_t ArrayUBound(const QStringList& list);

// Every file of folder (and of its sub-folders when recurse), own files first, then each sub-folder
// depth first; hidden and system entries are left out. pattern "*" lists every file.
FileList ListFiles(const QString& folder, bool recurse, const QString& pattern);

// Window helpers.
void InitControls();
void CenterWindow(HWND window, HWND reference);
void FlashTitle(HWND window);
void EnableCloseMenu(HWND window, bool restore);

}  // namespace brixamo
