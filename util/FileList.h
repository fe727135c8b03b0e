// SPDX-License-Identifier: MIT
#pragma once
// The ordered list of paths the folder collector returns, held compactly: the folder once, then
// every path below it as its raw bytes in one buffer, with the offset where each ends. A tree of
// 50,000 files then costs its names' bytes and four bytes a file, where one string a path would
// cost several times that. Each entry reads back as the full path, the folder followed by the path
// below it, in the bytes the file system gave.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace brixamo {

class FileList {
  public:
    FileList() = default;
    // root: the folder, with its trailing "/", that every entry is below.
    explicit FileList(std::string root) : root_(std::move(root)) {}

    // Appends the path below the root, as the bytes the file system gave.
    void append(std::string_view relative);

    std::size_t size() const { return ends_.size(); }
    bool isEmpty() const { return ends_.empty(); }
    // The path of entry i below the root, and its full path.
    std::string_view relative(std::size_t i) const;
    std::string at(std::size_t i) const { return root_ + std::string(relative(i)); }
    const std::string& root() const { return root_; }

    std::vector<std::string> paths() const;

    class const_iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string;

        const_iterator(const FileList* list, std::size_t i) : list_(list), i_(i) {}
        std::string operator*() const { return list_->at(i_); }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return i_ == other.i_; }

      private:
        const FileList* list_;
        std::size_t i_;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

  private:
    std::string root_;
    std::string names_;                // every relative path's bytes, one after the other
    std::vector<std::uint32_t> ends_;  // where each ends in names_
};

}  // namespace brixamo
