// SPDX-License-Identifier: MIT
// Path strings: pure text over "/" as the separator. The folder part ends at the last "/"; the
// extension starts at the last "." of the file name.
#include "util/modApiUtils.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "platform/system/modApi.h"

namespace brixamo {
namespace {

constexpr char kSeparator = '/';

// Index just past the last separator: 0 when there is none (the file name starts there).
std::size_t fileNameStart(std::string_view path) {
    const std::size_t slash = path.rfind(kSeparator);
    return slash == std::string_view::npos ? 0 : slash + 1;
}

}  // namespace

std::string AddBackslash(std::string_view path) {
    if (path.empty() || path.back() == kSeparator) return std::string(path);
    return std::string(path) + kSeparator;
}

std::string RemoveBackslash(std::string_view path) {
    if (!path.empty() && path.back() == kSeparator) path.remove_suffix(1);
    return std::string(path);
}

std::string PathFolder(std::string_view path) {
    return std::string(path.substr(0, fileNameStart(path)));
}

std::string PathFileName(std::string_view path) {
    return std::string(path.substr(fileNameStart(path)));
}

std::string PathBaseName(std::string_view path) {
    const std::size_t start = fileNameStart(path);
    const std::size_t dot = path.rfind('.');
    // A dot that is the file name's first character (or lies in a folder) is no extension dot.
    if (dot != std::string_view::npos && dot > start) return std::string(path.substr(start, dot - start));
    return std::string(path.substr(start));
}

std::string PathExtension(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return {};
    const std::string_view after = path.substr(dot + 1);
    if (after.find(kSeparator) != std::string_view::npos) return {};  // the last dot belongs to a folder name
    return std::string(after);
}

std::string CompactPath(HDC dc, std::string_view path, std::int32_t width) {
    // The service rewrites the text in place and needs room for at least MAX_PATH bytes.
    std::vector<char> text(std::max<std::size_t>(path.size() + 1, MAX_PATH), '\0');
    std::copy(path.begin(), path.end(), text.begin());
    if (!PathCompactPathA(dc, text.data(), static_cast<std::uint32_t>(width))) return {};
    return std::string(text.data());
}

std::int32_t ArrayUBound(const std::vector<std::string>& list) {
    return static_cast<std::int32_t>(std::min<std::size_t>(list.size(), INT32_MAX)) - 1;
}

}  // namespace brixamo
