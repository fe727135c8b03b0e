// SPDX-License-Identifier: MIT
#include "util/FileList.h"

#include "platform/system/LocalBytes.h"

namespace brixamo {

void FileList::append(std::string_view relative) {
    names_.append(relative.data(), static_cast<qsizetype>(relative.size()));
    ends_.push_back(static_cast<std::uint32_t>(names_.size()));
}

QString FileList::at(qsizetype i) const {
    const std::uint32_t start = i == 0 ? 0 : ends_[static_cast<std::size_t>(i) - 1];
    const std::uint32_t end = ends_[static_cast<std::size_t>(i)];
    return root_ + FromLocalBytes(std::string_view(names_.constData() + start, end - start));
}

QStringList FileList::toStringList() const {
    QStringList list;
    list.reserve(size());
    for (const QString& path : *this) list << path;
    return list;
}

}  // namespace brixamo
