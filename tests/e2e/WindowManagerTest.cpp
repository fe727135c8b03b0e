// SPDX-License-Identifier: MIT
// The built program's windows under a real window manager on a virtual X display: what they ask
// the manager for, what it then offers, and where their frames end up.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QThread>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <tuple>

#include "support/Desktop.h"
#include "support/Support.h"

namespace brixamo::test {
namespace {

// The numbers of a CARDINAL or hint property as xprop prints it ("NAME(TYPE) = 1, 2, 0x3").
std::vector<long> numbers(const QString& xpropLine) {
    std::vector<long> values;
    const qsizetype eq = xpropLine.indexOf(u'=');
    if (eq < 0) return values;
    for (const QString& item : xpropLine.mid(eq + 1).split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const long v = item.trimmed().toLong(&ok, 0);
        if (ok) values.push_back(v);
    }
    return values;
}

struct Shown {
    std::vector<long> motif;  // flags, functions, decorations, input mode, status
    QString allowed;          // _NET_WM_ALLOWED_ACTIONS
    QRect frame;
    QRect workArea;
};

Shown inspect(Desktop& desktop, const QString& id) {
    // Once framed, the manager may still move the window into place: the position is read settled.
    QThread::msleep(300);
    Shown s;
    const QString props = RunOnDisplay("xprop", {"-id", id}, desktop.display);
    s.motif = numbers(PropertyLine(props, "_MOTIF_WM_HINTS"));
    s.allowed = PropertyLine(props, "_NET_WM_ALLOWED_ACTIONS");
    const std::vector<long> extents = numbers(PropertyLine(props, "_NET_FRAME_EXTENTS"));  // l, r, t, b
    const QString info = RunOnDisplay("xwininfo", {"-id", id}, desktop.display);
    const auto field = [&](const char* name) {
        const auto m = QRegularExpression(QString(name) + ":\\s*(-?\\d+)").match(info);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    if (extents.size() == 4) {
        s.frame =
            QRect(field("Absolute upper-left X") - extents[0], field("Absolute upper-left Y") - extents[2],
                  field("Width") + extents[0] + extents[1], field("Height") + extents[2] + extents[3]);
    }
    const std::vector<long> area =
        numbers(RunOnDisplay("xprop", {"-root", "_NET_WORKAREA"}, desktop.display));
    if (area.size() >= 4) s.workArea = QRect(area[0], area[1], area[2], area[3]);
    return s;
}

// A way the user's desktop draws larger: none, a larger font (which the toolkit takes as a scale of
// 1.5), twice the scale.
struct Drawing {
    const char* name;
    const char* environment;
};
constexpr Drawing kDrawings[] = {
    {"AsDesigned", ""}, {"FontDpi144", "QT_FONT_DPI=144"}, {"Scale2", "QT_SCALE_FACTOR=2"}};

class WindowManagerTest : public ::testing::TestWithParam<std::tuple<const char*, Drawing>> {};

TEST_P(WindowManagerTest, WindowsOfferNoButtonsAndAreCentredByTheirFrames) {
    const QString manager = QString::fromLatin1(std::get<0>(GetParam()));
    const Drawing drawing = std::get<1>(GetParam());
    const QStringList environment =
        *drawing.environment ? QStringList{QString::fromLatin1(drawing.environment)} : QStringList{};
    QString why;
    const std::unique_ptr<Desktop> desktop = Desktop::start(manager, why);
    if (!desktop) GTEST_SKIP() << why.toStdString();

    TempDir dir;
    // The progress window in error mode: a cabinet whose sub-folder is blocked by a file.
    writeFile(dir.file("docs/sub/a.txt"), "a");
    QProcess pack;
    pack.setProcessEnvironment([] {
        auto env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        return env;
    }());
    pack.start(QString::fromUtf8(BRIXAMO_EXE), {dir.file("docs")});
    ASSERT_TRUE(pack.waitForFinished(20000));
    ASSERT_TRUE(QFile::exists(dir.file("DOCS.CAB")));
    writeFile(dir.file("DOCS/sub"), "in the way");

    const struct {
        const char* name;
        QStringList args;
    } windows[] = {
        {"the progress window in error mode", {dir.file("DOCS.CAB")}},
        {"the centred message box", {dir.file("missing")}},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.name);
        DisplayChild program(QString::fromUtf8(BRIXAMO_EXE), w.args, desktop->display, environment);
        ASSERT_TRUE(program.running());
        const std::optional<QString> id = desktop->window("Brixamo - Error");
        ASSERT_TRUE(id.has_value()) << "no framed window appeared";
        const Shown s = inspect(*desktop, *id);

        // Asked for: both fields named, moving the only function, border and caption the only decorations.
        ASSERT_GE(s.motif.size(), 3u) << "no _MOTIF_WM_HINTS";
        EXPECT_EQ(s.motif[0], 3);
        EXPECT_EQ(s.motif[1], 0x4) << "functions: move only";
        EXPECT_EQ(s.motif[2], 0xa) << "decorations: border and title only";
        // Offered: both managers honour the size and the maximise; xfwm4 also the minimise, while
        // openbox keeps its minimise and close buttons whatever a window asks (and both keep Close
        // for the keyboard, which the window refuses while an operation runs).
        EXPECT_FALSE(s.allowed.isEmpty());
        for (const char* action :
             {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"}) {
            EXPECT_FALSE(s.allowed.contains(action)) << action << " in " << s.allowed.toStdString();
        }
        if (manager == "xfwm4") {
            EXPECT_FALSE(s.allowed.contains("_NET_WM_ACTION_MINIMIZE")) << s.allowed.toStdString();
        }

        ASSERT_FALSE(s.frame.isEmpty());
        ASSERT_FALSE(s.workArea.isEmpty());
        // In the screen's pixels, whatever the scale: the frame's centre on the work area's, to the pixel.
        const QPointF frameCentre = QRectF(s.frame).center(), areaCentre = QRectF(s.workArea).center();
        const QPointF off = frameCentre - areaCentre;
        std::printf("%s, %s, %s: frame %dx%d+%d+%d, centre off by %.1f, %.1f\n", std::get<0>(GetParam()),
                    drawing.name, w.name, s.frame.width(), s.frame.height(), s.frame.x(), s.frame.y(),
                    off.x(), off.y());
        EXPECT_LE(std::abs(off.x()), 1.0) << s.frame.x() << "," << s.frame.y();
        EXPECT_LE(std::abs(off.y()), 1.0) << s.frame.x() << "," << s.frame.y();
    }
}

// A desk whose primary monitor lies right of another, as the window manager tells it: the work
// area begins at x = 1280 (here a panel reserves the left half of a 2560-pixel screen, which the
// virtual server cannot split into monitors). The progress window and the message box are centred
// on it, not pushed against its left edge.
TEST(WindowManagerWorkArea, WindowsAreCentredOnAWorkAreaThatDoesNotStartAtTheOrigin) {
    QString why;
    const std::unique_ptr<Desktop> desktop = Desktop::start("openbox", why, "2560x1024x24");
    if (!desktop) GTEST_SKIP() << why.toStdString();
    if (findProgram("xmessage").isEmpty()) GTEST_SKIP() << "xmessage is not installed (scripts/deps.sh test)";
    DisplayChild panel("xmessage", {"-geometry", "200x50+0+0", "panel"}, desktop->display);
    const std::optional<QString> panelId = desktop->window("xmessage");
    ASSERT_TRUE(panelId.has_value());
    // Set again while the manager has not taken it: on a loaded machine the first change can come
    // before the manager watches the panel's properties.
    const auto reserve = [&] {
        for (const auto& [name, value] : {std::pair{"_NET_WM_STRUT_PARTIAL", "1280,0,0,0,0,1023,0,0,0,0,0,0"},
                                          std::pair{"_NET_WM_STRUT", "1280,0,0,0"}}) {
            RunOnDisplay("xprop", {"-id", *panelId, "-f", name, "32c", "-set", name, value},
                         desktop->display);
        }
    };
    ASSERT_TRUE(desktop->waitFor([&] {
        const std::vector<long> area =
            numbers(RunOnDisplay("xprop", {"-root", "_NET_WORKAREA"}, desktop->display));
        if (area.size() >= 4 && area[0] == 1280) return true;
        reserve();
        return false;
    })) << "the panel reserved nothing";

    TempDir dir;
    writeFile(dir.file("x.cab"), "no\n");
    const struct {
        const char* name;
        QStringList args;
    } windows[] = {
        {"the progress window in error mode", {"--extract", dir.file("x.cab")}},
        {"the centred message box", {dir.file("missing")}},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.name);
        DisplayChild program(QString::fromUtf8(BRIXAMO_EXE), w.args, desktop->display);
        ASSERT_TRUE(program.running());
        const std::optional<QString> id = desktop->window("Brixamo - Error");
        ASSERT_TRUE(id.has_value()) << "no framed window appeared";
        const Shown s = inspect(*desktop, *id);
        ASSERT_FALSE(s.frame.isEmpty());
        ASSERT_EQ(s.workArea, QRect(1280, 0, 1280, 1024));
        const QPointF frameCentre = QRectF(s.frame).center(), areaCentre = QRectF(s.workArea).center();
        EXPECT_LE(std::abs(frameCentre.x() - areaCentre.x()), 2.0) << s.frame.x() << "," << s.frame.y();
        EXPECT_LE(std::abs(frameCentre.y() - areaCentre.y()), 2.0) << s.frame.x() << "," << s.frame.y();
    }
}

bool urgent(const QString& display, const QString& id) {
    return RunOnDisplay("xprop", {"-id", id, "WM_HINTS"}, display).contains("urgency hint bit is set");
}

QString activeWindow(const QString& display) {
    const QString line = RunOnDisplay("xprop", {"-root", "_NET_ACTIVE_WINDOW"}, display);
    const auto m = QRegularExpression("(0x[0-9a-f]+)").match(line);
    return m.hasMatch() ? m.captured(1) : QString();
}

// Error mode asks for attention, and the window manager's activation of the window it has just
// mapped does not end that: only the user's coming back to it after it was raised does.
TEST(WindowManagerAttention, ErrorModeAsksUntilTheUserComesBack) {
    QString why;
    const std::unique_ptr<Desktop> desktop = Desktop::start("openbox", why);
    if (!desktop) GTEST_SKIP() << why.toStdString();
    if (findProgram("xdotool").isEmpty() || findProgram("xmessage").isEmpty())
        GTEST_SKIP() << "xdotool or xmessage is not installed (scripts/deps.sh test)";
    TempDir dir;
    writeFile(dir.file("x.cab"), "no\n");
    DisplayChild program(QString::fromUtf8(BRIXAMO_EXE), {"--extract", dir.file("x.cab")}, desktop->display);
    ASSERT_TRUE(program.running());
    const std::optional<QString> id = desktop->window("Brixamo - Error");
    ASSERT_TRUE(id.has_value()) << "no framed window appeared";
    // The manager gives a window it maps the focus: that activation is the window's own.
    ASSERT_TRUE(desktop->waitFor([&] {
        return activeWindow(desktop->display).toUInt(nullptr, 16) == id->toUInt(nullptr, 16);
    })) << "openbox did not activate the new window";
    QThread::msleep(500);
    EXPECT_TRUE(urgent(desktop->display, *id)) << "the window's own activation ended the demand";

    // The user goes to another window and comes back.
    DisplayChild other("xmessage", {"elsewhere"}, desktop->display);
    const std::optional<QString> otherId = desktop->window("xmessage");
    ASSERT_TRUE(otherId.has_value());
    RunOnDisplay("xdotool", {"windowactivate", "--sync", *otherId}, desktop->display);
    // A person takes a moment; the toolkit also lets a focus that comes straight back pass unseen.
    QThread::msleep(1000);
    EXPECT_TRUE(urgent(desktop->display, *id)) << "ended before the user came back";
    RunOnDisplay("xdotool", {"windowactivate", "--sync", *id}, desktop->display);
    EXPECT_TRUE(desktop->waitFor([&] { return !urgent(desktop->display, *id); }))
        << "still asking after the user came back";
}

INSTANTIATE_TEST_SUITE_P(Managers, WindowManagerTest,
                         ::testing::Combine(::testing::Values("openbox", "xfwm4"),
                                            ::testing::ValuesIn(kDrawings)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace brixamo::test
