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

INSTANTIATE_TEST_SUITE_P(Managers, WindowManagerTest,
                         ::testing::Combine(::testing::Values("openbox", "xfwm4"),
                                            ::testing::ValuesIn(kDrawings)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace brixamo::test
