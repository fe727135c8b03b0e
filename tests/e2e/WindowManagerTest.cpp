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
#include <memory>
#include <optional>

#include "support/Support.h"

namespace brixamo::test {
namespace {

constexpr int kWaitMs = 8000;

// A child process given the virtual display, ended with the test.
class Child {
  public:
    Child(const QString& program, const QStringList& args, const QString& display) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        env.insert("DISPLAY", display);
        process_.setProcessEnvironment(env);
        process_.setProgram(program);
        process_.setArguments(args);
        process_.start();
    }
    ~Child() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(2000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    QProcess& process() { return process_; }
    bool running() { return process_.state() != QProcess::NotRunning || process_.waitForStarted(2000); }

  private:
    QProcess process_;
};

QString run(const QString& program, const QStringList& args, const QString& display) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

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

QString propertyLine(const QString& xprop, const QString& name) {
    for (const QString& line : xprop.split(u'\n'))
        if (line.startsWith(name + "(")) return line;
    return {};
}

// A virtual display with one window manager on it.
class Desktop {
  public:
    static std::unique_ptr<Desktop> start(const QString& manager, QString& why) {
        const QString xvfb = findProgram("Xvfb");
        const QString wm = findProgram(manager);
        if (xvfb.isEmpty() || wm.isEmpty() || findProgram("xprop").isEmpty() ||
            findProgram("xwininfo").isEmpty()) {
            why = "Xvfb, " + manager + ", xprop or xwininfo is not installed (scripts/deps.sh test)";
            return nullptr;
        }
        auto desktop = std::unique_ptr<Desktop>(new Desktop);
        // The server takes a free display number itself and tells it on its standard output.
        desktop->server = std::make_unique<Child>(
            xvfb, QStringList{"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
            QString());
        QProcess& server = desktop->server->process();
        while (!server.canReadLine() && server.waitForReadyRead(kWaitMs)) {
        }
        const QByteArray number = server.readLine().trimmed();
        if (number.isEmpty()) {
            why = "Xvfb did not start";
            return nullptr;
        }
        desktop->display = ":" + QString::fromLatin1(number);
        // xfwm4 keeps its settings on the session bus; without one it gives up.
        QStringList args{"--compositor=off"};
        QString program = wm;
        if (manager == "xfwm4" && !findProgram("dbus-run-session").isEmpty()) {
            program = findProgram("dbus-run-session");
            args = QStringList{"--", wm, "--compositor=off"};
        } else if (manager != "xfwm4") {
            args.clear();
        }
        desktop->manager = std::make_unique<Child>(program, args, desktop->display);
        if (!desktop->waitFor([&] {
                return run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, desktop->display)
                    .contains("window id");
            })) {
            why = manager + " did not start on " + desktop->display;
            return nullptr;
        }
        return desktop;
    }

    template <typename Ready>
    bool waitFor(Ready ready) {
        for (int waited = 0; waited < kWaitMs; waited += 50) {
            if (ready()) return true;
            QThread::msleep(50);
        }
        return false;
    }

    // The client window named title, once its manager has framed it.
    std::optional<QString> window(const QString& title) {
        std::optional<QString> id;
        waitFor([&] {
            const QString tree = run("xwininfo", {"-root", "-tree"}, display);
            const QRegularExpression named("^\\s*(0x[0-9a-f]+) \"" + QRegularExpression::escape(title) + "\"",
                                           QRegularExpression::MultilineOption);
            const auto match = named.match(tree);
            if (!match.hasMatch()) return false;
            if (propertyLine(run("xprop", {"-id", match.captured(1)}, display), "_NET_FRAME_EXTENTS")
                    .isEmpty())
                return false;
            id = match.captured(1);
            return true;
        });
        return id;
    }

    QString display;
    std::unique_ptr<Child> server;
    std::unique_ptr<Child> manager;
};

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
    const QString props = run("xprop", {"-id", id}, desktop.display);
    s.motif = numbers(propertyLine(props, "_MOTIF_WM_HINTS"));
    s.allowed = propertyLine(props, "_NET_WM_ALLOWED_ACTIONS");
    const std::vector<long> extents = numbers(propertyLine(props, "_NET_FRAME_EXTENTS"));  // l, r, t, b
    const QString info = run("xwininfo", {"-id", id}, desktop.display);
    const auto field = [&](const char* name) {
        const auto m = QRegularExpression(QString(name) + ":\\s*(-?\\d+)").match(info);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    if (extents.size() == 4) {
        s.frame =
            QRect(field("Absolute upper-left X") - extents[0], field("Absolute upper-left Y") - extents[2],
                  field("Width") + extents[0] + extents[1], field("Height") + extents[2] + extents[3]);
    }
    const std::vector<long> area = numbers(run("xprop", {"-root", "_NET_WORKAREA"}, desktop.display));
    if (area.size() >= 4) s.workArea = QRect(area[0], area[1], area[2], area[3]);
    return s;
}

class WindowManagerTest : public ::testing::TestWithParam<const char*> {};

TEST_P(WindowManagerTest, WindowsOfferNoButtonsAndAreCentredByTheirFrames) {
    const QString manager = QString::fromLatin1(GetParam());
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
        Child program(QString::fromUtf8(BRIXAMO_EXE), w.args, desktop->display);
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
        const QPointF frameCentre = QRectF(s.frame).center(), areaCentre = QRectF(s.workArea).center();
        EXPECT_LE(std::abs(frameCentre.x() - areaCentre.x()), 2.0) << s.frame.x() << "," << s.frame.y();
        EXPECT_LE(std::abs(frameCentre.y() - areaCentre.y()), 2.0) << s.frame.x() << "," << s.frame.y();
    }
}

INSTANTIATE_TEST_SUITE_P(Managers, WindowManagerTest, ::testing::Values("openbox", "xfwm4"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace brixamo::test
