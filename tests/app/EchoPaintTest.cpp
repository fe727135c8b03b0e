// SPDX-License-Identifier: MIT
// The echo line on a desktop with a window manager: packing a tree of many small files paints the
// line at most once per screen refresh, however fast the files go by.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/Application.h"
#include "app/modMain.h"
#include "app/window/frmMain.h"
#include "platform/system/modApi.h"
#include "support/Desktop.h"
#include "support/Support.h"

namespace brixamo::test {
namespace {

constexpr int kFiles = 10000;
// Paints that have nothing to do with the lines: the window mapped, framed, activated, exposed.
constexpr int kOtherPaints = 20;
constexpr int kExposeEveryMs = 100;
constexpr const char* kProbeTree = "BRIXAMO_TEST_PAINT_PROBE_TREE";

// Counts the paints of the echo label, wherever in the application it is.
class LabelPaints final : public QObject {
  public:
    int count = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->objectName() == QLatin1String("lblEcho")) ++count;
        return false;
    }
};

// The run itself, in a child test process started on the virtual display by the test below: the
// program's Main packing the tree, as the program does when started on it. Prints what it saw.
TEST(EchoLinePaintProbe, DISABLED_PacksTheTreeGiven) {
    const char* tree = std::getenv(kProbeTree);
    if (!tree) GTEST_SKIP() << "runs only as the child of EchoLinePaints";
    DescribeApplication();  // as the program's own start does
    ASSERT_FALSE(IsHeadless());
    LabelPaints paints;
    qApp->installEventFilter(&paints);
    SetCommandLineArgs(Bytes(QString::fromLocal8Bit(tree)));
    // What a desktop does to a window now and then, at times nobody chooses: exposes it again (a
    // window moved away, a menu closed, the manager's own redraw).
    QTimer exposes;
    QObject::connect(&exposes, &QTimer::timeout, [] {
        if (QWidget* form = frmMain()) form->update();
    });
    exposes.start(kExposeEveryMs);
    QElapsedTimer clock;
    clock.start();
    Main();
    const double seconds = clock.nsecsElapsed() / 1e9;
    qApp->removeEventFilter(&paints);
    const QScreen* screen = QGuiApplication::primaryScreen();
    std::printf("paints %d seconds %.3f hz %.1f outcome %d\n", paints.count, seconds,
                screen ? screen->refreshRate() : 0.0, static_cast<int>(LastRunOutcome()));
    std::fflush(stdout);
}

class EchoLinePaints : public ::testing::TestWithParam<const char*> {};

TEST_P(EchoLinePaints, AtMostOncePerScreenRefreshForTenThousandFiles) {
    const QString manager = QString::fromLatin1(GetParam());
    QString why;
    const std::unique_ptr<Desktop> desktop = Desktop::start(manager, why);
    if (!desktop) GTEST_SKIP() << why.toStdString();

    TempDir dir;
    for (int i = 0; i < kFiles; ++i)
        writeFile(dir.file(QStringLiteral("tree/d%1/f%2.txt").arg(i / 500).arg(i)), QByteArray::number(i));

    DisplayChild probe(QCoreApplication::applicationFilePath(),
                       {"--gtest_also_run_disabled_tests", "--gtest_filter=EchoLinePaintProbe.*"},
                       desktop->display,
                       // On X11 the toolkit opens the session bus, whose library keeps an allocation to
                       // the end: a leak check of the child would report it, and nothing of ours.
                       {"QT_QPA_PLATFORM=xcb", QString(kProbeTree) + "=" + dir.file("tree"),
                        "ASAN_OPTIONS=" + qEnvironmentVariable("ASAN_OPTIONS") + ":detect_leaks=0"});
    ASSERT_TRUE(probe.running());
    ASSERT_TRUE(probe.process().waitForFinished(240000));
    const QString out = QString::fromLocal8Bit(probe.process().readAllStandardOutput());
    ASSERT_EQ(probe.process().exitCode(), 0) << out.toStdString();
    const auto m =
        QRegularExpression("paints (\\d+) seconds ([\\d.]+) hz ([\\d.]+) outcome (\\d+)").match(out);
    ASSERT_TRUE(m.hasMatch()) << out.toStdString();
    EXPECT_EQ(m.captured(4).toInt(), 0) << "the pack did not succeed";
    EXPECT_TRUE(QFile::exists(dir.file("TREE.CAB")));

    const int paints = m.captured(1).toInt();
    const double seconds = m.captured(2).toDouble();
    const double hz = m.captured(3).toDouble() >= 1 ? m.captured(3).toDouble() : 60.0;
    const int refreshes = static_cast<int>(std::ceil(seconds * hz));
    std::printf("%d paints of the line in %.3f s, %d refreshes\n", paints, seconds, refreshes);
    EXPECT_GT(paints, 0) << "the line was never painted";
    EXPECT_LE(paints, refreshes + kOtherPaints)
        << paints << " paints for " << kFiles << " files in " << seconds << " s at " << hz << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Managers, EchoLinePaints, ::testing::Values("openbox", "xfwm4"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace brixamo::test
