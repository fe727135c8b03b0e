// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QThread>

#include "app/modMain.h"
#include "app/window/frmMain.h"
#include "cabinet/EngineFixture.h"
#include "cabinet/OperationFixture.h"
#include "platform/cab/common/Idle.h"
#include "platform/components/MakeCab.h"
#include "platform/desktop/Services.h"
#include "platform/desktop/X11Frame.h"
#include "platform/system/modApi.h"
#include "support/Support.h"

namespace brixamo::test {
namespace {

// A click on the button as the window system would deliver it: waiting in the queue until the next
// pass of event processing.
void postClick(QPushButton* button) {
    const QPointF at = QPointF(button->rect().center());
    const QPointF global = QPointF(button->mapToGlobal(button->rect().center()));
    QCoreApplication::postEvent(
        button, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, {}));
    QCoreApplication::postEvent(
        button, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, {}));
}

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

// Larger text grows the line and the button by the font's metrics; nothing overlaps or is clipped.
TEST_F(FrmMainTest, LayoutGrowsWithALargerFont) {
    const QFont normal = QApplication::font();
    QFont large = normal;
    large.setPointSizeF(normal.pointSizeF() * 2);
    QApplication::setFont(large);
    FrmMain* form = LoadMainForm();
    QApplication::setFont(normal);
    const QFontMetrics metrics(form->lblEcho->font());
    ASSERT_GT(metrics.height(), 16);
    const QRect echo = form->lblEcho->geometry();
    const QRect frame = form->fraMain->geometry();
    const QRect button = form->cmdCancel->geometry();
    EXPECT_EQ(echo.width(), 361) << "the width paths are shortened to";
    EXPECT_GE(echo.height(), metrics.height());
    EXPECT_TRUE(QRect(QPoint(), frame.size()).contains(echo));
    EXPECT_LT(frame.bottom(), button.top());
    for (const char* caption : {"Cancel", "Close"}) {
        form->cmdCancel->setText(caption);
        EXPECT_GE(button.height(), form->cmdCancel->sizeHint().height()) << caption;
        EXPECT_GE(button.width(), form->cmdCancel->sizeHint().width()) << caption;
    }
    EXPECT_TRUE(QRect(QPoint(), form->size()).contains(frame.united(button)));
    EXPECT_GT(form->height(), 91);
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
}

TEST_F(FrmMainTest, ShownCentredOnTheWorkAreaWithTheTitle) {
    FrmMain* form = LoadMainForm();
    ASSERT_TRUE(CabInit(LabelRef(HandleOf(form->lblEcho))));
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
    ASSERT_TRUE(CabInit(LabelRef(HandleOf(form->lblEcho))));
    UnloadMainForm();
    EXPECT_EQ(frmMain(), nullptr);
    EXPECT_EQ(cabstate::CabMaker, nullptr);
    EXPECT_EQ(cabstate::CabLabel.data(), 0u);
}

