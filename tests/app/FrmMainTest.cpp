#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "app/frmMain.h"
#include "app/modMain.h"
#include "cabinet/EngineFixture.h"

namespace brixamo::test {
namespace {

class FrmMainTest : public EngineFixture {
  protected:
    void TearDown() override {
        UnloadMainForm();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EngineFixture::TearDown();
    }
};

TEST_F(FrmMainTest, LayoutAtNinetySixDpi) {
    FrmMain* form = LoadMainForm();
    EXPECT_EQ(form->objectName(), "frmMain");
    EXPECT_EQ(form->size(), QSize(412, 91));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());  // cannot be resized
    const struct {
        const char* name;
        QWidget* parent;
        QRect geometry;
    } controls[] = {
        {"fraMain", form, {16, 8, 380, 38}},
        {"lblEcho", form->fraMain, {8, 15, 361, 16}},
        {"cmdCancel", form, {152, 56, 105, 25}},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        auto* widget = form->findChild<QWidget*>(c.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->parentWidget(), c.parent);
        EXPECT_EQ(widget->geometry(), c.geometry);
    }
    EXPECT_EQ(form->fraMain->title(), "");
    EXPECT_EQ(form->lblEcho->text(), "");
    EXPECT_EQ(form->lblEcho->textFormat(), Qt::PlainText);
    EXPECT_EQ(form->cmdCancel->text(), "Cancel");
    EXPECT_TRUE(form->cmdCancel->isDefault());
    EXPECT_EQ(form->cmdCancel->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    EXPECT_EQ(form->lblEcho->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(form->windowTitle(), "");
    EXPECT_FALSE(form->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(form->windowFlags().testFlag(Qt::WindowMinMaxButtonsHint));
    EXPECT_EQ(GetSystemMenu(HandleOf(form), 0), 0u);          // no system menu at all
    EXPECT_FALSE(form->testAttribute(Qt::WA_SetWindowIcon));  // the application's, from its entry
    EXPECT_FALSE(form->isVisible());
}

TEST_F(FrmMainTest, ShownCentredOnTheWorkAreaWithTheTitle) {
    FrmMain* form = LoadMainForm();
    ASSERT_TRUE(CabInit(form->lblEcho));
    EXPECT_EQ(cabstate::CabLabelWidth, 361);
    ShowMainForm();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isModal());
    EXPECT_EQ(form->windowTitle(), "Brixamo");
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = form->frameGeometry();
    EXPECT_EQ(frame.x(), area.x() + (area.width() - frame.width()) / 2);
    EXPECT_EQ(frame.y(), area.y() + (area.height() - frame.height()) / 2);
}

TEST_F(FrmMainTest, UnloadingAHiddenWindowStillReleasesTheEngine) {
    FrmMain* form = LoadMainForm();
    ASSERT_TRUE(CabInit(form->lblEcho));
    UnloadMainForm();
    EXPECT_EQ(frmMain(), nullptr);
    EXPECT_EQ(cabstate::CabMaker, nullptr);
    EXPECT_EQ(cabstate::CabLabel.data(), nullptr);
}

}  // namespace
}  // namespace brixamo::test
