// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>

#include "platform/desktop/Services.h"
#include "platform/system/modApi.h"

namespace brixamo {
namespace {

TEST(GetTextExtentPoint32A, MeasuresEachTextInTheWidgetsFontOfTheMoment) {
    QLabel label;
    const HDC dc = GetDC(HandleOf(&label));
    auto measure = [dc](const QByteArray& text) {
        SIZE size{};
        EXPECT_EQ(GetTextExtentPoint32A(dc, text.constData(), static_cast<std::int32_t>(text.size()), &size),
                  1);
        return size;
    };
    const QByteArray prefix = "data.cab  --->  ";
    const int before = QFontMetrics(label.font()).horizontalAdvance(QString::fromLatin1(prefix));
    EXPECT_EQ(measure(prefix).cx, before);
    EXPECT_EQ(measure(prefix).cx, before);  // asked again, as for every file

    // The same text in a larger font, or a wider text, measures anew.
    QFont larger = label.font();
    larger.setPointSize(larger.pointSize() * 3);
    label.setFont(larger);
    const SIZE enlarged = measure(prefix);
    EXPECT_GT(enlarged.cx, before);
    EXPECT_EQ(enlarged.cx, QFontMetrics(larger).horizontalAdvance(QString::fromLatin1(prefix)));
    EXPECT_EQ(enlarged.cy, QFontMetrics(larger).height());
    QFont unkerned = larger;
    unkerned.setKerning(!larger.kerning());
    label.setFont(unkerned);
    EXPECT_EQ(measure(prefix).cx, QFontMetrics(unkerned).horizontalAdvance(QString::fromLatin1(prefix)));
    EXPECT_EQ(measure(prefix + "x").cx,
              QFontMetrics(unkerned).horizontalAdvance(QString::fromLatin1(prefix + "x")));
    EXPECT_EQ(measure("").cx, 0);
}

}  // namespace
}  // namespace brixamo