TEST_F(FrmMainTest, ErrorModeOffersTheWholeTextAndItsCause) {
    FrmMain* form = LoadMainForm();
    ASSERT_TRUE(CabInit(LabelRef(HandleOf(form->lblEcho))));
    const QString text = QString("Can't extract /home/me/a/very/long/path/").repeated(4) + "file.txt";
    CabEcho(Bytes(text), "");
    form->showFailure("No space left on device");
    EXPECT_TRUE(form->lblEcho->text().contains("...")) << "the line itself stays shortened";
    EXPECT_EQ(form->lblEcho->toolTip(), text + "\nNo space left on device");
    EXPECT_TRUE(form->lblEcho->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    form->showFailure(QString());
    EXPECT_EQ(form->lblEcho->toolTip(), text);
}

// The pass between blocks of a long file: a click on Cancel arrives while the window's line shows
// the long file, and the window's own pass (forwarded to, or not) may handle it.
struct ClickDuringLongFile {
    static inline cab::IdleHandler windowPass = nullptr;
    static inline bool forward = true;
    static inline bool clicked = false;
    static inline QString longFile;

    static void pass() {
        FrmMain* form = frmMain();
        if (!clicked && form && QThread::currentThread() == qApp->thread() &&
            WholeCaption(form->lblEcho).endsWith(longFile)) {
            clicked = true;
            postClick(form->cmdCancel);
        }
        if (forward && windowPass) windowPass();
    }
};

// With the real compressor and iteration service.
using LongFileTest = EngineTest;

TEST_F(LongFileTest, CancelClickedDuringALongFileStopsBeforeTheNextFile) {
    TempDir dir;
    writeFile(dir.file("src/big"), seededBytes(7, 6 << 20, false));  // long: written before the next file
    writeFile(dir.file("src/one"), "one");
    writeFile(dir.file("src/two"), "two");
    const QString cabinet = dir.file("files.cab");
    MakeCabinet(cabinet, {{dir.file("src/big"), "big.bin"},
                          {dir.file("src/one"), "one.txt"},
                          {dir.file("src/two"), "two.txt"}});
    const struct {
        const char* name;
        bool windowPass;
        QStringList written;
    } cases[] = {
        {"the window's pass sees the click at once", true, {"big.bin"}},
        // Without it the click is still waiting when the next file comes: it is seen before that
        // file is announced, never after it is accepted.
        {"without the pass", false, {"big.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrmMain* form = LoadMainForm();
        ASSERT_TRUE(CabInit(LabelRef(HandleOf(form->lblEcho))));
        ShowMainForm();
        ClickDuringLongFile::windowPass = cab::setIdleHandler(&ClickDuringLongFile::pass);
        ASSERT_NE(ClickDuringLongFile::windowPass, nullptr) << "the window installs its pass";
        ClickDuringLongFile::forward = c.windowPass;
        ClickDuringLongFile::clicked = false;
        ClickDuringLongFile::longFile = "big.bin";
        QThread::msleep(2 * cab::kIdleInterval.count());  // the pass is due at the first block
        const QString target = dir.file(QString("out-%1").arg(c.windowPass));
        EXPECT_FALSE(CabExtract(Bytes(cabinet), Bytes(target)));
        cab::setIdleHandler(ClickDuringLongFile::windowPass);
        EXPECT_TRUE(ClickDuringLongFile::clicked);
        EXPECT_TRUE(CabCancel);
        EXPECT_EQ(listTree(target), c.written);
        UnloadMainForm();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The real compressor, which clicks Cancel (a click the window has not handled yet) while it is
// given the file named clickAt.
class ClickingMaker final : public AutomationObject {
  public:
    explicit ClickingMaker(QString clickAt) : real_(CreateMakeCab()), clickAt_(std::move(clickAt)) {}
    Variant Invoke(std::string_view method, const VariantList& args) override {
        FrmMain* form = frmMain();
        if (method == "AddFile" && form && !args.empty() && std::holds_alternative<std::string>(args[0]) &&
            std::get<std::string>(args[0]).ends_with(clickAt_.toStdString())) {
            postClick(form->cmdCancel);
        }
        return real_->Invoke(method, args);
    }

  private:
    std::unique_ptr<AutomationObject> real_;
    QString clickAt_;
};

// The same for packing: a click made while a file is added, still waiting when the next file comes,
// stops the pack before that file is shown or added.
TEST_F(LongFileTest, AClickWaitingWhenTheNextFileComesStopsThePackBeforeIt) {
    TempDir dir;
    writeFile(dir.file("Docs/a.txt"), "first");
    writeFile(dir.file("Docs/b.txt"), "second");
    writeFile(dir.file("Docs/c.txt"), "third");
    const ObjectFactory previous =
        RegisterObjectFactory(kMakeCabProgId, [] { return std::make_unique<ClickingMaker>("a.txt"); });
    FrmMain* form = LoadMainForm();
    const bool started = CabInit(LabelRef(HandleOf(form->lblEcho)));
    RegisterObjectFactory(kMakeCabProgId, previous);
    ASSERT_TRUE(started);
    ShowMainForm();
    EXPECT_FALSE(CabCompressFolder(Bytes(dir.file("Docs")), ""));
    EXPECT_TRUE(CabCancel);
    EXPECT_TRUE(WholeCaption(form->lblEcho).endsWith("a.txt")) << WholeCaption(form->lblEcho).toStdString();
    EXPECT_FALSE(QFile::exists(dir.file("DOCS.CAB")));
}

}  // namespace
}  // namespace brixamo::test
