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

TEST(Resources, IconsAreThirtyTwoBitAtBothSizes) {
    for (int size : {16, 32}) {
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
    DescribeApplication(*qApp);
    LoadWindowIcon();
    EXPECT_EQ(QCoreApplication::applicationName(), "Brixamo");
    EXPECT_EQ(QCoreApplication::applicationVersion(), "1.8");
    EXPECT_EQ(qApp->property("ProductName").toString(), "Brixamo");
    EXPECT_EQ(qApp->property("InternalName").toString(), "BRIXAMO");
    const QList<QSize> sizes = QApplication::windowIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(32, 32)));
    EXPECT_TRUE(IsHeadless());  // the tests run on the offscreen platform
    SetHeadless(headless);
}

}  // namespace
}  // namespace brixamo
