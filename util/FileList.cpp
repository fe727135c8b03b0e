// SPDX-License-Identifier: MIT
#include "util/FileList.h"

namespace brixamo {

void FileList::append(std::string_view relative) {
    names_ += relative;
    ends_.push_back(static_cast<std::uint32_t>(names_.size()));
}

std::string_view FileList::relative(std::size_t i) const {
    const std::uint32_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(names_).substr(start, ends_[i] - start);
}

std::vector<std::string> FileList::paths() const {
    return {begin(), end()};
}

}  // namespace brixamo
