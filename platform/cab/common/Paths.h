// SPDX-License-Identifier: MIT
#pragma once
// Paths as strings: where a path's folder ends and its name begins. Nothing here touches the file
// system.

#include <cstddef>
#include <string>
#include <string_view>

namespace brixamo::cab {

// The folder of path ("." when it has none, "/" for a file at the root).
std::string folderOf(const std::string& path);
// The last component of path.
std::string leafOf(const std::string& path);
// The folder part of a relative name: "" for a bare name.
std::string_view folderPart(const std::string& relative);
// Where path is a root folder, "/" and then name (a packed tree's file, a destination's target):
// the position of that "/"; std::string::npos otherwise.
std::size_t rootBefore(const std::string& path, const std::string& name);

}  // namespace brixamo::cab
