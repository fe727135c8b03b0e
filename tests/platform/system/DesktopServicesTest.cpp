// SPDX-License-Identifier: MIT
// The window services without the desktop module, as a run on a display whose module is missing
// has them: each names nothing, and nothing reaches a widget.
#include <gtest/gtest.h>

#include <QLabel>

#include "platform/desktop/Services.h"
#include "platform/system/Desktop.h"
#include "platform/system/modApi.h"

namespace brixamo {
namespace {

// Takes the module's services away for one test, and hands them back after it.
class WithoutDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = Desktop();
        ASSERT_NE(saved_, nullptr) << "the test executable hands the module's services over";
        wasHeadless_ = IsHeadless();
        SetHeadless(false);
        SetDesktopServices(nullptr);
    }
    void TearDown() override {
        SetDesktopServices(saved_);
        SetHeadless(wasHeadless_);
    }

  private:
    const DesktopTable* saved_ = nullptr;
    bool wasHeadless_ = false;
};

TEST_F(WithoutDesktop, EveryWindowServiceNamesNothing) {
    RECT rect{1, 2, 3, 4};
    EXPECT_EQ(GetWindowRect(0x00010000, &rect), 0);
    EXPECT_EQ(SystemParametersInfoA(SPI_GETWORKAREA, 0, &rect, 0), 0);
    EXPECT_EQ(rect.left, 1);  // untouched
    EXPECT_EQ(MoveWindow(0x00010000, 0, 0, 10, 10, 1), 0);
    EXPECT_EQ(FlashWindow(0x00010000, 1), 0);
    EXPECT_EQ(GetSystemMenu(0x00010000, 0), 0u);
    EXPECT_EQ(GetMenuItemCount(0x80010000), -1);
    EXPECT_EQ(GetMenuItemID(0x80010000, 0), 0xFFFFFFFFu);
    EXPECT_EQ(DeleteMenu(0x80010000, 0, MF_BYPOSITION), 0);
    EXPECT_EQ(DrawMenuBar(0x00010000), 0);
    EXPECT_EQ(GetDC(0x00010000), 0u);
    SIZE size{7, 7};
    EXPECT_EQ(GetTextExtentPoint32A(0x01000000, "abc", 3, &size), 0);
    char path[MAX_PATH] = "/a/b/c.txt";
    EXPECT_EQ(PathCompactPathA(0x01000000, path, 10), 0);
    EXPECT_STREQ(path, "/a/b/c.txt");
    EXPECT_EQ(GetWindowLongA(0x00010000, GWL_HINSTANCE), 0);
    EXPECT_EQ(GetParent(0x00010000), 0u);
    // The controls need no display.
    const INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_USEREX_CLASSES};
    EXPECT_EQ(InitCommonControlsEx(&init), 1);
}

TEST_F(WithoutDesktop, NoBoxIsShownAndTheEchoLabelIsLeftAlone) {
    EXPECT_EQ(MessageBoxA(0, "text", "caption", MB_OKCANCEL), 0);
    // A real label, named by its handle: without the table the program cannot reach it.
    QLabel label(QStringLiteral("before"));
    const LabelRef ref(HandleOf(&label));
    EXPECT_FALSE(ref.isGiven());
    EXPECT_EQ(ref.width(), 0);
    EXPECT_EQ(ref.parentDC(), 0u);
    SetLabelCaption(HandleOf(&label), "file.txt", "a.cab  --->  ", nullptr);
    ShowPendingCaption(HandleOf(&label));
    EXPECT_EQ(label.text(), QStringLiteral("before"));
    EXPECT_EQ(WholeCaption(&label), QStringLiteral("before"));
}

}  // namespace
}  // namespace brixamo
