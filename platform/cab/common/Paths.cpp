// SPDX-License-Identifier: MIT
#include "platform/cab/common/Paths.h"

namespace brixamo::cab {

// Cuts path strings at their last slash without normalising them, so "a/b/" has folder "a/b" and
// an empty leaf; rootBefore instead matches a whole trailing name.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string leafOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The view points into relative, which must outlive it unchanged.
std::string_view folderPart(const std::string& relative) {
    const std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string_view() : std::string_view(relative).substr(0, slash);
}

std::size_t rootBefore(const std::string& path, const std::string& name) {
    // Requiring path to be strictly longer keeps the subtraction below from wrapping around.
    if (path.size() <= name.size() || !path.ends_with(name)) return std::string::npos;
    const std::size_t slash = path.size() - name.size() - 1;
    // With "out/a/b" and "a/b" the position is 7 - 3 - 1 = 3, a slash; "xa/b" has 'x' there and is
    // rejected.
    return path[slash] == '/' ? slash : std::string::npos;
}

}  // namespace brixamo::cab
