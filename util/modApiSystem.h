// SPDX-License-Identifier: MIT
#pragma once
// File-system queries, folder creation and the version of the services this layer provides.

#include <string>
#include <string_view>
#include <vector>

#include "platform/system/FailureCause.h"

namespace brixamo {

bool FileExists(const std::string& path);    // exists and is not a folder
bool FolderExists(const std::string& path);  // an existing folder, also when written with a trailing "/"
// What the path names, in one look at it: a folder (FolderExists), an existing path that is not
// one (FileExists), or nothing.
enum class PathKind { Nothing, Folder, File };
PathKind KindOfPath(const std::string& path);
// Every level below the first exists or was created. Below `within` (a folder the caller owns,
// such as an extraction's destination), a level must be a folder itself: a symbolic link there
// fails, since whatever were made through it would land outside. `within` itself may be a link,
// except one that another user planted in a shared folder such as /tmp. made, when given,
// receives each folder created, outermost first; why, when given, the cause of a failure.
bool MakePath(std::string_view path, std::string_view within = {}, std::vector<std::string>* made = nullptr,
              FailureCause* why = nullptr);
// Removes the empty folder at path; below `within`, through the levels above it as MakePath enters
// them, never through a link. False when it is not removed.
bool RemoveFolder(std::string_view path, std::string_view within);
// A regular file that begins as a cabinet header does, whether or not the rest of it reads.
bool HasCabinetHeader(const std::string& path);
std::string OSVersion();  // "major.minor", empty when the query fails

}  // namespace brixamo
