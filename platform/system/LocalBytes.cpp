// SPDX-License-Identifier: MIT
#include "platform/system/LocalBytes.h"

#include <algorithm>

#include "platform/cab/common/Names.h"
#include "platform/system/Text.h"

namespace brixamo {

namespace {

// Where a byte that is not UTF-8 is parked: U+DC80..U+DCFF for 0x80..0xFF. ASCII bytes always
// decode, so U+DC00..U+DC7F never carry one.
constexpr char16_t kByteSurrogateBase = 0xDC00;
constexpr char16_t kFirstByteSurrogate = 0xDC80;
constexpr char16_t kLastByteSurrogate = 0xDCFF;
constexpr char32_t kReplacement = 0xFFFD;

bool isByteSurrogate(char16_t c) {
    return c >= kFirstByteSurrogate && c <= kLastByteSurrogate;
}

// The code point at text[i] and how many QChars it takes; a lone surrogate is returned as itself.
char32_t codePointAt(const QString& text, qsizetype i, qsizetype& width) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        width = 2;
        return QChar::surrogateToUcs4(c, text[i + 1]);
    }
    width = 1;
    return c.unicode();
}

}  // namespace

QString FromLocalBytes(std::string_view bytes) {
    // Nearly every name is UTF-8: the toolkit's decoder is the fast way for those, but it drops a
    // leading byte order mark, which in a name is a character like any other.
    if (cab::isValidUtf8(bytes) && !bytes.starts_with("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    char32_t c = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = cab::utf8SequenceAt(bytes, i, c);
        if (n == 0) {
            out += QChar(static_cast<char16_t>(kByteSurrogateBase + static_cast<std::uint8_t>(bytes[i])));
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            out += QChar(QChar::highSurrogate(c));
            out += QChar(QChar::lowSurrogate(c));
        } else {
            out += QChar(static_cast<char16_t>(c));
        }
        i += n;
    }
    return out;
}

std::string LocalBytesOf(const QString& text) {
    const bool plainText = std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSurrogate(); });
    if (plainText) return text.toStdString();  // UTF-8, with nothing carried or broken in it
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    qsizetype width = 1;
    for (qsizetype i = 0; i < text.size(); i += width) {
        const char32_t c = codePointAt(text, i, width);
        if (isByteSurrogate(static_cast<char16_t>(c)) && width == 1) {
            out += static_cast<char>(c - kByteSurrogateBase);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            cab::appendUtf8(out, kReplacement);
        } else {
            cab::appendUtf8(out, c);
        }
    }
    return out;
}

QByteArray LocalBytes(const QString& text) {
    return QByteArray::fromStdString(LocalBytesOf(text));
}

QString UpperCasedKeepingBytes(const QString& text) {
    return FromLocalBytes(UpperCased(LocalBytesOf(text)));
}

QString DisplayText(const QString& text) {
    return FromLocalBytes(DisplayText(std::string_view(LocalBytesOf(text))));
}

QString DisplayLines(const QString& text) {
    return FromLocalBytes(DisplayLines(std::string_view(LocalBytesOf(text))));
}

}  // namespace brixamo
