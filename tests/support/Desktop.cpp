// SPDX-License-Identifier: MIT
#include "support/Desktop.h"

#include <QProcessEnvironment>
#include <QRegularExpression>

#include "support/Support.h"

namespace brixamo::test {

DisplayChild::DisplayChild(const QString& program, const QStringList& args, const QString& display,
                           const QStringList& extraEnv) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    env.insert("DISPLAY", display);
    for (const QString& pair : extraEnv) {
        const qsizetype eq = pair.indexOf(u'=');
        env.insert(pair.left(eq), pair.mid(eq + 1));
    }
    process_.setProcessEnvironment(env);
    process_.setProgram(program);
    process_.setArguments(args);
    process_.start();
}

DisplayChild::~DisplayChild() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(2000)) {
        process_.kill();
        process_.waitForFinished();
    }
}

bool DisplayChild::running() {
    return process_.state() != QProcess::NotRunning || process_.waitForStarted(2000);
}

QString RunOnDisplay(const QString& program, const QStringList& args, const QString& display) {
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

QString PropertyLine(const QString& xprop, const QString& name) {
    for (const QString& line : xprop.split(u'\n'))
        if (line.startsWith(name + "(")) return line;
    return {};
}

std::unique_ptr<Desktop> Desktop::start(const QString& manager, QString& why, const QString& screen) {
    const QString xvfb = findProgram("Xvfb");
    const QString wm = findProgram(manager);
    if (xvfb.isEmpty() || wm.isEmpty() || findProgram("xprop").isEmpty() ||
        findProgram("xwininfo").isEmpty()) {
        why = "Xvfb, " + manager + ", xprop or xwininfo is not installed (scripts/deps.sh test)";
        return nullptr;
    }
    auto desktop = std::unique_ptr<Desktop>(new Desktop);
    // The server takes a free display number itself and tells it on its standard output.
    desktop->server = std::make_unique<DisplayChild>(
        xvfb, QStringList{"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"}, QString());
    QProcess& server = desktop->server->process();
    while (!server.canReadLine() && server.waitForReadyRead(kDesktopWaitMs)) {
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
    desktop->manager = std::make_unique<DisplayChild>(program, args, desktop->display);
    if (!desktop->waitFor([&] {
            return RunOnDisplay("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}, desktop->display)
                .contains("window id");
        })) {
        why = manager + " did not start on " + desktop->display;
        return nullptr;
    }
    return desktop;
}

std::optional<QString> Desktop::window(const QString& title, int timeoutMs) {
    std::optional<QString> id;
    waitFor(
        [&] {
            const QString tree = RunOnDisplay("xwininfo", {"-root", "-tree"}, display);
            const QRegularExpression named("^\\s*(0x[0-9a-f]+) \"" + QRegularExpression::escape(title) + "\"",
                                           QRegularExpression::MultilineOption);
            const auto match = named.match(tree);
            if (!match.hasMatch()) return false;
            if (PropertyLine(RunOnDisplay("xprop", {"-id", match.captured(1)}, display), "_NET_FRAME_EXTENTS")
                    .isEmpty())
                return false;
            id = match.captured(1);
            return true;
        },
        timeoutMs);
    return id;
}

}  // namespace brixamo::test
