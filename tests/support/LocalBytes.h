// SPDX-License-Identifier: MIT
#pragma once
// Paths and names between the toolkit's text the tests build them with (QString) and the bytes the
// program and the file system take. Linux names are bytes: UTF-8 decodes as usual, and every byte
// that is not part of valid UTF-8 is carried as the lone surrogate U+DC80..U+DCFF of its value, so
// that any name comes back as exactly the bytes it was.

#include <QByteArray>
#include <QString>
#include <string>
#include <string_view>

namespace brixamo {

QString FromLocalBytes(std::string_view bytes);
inline QString FromLocalBytes(const char* bytes) {
    return FromLocalBytes(std::string_view(bytes ? bytes : ""));
}
inline QString FromLocalBytes(const QByteArray& bytes) {
    return FromLocalBytes(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// The bytes text stands for. A lone surrogate that no byte can have given becomes U+FFFD.
std::string LocalBytesOf(const QString& text);
QByteArray LocalBytes(const QString& text);

}  // namespace brixamo
