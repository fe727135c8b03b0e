// SPDX-License-Identifier: MIT
#pragma once
// The ordered list of paths the folder collector returns, held compactly: the folder once, then
// every path below it as its raw bytes in one buffer, with the offset where each ends. A tree of
// 50,000 files then costs its names' bytes and four bytes a file, where one string a path would
// cost several times that. Each entry reads back as the full path, the folder followed by the path
// below it.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

namespace brixamo {

class FileList {
  public:
    FileList() = default;
    // root: the folder, with its trailing "/", that every entry is below.
    explicit FileList(const QString& root) : root_(root) {}

    // Appends the path below the root, as the bytes the file system gave.
    void append(std::string_view relative);

    qsizetype size() const { return static_cast<qsizetype>(ends_.size()); }
    bool isEmpty() const { return ends_.empty(); }
    // The full path of entry i.
    QString at(qsizetype i) const;
    const QString& root() const { return root_; }

    QStringList toStringList() const;

    class const_iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = QString;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = QString;

        const_iterator(const FileList* list, qsizetype i) : list_(list), i_(i) {}
        QString operator*() const { return list_->at(i_); }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return i_ == other.i_; }

      private:
        const FileList* list_;
        qsizetype i_;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

  private:
    QString root_;
    QByteArray names_;                 // every relative path's bytes, one after the other
    std::vector<std::uint32_t> ends_;  // where each ends in names_
};

}  // namespace brixamo
