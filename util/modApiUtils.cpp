// SPDX-License-Identifier: MIT
// Path strings: pure text over "/" as the separator. The folder part ends at the last "/"; the
// extension starts at the last "." of the file name.
#include "util/modApiUtils.h"

#include <QByteArray>
#include <algorithm>
#include <vector>

#include "platform/system/LocalBytes.h"
#include "platform/system/modApi.h"

namespace brixamo {
namespace {

constexpr QChar kSeparator = u'/';

// Index just past the last separator: 0 when there is none (the file name starts there).
qsizetype fileNameStart(const QString& path) {
    return path.lastIndexOf(kSeparator) + 1;
}

}  // namespace

QString AddBackslash(const QString& path) {
    if (path.isEmpty() || path.endsWith(kSeparator)) return path;
    return path + kSeparator;
}

QString RemoveBackslash(const QString& path) {
    if (path.endsWith(kSeparator)) return path.chopped(1);
    return path;
}

QString PathFolder(const QString& path) {
    return path.left(fileNameStart(path));
}

QString PathFileName(const QString& path) {
    return path.mid(fileNameStart(path));
}

QString PathBaseName(const QString& path) {
    const qsizetype start = fileNameStart(path);
    const qsizetype dot = path.lastIndexOf(u'.');
    // A dot that is the file name's first character (or lies in a folder) is no extension dot.
    if (dot > start) return path.mid(start, dot - start);
    return path.mid(start);
}

QString PathExtension(const QString& path) {
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0) return {};
    QString after = path.mid(dot + 1);
    if (after.contains(kSeparator)) return {};  // the last dot belongs to a folder name
    return after;
}

QString CompactPath(HDC dc, const QString& path, std::int32_t width) {
    const QByteArray buffer = LocalBytes(path);
    // The service rewrites the text in place and needs room for at least MAX_PATH bytes.
    const qsizetype room = std::max<qsizetype>(buffer.size() + 1, MAX_PATH);
    std::vector<char> text(static_cast<std::size_t>(room), '\0');
    std::copy(buffer.cbegin(), buffer.cend(), text.begin());
    if (!PathCompactPathA(dc, text.data(), static_cast<std::uint32_t>(width))) return {};
    return FromLocalBytes(text.data());
}

std::int32_t ArrayUBound(const QStringList& list) {
    return static_cast<std::int32_t>(std::min<qsizetype>(list.size(), INT32_MAX)) - 1;
}

}  // namespace brixamo
