// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>

#include "app/Application.h"
#include "app/window/WindowModule.h"
#include "platform/system/modApi.h"

namespace brixamo {
namespace {

TEST(Resources, IconsAreThirtyTwoBitAtEverySize) {
    for (int size : kWindowIconSizes) {
        SCOPED_TRACE(size);
        const QImage image(QStringLiteral(":/brixamo/icons/brixamo-%1.png").arg(size));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(size, size));
        EXPECT_EQ(image.depth(), 32);
        EXPECT_TRUE(image.hasAlphaChannel());
        EXPECT_NE(qAlpha(image.pixel(size / 2, size / 2)), 0);  // the picture fills the middle
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);                // and leaves the corners clear
    }
}

TEST(Resources, ApplicationIsDescribed) {
    const bool headless = IsHeadless();
    DescribeApplication();
    LoadWindowIcon();
    EXPECT_EQ(QCoreApplication::applicationName(), "Brixamo");
    EXPECT_EQ(QCoreApplication::applicationVersion(), "1.8");
    EXPECT_EQ(qApp->property("ProductName").toString(), "Brixamo");
    EXPECT_EQ(qApp->property("InternalName").toString(), "BRIXAMO");
    // Each size drawn, none scaled from another: a panel asking for 48 px gets the 48 px picture.
    const QList<QSize> sizes = QApplication::windowIcon().availableSizes();
    for (int size : {16, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(sizes.contains(QSize(size, size)));
        const QImage drawn = QApplication::windowIcon().pixmap(QSize(size, size)).toImage();
        EXPECT_TRUE(drawn == QImage(QStringLiteral(":/brixamo/icons/brixamo-%1.png").arg(size))
                                 .convertToFormat(drawn.format()));
    }
    EXPECT_TRUE(IsHeadless());  // the tests run on the offscreen platform
    SetHeadless(headless);
}

}  // namespace
}  // namespace brixamo
