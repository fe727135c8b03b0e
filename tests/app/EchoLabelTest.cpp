// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QWindow>

#include "app/window/EchoLabel.h"
#include "app/window/frmMain.h"

namespace brixamo::test {
namespace {

class PaintCounter : public QObject {
  public:
    int count = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
};

void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// What the window system shows of a window where the label lies, from the window's backing store.
QImage shownUnder(const FrmMain& form, const QLabel& label) {
    settle();
    const QImage shown = form.windowHandle()->screen()->grabWindow(form.winId()).toImage();
    const QRect area(label.mapTo(&form, QPoint(0, 0)), label.size());
    const qreal scale = shown.width() / qreal(form.width());
    return shown.copy(QRect((area.topLeft() * scale), area.size() * scale));
}

// The progress window next to one whose echo line is a plain label in the same place: whatever
// either shows, the pixels under the line are the same.
class EchoLabelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(dynamic_cast<EchoLabel*>(echoing.lblEcho), nullptr);
        plain.lblEcho->hide();
        reference = new QLabel(plain.fraMain);
        reference->setGeometry(plain.lblEcho->geometry());
        reference->setTextFormat(Qt::PlainText);
        echoing.move(0, 0);
        plain.move(0, 200);
        echoing.show();
        plain.show();
    }
    void show(const QString& line) {
        echoing.lblEcho->setText(line);
        reference->setText(line);
    }
    void expectSamePixels() {
        EXPECT_EQ(shownUnder(echoing, *echoing.lblEcho), shownUnder(plain, *reference));
        // Also when the window is rendered whole, as a screenshot is taken.
        EXPECT_EQ(renderedUnder(echoing, *echoing.lblEcho), renderedUnder(plain, *reference));
    }
    static QImage renderedUnder(FrmMain& form, const QLabel& label) {
        settle();
        return form.grab(QRect(label.mapTo(&form, QPoint(0, 0)), label.size())).toImage();
    }

    FrmMain echoing, plain;
    QLabel* reference = nullptr;
};

TEST_F(EchoLabelTest, ShowsWhatAPlainLabelShowsWhateverLiesUnderIt) {
    const QString lines[] = {
        "", "T.CAB  --->  /tmp/x/T/dir20/file042.txt", "???",
        QString::fromUtf8("d\xC3\xA9j\xC3\xA0.cab  --->  /tmp/\xE6\xBC\xA2\xE5\xAD\x97/gjpqy"), ""};
    for (const QString& line : lines) {
        SCOPED_TRACE(line.toStdString());
        show(line);
        expectSamePixels();
    }
    show("T.CAB  --->  /tmp/x/T/a.txt");
    // Changes to what lies under the line: the frame's title, the colours, the enabled state.
    for (FrmMain* form : {&echoing, &plain}) form->fraMain->setTitle("Progress");
    expectSamePixels();
    QPalette palette = echoing.palette();
    palette.setColor(QPalette::Window, QColor(180, 40, 40));
    for (FrmMain* form : {&echoing, &plain}) form->setPalette(palette);
    expectSamePixels();
    for (FrmMain* form : {&echoing, &plain}) form->fraMain->setEnabled(false);
    expectSamePixels();
}

TEST_F(EchoLabelTest, ANewLineRepaintsTheLabelAlone) {
    show("first");
    settle();
    PaintCounter under, label;
    echoing.installEventFilter(&under);
    echoing.fraMain->installEventFilter(&under);
    echoing.lblEcho->installEventFilter(&label);
    for (int i = 0; i < 20; ++i) {
        echoing.lblEcho->setText("T.CAB  --->  /tmp/x/T/file" + QString::number(i) + ".txt");
        settle();
    }
    EXPECT_GE(label.count, 20);
    EXPECT_EQ(under.count, 0);
}

}  // namespace
}  // namespace brixamo::test
