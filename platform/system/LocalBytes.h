// SPDX-License-Identifier: MIT
#pragma once
// Paths and names between the text the program carries (QString) and the bytes the file system
// holds. Linux names are bytes: UTF-8 decodes as usual, and every byte that is not part of valid
// UTF-8 is carried as the lone surrogate U+DC80..U+DCFF of its value, so that any name comes back
// as exactly the bytes it was. Every path that crosses between QString and the system goes through
// this pair; the display form is for people only and never goes back to the system.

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

// text upper-cased, each carried byte kept as it is: the toolkit's case mapping would take a lone
// surrogate for a broken character and replace it.
QString UpperCasedKeepingBytes(const QString& text);

// The text as the echo line and standard error show it: a byte that is not UTF-8 (or any lone
// surrogate) as U+FFFD, and each control character as an escape, "\x0A" for C0 controls and DEL,
// "\u0085" for C1 controls and bidirectional controls ("\u202E"), so that a name can neither
// break a line, drive a terminal nor show itself reordered as another name.
QString DisplayText(const QString& text);
// The same for a text of several lines (a message): each line break, "\r\n" or "\n", stays one "\n".
QString DisplayLines(const QString& text);

}  // namespace brixamo
