// SPDX-License-Identifier: MIT
// Text measured in a widget's font, and paths shortened with "..." to fit a width.
#include <QFontMetrics>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/desktop/Services.h"
#include "platform/system/modApi.h"

namespace brixamo {
namespace {

constexpr QChar kSeparator = u'/';
const QString kEllipsis = QStringLiteral("...");

class Fit {
  public:
    Fit(const QFontMetrics& metrics, std::uint32_t width) : metrics_(metrics), width_(width) {}
    bool operator()(const QString& text) const {
        return static_cast<std::uint64_t>(metrics_.horizontalAdvance(text)) <= width_;
    }

  private:
    const QFontMetrics& metrics_;
    std::uint64_t width_;
};

// A cut that keeps count characters must not split a surrogate pair.
bool cutsPair(const QString& text, qsizetype count) {
    return count > 0 && count < text.size() && text[count - 1].isHighSurrogate();
}

// The longest start of name followed by "..." that fits; empty when not even "..." fits.
QString truncatedName(const QString& name, const Fit& fits) {
    // Widths grow with the count kept: find the largest that fits by bisection.
    qsizetype low = 0, high = name.size();
    while (low < high) {
        const qsizetype mid = (low + high + 1) / 2;
        if (fits(name.left(mid) + kEllipsis))
            low = mid;
        else
            high = mid - 1;
    }
    while (low > 0 && (cutsPair(name, low) || !fits(name.left(low) + kEllipsis))) --low;
    const QString result = name.left(low) + kEllipsis;
    return fits(result) ? result : QString();
}

// The path with "..." in place of its last folders, dropping whole folders from the end of the
// folder part until it fits: /home/me/a/b/file.txt, /home/me/a/.../file.txt, /home/.../file.txt,
// .../file.txt. Failing that, the file name alone shortened with "...". The forms are tried from
// the longest down: a path is most often only a folder or two too wide.
QString compacted(const QString& path, const Fit& fits) {
    const qsizetype last = path.lastIndexOf(kSeparator);
    const QString name = path.mid(last + 1);
    if (last >= 0) {
        QString tail = kEllipsis + kSeparator + name;
        // lastIndexOf with a negative start would search from the end: stop at position 0 instead.
        for (qsizetype cut = last > 0 ? path.lastIndexOf(kSeparator, last - 1) : -1; cut >= 0;
             cut = cut == 0 ? -1 : path.lastIndexOf(kSeparator, cut - 1)) {
            QString candidate = path.left(cut + 1) + tail;
            if (fits(candidate)) return candidate;
        }
        if (fits(tail)) return tail;
    }
    return truncatedName(name, fits);
}

// The width of a text in a font, remembering the last one asked: the echo line measures the same
// prefix in the same font for every file of an operation, and shaping it costs as much as drawing
// it. Only the very font asked before is taken as the same (a copy of it, unchanged since), which
// also tells its resolution apart. Kept for the whole process and never destroyed, so that no font
// outlives the toolkit's font cache at exit.
int advanceOf(const QFont& font, const QString& text) {
    struct Measured {
        QFont font;
        QString text;
        int width = 0;
    };
    static auto* const last = new std::optional<Measured>;
    if (!*last || !(*last)->font.isCopyOf(font) || (*last)->text != text) {
        *last = Measured{font, text, QFontMetrics(font).horizontalAdvance(text)};
    }
    return (*last)->width;
}

}  // namespace

namespace desktop {

std::int32_t GetTextExtentPoint32A(HDC dc, const char* text, std::int32_t length, SIZE* size) {
    const QWidget* widget = WidgetOfDC(dc);
    if (!widget || !size || length < 0 || (length > 0 && !text)) return 0;
    size->cx = advanceOf(widget->font(), QString::fromUtf8(text ? text : "", length));
    size->cy = QFontMetrics(widget->font()).height();
    return 1;
}

std::int32_t PathCompactPathA(HDC dc, char* path, std::uint32_t width) {
    const QWidget* widget = WidgetOfDC(dc);
    if (!widget || !path) return 0;
    const QFontMetrics metrics(widget->font());
    const Fit fits(metrics, width);
    const QString text = QString::fromUtf8(path);
    if (fits(text)) return 1;
    const QByteArray result = compacted(text, fits).toUtf8();
    // The buffer holds MAX_PATH bytes, or the original text if that is longer.
    const std::size_t room = std::max<std::size_t>(std::strlen(path) + 1, MAX_PATH);
    if (static_cast<std::size_t>(result.size()) + 1 > room) return 0;
    std::memcpy(path, result.constData(), static_cast<std::size_t>(result.size()) + 1);
    return 1;
}

}  // namespace desktop
}  // namespace brixamo
