// SPDX-License-Identifier: MIT
#pragma once
// A virtual X display with a window manager on it, for the tests that run the program's windows
// as a user's desktop would show them.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>
#include <memory>
#include <optional>

namespace brixamo::test {

inline constexpr int kDesktopWaitMs = 8000;

// A child process given the display (empty: none), ended with its owner.
class DisplayChild {
  public:
    DisplayChild(const QString& program, const QStringList& args, const QString& display,
                 const QStringList& extraEnv = {});
    ~DisplayChild();
    DisplayChild(const DisplayChild&) = delete;
    DisplayChild& operator=(const DisplayChild&) = delete;
    QProcess& process() { return process_; }
    bool running();

  private:
    QProcess process_;
};

// What a short-lived tool (xprop, xwininfo, xdotool) prints on the display; empty when it fails.
QString RunOnDisplay(const QString& program, const QStringList& args, const QString& display);

// The line of xprop's output for the property name, or empty.
QString PropertyLine(const QString& xprop, const QString& name);

class Desktop {
  public:
    // Xvfb with manager ("openbox", "xfwm4") running on it, or nullptr with why telling what is
    // missing or did not start. screen: width x height x depth.
    static std::unique_ptr<Desktop> start(const QString& manager, QString& why,
                                          const QString& screen = QStringLiteral("1280x800x24"));

    template <typename Ready>
    bool waitFor(Ready ready, int timeoutMs = kDesktopWaitMs) {
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            if (ready()) return true;
            QThread::msleep(50);
        }
        return false;
    }

    // The client window named title, once its manager has framed it.
    std::optional<QString> window(const QString& title, int timeoutMs = kDesktopWaitMs);

    QString display;
    std::unique_ptr<DisplayChild> server;
    std::unique_ptr<DisplayChild> manager;
};

}  // namespace brixamo::test
