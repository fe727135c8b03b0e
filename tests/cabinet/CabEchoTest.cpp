// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <chrono>

#include "cabinet/EngineFixture.h"
#include "cabinet/OperationFixture.h"
#include "platform/desktop/Services.h"
#include "support/Support.h"

namespace brixamo::test {
namespace {

using namespace cabstate;

class CabEchoTest : public EngineFixture {
  protected:
    QWidget window;
    QLabel* label = new QLabel(&window);
    void SetUp() override {
        EngineFixture::SetUp();
        label->setTextFormat(Qt::PlainText);
        label->setGeometry(8, 15, 361, 16);
        ASSERT_TRUE(CabInit(LabelRef(HandleOf(label))));
    }
    int widthOf(const QString& s) const { return QFontMetrics(window.font()).horizontalAdvance(s); }
};

TEST_F(CabEchoTest, ShortTextFitsWhole) {
    CabEcho("/a.txt", "");
    EXPECT_EQ(label->text(), "/a.txt");
    CabEcho("/tmp/data/a.txt", "data.cab  --->  ");
    EXPECT_EQ(ShownLine(label), "data.cab  --->  /tmp/data/a.txt");
}

TEST_F(CabEchoTest, EmptyLineShowsQuestionMarks) {
    CabEcho("", "");
    EXPECT_EQ(label->text(), "???");
}

TEST_F(CabEchoTest, LongPathIsShortenedWithinTheLabel) {
    const QString prefix = "data.cab  --->  ";
    QString path = "/home/me/Desktop/data";
    for (int i = 0; i < 30; ++i) path += "/folder" + QString::number(i);
    path += "/file.txt";
    ASSERT_GT(widthOf(prefix + path), CabLabelWidth);
    CabEcho(Bytes(path), Bytes(prefix));
    const QString line = label->text();
    EXPECT_TRUE(line.startsWith(prefix + "/home/")) << line.toStdString();
    EXPECT_TRUE(line.endsWith("/.../file.txt")) << line.toStdString();
    EXPECT_LE(widthOf(line), CabLabelWidth) << line.toStdString();
}

TEST_F(CabEchoTest, LongMessageIsShortenedByTheSameRule) {
    const QString message =
        QString("SetupIterateCabinet failed to extract objects from this Cabinet file ").repeated(3);
    CabEcho(Bytes(message), "");
    EXPECT_TRUE(label->text().endsWith("...")) << label->text().toStdString();
    EXPECT_LE(widthOf(label->text()), CabLabelWidth);
}

TEST_F(CabEchoTest, PrefixWiderThanTheLabelIsShownWholeAndTheBudgetWrapsToHuge) {
    const QString prefix = QString("wide-cabinet-name").repeated(10) + ".cab  --->  ";
    ASSERT_GT(widthOf(prefix), CabLabelWidth);
    // The negative budget reaches the compaction as a huge width: the text comes back whole.
    CabEcho("/x/y.txt", Bytes(prefix));
    EXPECT_EQ(label->text(), prefix + "/x/y.txt");
}

TEST_F(CabEchoTest, FailedMeasurementShowsThePrefixAlone) {
    CabLabelDC = 0x7FFFFFF0;  // names no widget
    CabEcho("/tmp/data/a.txt", "data.cab  --->  ");
    EXPECT_EQ(label->text(), "data.cab  --->  ");
    CabEcho("This is not a Cabinet file", "");
    EXPECT_EQ(label->text(), "???");
}

TEST_F(CabEchoTest, PendingClickOnCancelIsHandledBeforeItReturns) {
    auto* cancel = new QPushButton("Cancel", &window);
    cancel->setGeometry(152, 56, 105, 25);
    QObject::connect(cancel, &QPushButton::clicked, [] { CabCancel = true; });
    window.show();
    const QPointF centre = QPointF(cancel->rect().center());
    const QPointF global = QPointF(cancel->mapToGlobal(cancel->rect().center()));
    QCoreApplication::postEvent(cancel, new QMouseEvent(QEvent::MouseButtonPress, centre, global,
                                                        Qt::LeftButton, Qt::LeftButton, {}));
    QCoreApplication::postEvent(cancel, new QMouseEvent(QEvent::MouseButtonRelease, centre, global,
                                                        Qt::LeftButton, Qt::NoButton, {}));
    ASSERT_FALSE(CabCancel);
    CabEcho("/tmp/data/a.txt", "data.cab  --->  ");
    EXPECT_TRUE(CabCancel);
}

TEST_F(CabEchoTest, BurstOfLinesIsShortenedOncePerRefreshAndTheLatestIsShown) {
    using Clock = std::chrono::steady_clock;
    const QString prefix = "data.cab  --->  ";
    window.show();
    const qreal hz = window.screen()->refreshRate() >= 1 ? window.screen()->refreshRate() : 60.0;
    int changes = 0;
    QString last = label->text();
    const auto start = Clock::now();
    for (int i = 0; i < 2000; ++i) {
        CabEcho(Bytes(QString("/tmp/data/file%1.txt").arg(i)), Bytes(prefix));
        if (label->text() != last) ++changes;
        last = label->text();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(changes, 1) << "the first line after a quiet spell is shown at once";
    EXPECT_LE(changes, 1 + static_cast<int>(seconds * hz) + 1);
    EXPECT_EQ(WholeCaption(label), prefix + "/tmp/data/file1999.txt");
    // Whatever paints the label next shows the latest line.
    label->repaint();
    EXPECT_EQ(label->text(), prefix + "/tmp/data/file1999.txt");
    // A failure's text follows at once, as the last line.
    CabEcho("Can't create destination folder", "");
    EXPECT_EQ(label->text(), "Can't create destination folder");
}

TEST_F(CabEchoTest, HeadlessTheWholeLineGoesToStandardErrorUnmeasured) {
    const bool wasHeadless = IsHeadless();
    SetHeadless(true);
    CabLabelDC = 0x7FFFFFF0;  // a measurement would fail and drop the text
    QString path = "/home/me";
    for (int i = 0; i < 40; ++i) path += "/folder" + QString::number(i);
    ::testing::internal::CaptureStderr();
    CabEcho(Bytes(path), "data.cab  --->  ");
    CabEcho("", "");
    const std::string err = ::testing::internal::GetCapturedStderr();
    SetHeadless(wasHeadless);
    EXPECT_EQ(err, ("data.cab  --->  " + path + "\n???\n").toStdString());
    EXPECT_EQ(label->text(), "") << "nobody sees the label";
}

TEST_F(CabEchoTest, HeadlessEachLineShowsItsOwnPrefixAndNamesInTheirShownForm) {
    const bool wasHeadless = IsHeadless();
    SetHeadless(true);
    // A control character in the prefix, a reordering mark and a byte that is no UTF-8 in the name;
    // then another prefix, which must not be taken for the one before.
    const QString oddName = QStringLiteral("a\u202Eb") + QChar(char16_t{0xDCFF});
    ::testing::internal::CaptureStderr();
    CabEcho(Bytes(oddName), Bytes(QStringLiteral("x\x01.cab  --->  ")));
    CabEcho(Bytes(oddName), Bytes(QStringLiteral("x\x01.cab  --->  ")));
    CabEcho(Bytes(QStringLiteral("c")), Bytes(QStringLiteral("y.cab  --->  ")));
    const std::string err = ::testing::internal::GetCapturedStderr();
    SetHeadless(wasHeadless);
    const std::string shown = "x\\x01.cab  --->  a\\u202Eb\xEF\xBF\xBD\n";
    EXPECT_EQ(err, shown + shown + "y.cab  --->  c\n");
}

}  // namespace
}  // namespace brixamo::test
