// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "platform/desktop/Services.h"
#include "platform/desktop/X11Frame.h"
#include "platform/system/modApi.h"
#include "util/modApiMessageBox.h"

namespace brixamo {
namespace {

// Runs inspect on the box once it is on screen, then lets it be dismissed by answer.
void whenBoxShows(const std::function<void(QMessageBox*)>& inspect) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, inspect] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        inspect(box);
    });
    timer->start(5);
}

QRect workArea() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

TEST(MsgBoxCentered, CentredOnTheWorkAreaWithoutClose) {
    QRect shown;
    Qt::WindowFlags flags;
    bool resizable = true;
    std::int32_t items = -1;
    QString text;
    QMessageBox::Icon icon{};
    whenBoxShows([&](QMessageBox* box) {
        shown = box->frameGeometry();
        flags = box->windowFlags();
        resizable = box->minimumSize() != box->maximumSize();
        items = GetMenuItemCount(GetSystemMenu(HandleOf(box), 0));
        text = box->text();
        icon = box->icon();
        box->button(QMessageBox::Ok)->click();
    });
    const std::int32_t result =
        MsgBoxCentered(0, "You have made an invalid selection", "Brixamo - Error", 0x30);
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(text, "You have made an invalid selection");
    EXPECT_EQ(icon, QMessageBox::Warning);
    const QRect area = workArea();
    EXPECT_EQ(shown.x(), area.x() + (area.width() - shown.width()) / 2);
    EXPECT_EQ(shown.y(), area.y() + (area.height() - shown.height()) / 2);
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(items, 1);  // only Move is left
    // What a window manager is asked for: a caption that can be moved, nothing else.
    const x11::MotifHints hints = x11::motifHintsFor(flags, resizable);
    EXPECT_EQ(hints.functions, x11::kMwmFuncMove);
    EXPECT_EQ(hints.decorations, x11::kMwmDecorBorder | x11::kMwmDecorTitle);
    EXPECT_NE(HookHandle, 0u);
    EXPECT_EQ(UnhookWindowsHookEx(HookHandle), 0);  // the hook has already removed itself
}

TEST(MsgBoxCentered, CentredOverItsOwnerAndResultPassedBack) {
    QWidget owner;
    owner.setGeometry(100, 120, 500, 300);
    owner.show();
    const QRect over = owner.frameGeometry();
    QRect shown;
    QMessageBox::Icon icon{};
    whenBoxShows([&](QMessageBox* box) {
        shown = box->frameGeometry();
        icon = box->icon();
        box->button(QMessageBox::Cancel)->click();
    });
    EXPECT_EQ(MsgBoxCentered(HandleOf(&owner), "Main '5'", "Brixamo - Error", MB_OKCANCEL | MB_ICONERROR),
              IDCANCEL);
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(shown.x(), std::max(0, over.x() + (over.width() - shown.width()) / 2));
    EXPECT_EQ(shown.y(), std::max(0, over.y() + (over.height() - shown.height()) / 2));
}

TEST(MsgBoxCentered, WithoutTheHookTheBoxKeepsCloseAndStillAnswers) {
    FailNextHookInstall();
    Qt::WindowFlags flags;
    whenBoxShows([&](QMessageBox* box) {
        flags = box->windowFlags();
        box->button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(MsgBoxCentered(0, "text", "caption", 0x30), IDOK);
    EXPECT_EQ(HookHandle, 0u);
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
}

TEST(MsgBoxHookProc, IgnoresOtherNotificationsAndStaysInstalled) {
    QWidget target;
    target.setGeometry(3, 4, 100, 50);
    HookHandle = SetWindowsHookExA(WH_CBT, &MsgBoxHookProc, 0, GetCurrentThreadId());
    ASSERT_NE(HookHandle, 0u);
    for (std::int32_t code : {-1, 0, HCBT_CREATEWND, 9}) {
        EXPECT_EQ(MsgBoxHookProc(code, HandleOf(&target), 0), 0);
    }
    EXPECT_EQ(target.pos(), QPoint(3, 4));
    EXPECT_EQ(MsgBoxHookProc(HCBT_ACTIVATE, HandleOf(&target), 0), 0);
    EXPECT_NE(target.pos(), QPoint(3, 4));
    EXPECT_EQ(UnhookWindowsHookEx(HookHandle), 0);  // removed by the activation
}

}  // namespace
}  // namespace brixamo
