// SPDX-License-Identifier: MIT
#include "platform/system/Text.h"

#include <unicase.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/cab/common/Names.h"

namespace brixamo {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kFirstBeyondBasicPlane = 0x10000;

// The marks, embeddings, overrides and isolates that reorder the text around them: a name holding
// one could pass for another, "txt.exe" shown as "exe.txt".
bool isBidiControl(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F ||
           c == 0x061C;
}

bool isC0OrDelete(char32_t c) {
    return c < 0x20 || c == 0x7F;
}

bool isC1(char32_t c) {
    return c >= 0x80 && c < 0xA0;
}

void appendEscape(std::string& out, const char* form, char32_t c) {
    char escape[16];  // a backslash, a letter and up to eight hex digits
    std::snprintf(escape, sizeof escape, form, static_cast<unsigned>(c));
    out += escape;
}

// Appends the case mapping of a run of valid UTF-8.
void appendUpperCased(std::string& out, std::string_view run) {
    if (run.empty()) return;
    std::size_t length = 0;
    // No language: the mapping does not depend on the locale, as a name's must not.
    const std::unique_ptr<std::uint8_t, decltype(&std::free)> upper(
        u8_toupper(reinterpret_cast<const std::uint8_t*>(run.data()), run.size(), nullptr, nullptr, nullptr,
                   &length),
        &std::free);
    if (!upper) {
        out += run;  // out of memory: the run as it is rather than no name at all
        return;
    }
    out.append(reinterpret_cast<const char*>(upper.get()), length);
}

}  // namespace

std::string UpperCased(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t runStart = 0;
    char32_t c = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = cab::utf8SequenceAt(text, i, c);
        if (n != 0) {
            i += n;
            continue;
        }
        appendUpperCased(out, text.substr(runStart, i - runStart));
        out += text[i];
        runStart = ++i;
    }
    appendUpperCased(out, text.substr(runStart));
    return out;
}

std::string_view LeadingUnits(std::string_view text, std::size_t units) {
    std::size_t at = 0;
    char32_t c = 0;
    while (at < text.size()) {
        const std::size_t n = cab::utf8SequenceAt(text, at, c);
        const std::size_t width = n != 0 && c >= kFirstBeyondBasicPlane ? 2 : 1;
        if (width > units) break;
        units -= width;
        at += n != 0 ? n : 1;
    }
    return text.substr(0, at);
}

std::string DisplayText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char32_t c = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = cab::utf8SequenceAt(text, i, c);
        if (n == 0) {
            cab::appendUtf8(out, kReplacement);
            ++i;
            continue;
        }
        if (isC0OrDelete(c)) {
            appendEscape(out, "\\x%02X", c);
        } else if (isC1(c) || isBidiControl(c)) {
            appendEscape(out, "\\u%04X", c);
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

std::string DisplayLines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out += DisplayText(line);
        if (end == std::string_view::npos) return out;
        out += '\n';
        start = end + 1;
    }
}

}  // namespace brixamo
