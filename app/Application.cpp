// SPDX-License-Identifier: MIT
#include "app/Application.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QVariant>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/Window.h"
#include "app/modMain.h"
#include "platform/system/modApi.h"

namespace brixamo {
namespace {

// Without a display, standard error is the user's view of the run: the toolkit's own notes (a
// missing runtime folder, fonts) would read as part of it. Only its critical messages get through.
void keepToolkitNotesOffStandardError(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
}

// Standard error, set aside while the platforms are tried: below the toolkit, a display library
// writes its own complaints there (a Wayland client without its runtime folder), which no message
// handler sees.
int& savedStandardError() {
    static int fd = -1;
    return fd;
}

void muteStandardError() {
    std::fflush(stderr);
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere < 0) return;
    savedStandardError() = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (savedStandardError() >= 0) ::dup2(nowhere, STDERR_FILENO);
    ::close(nowhere);
}

void restoreStandardError() {
    int& saved = savedStandardError();
    if (saved < 0) return;
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    saved = -1;
}

// The program again, with the same arguments, on the offscreen platform: a display platform that
// cannot start may end the process from inside the toolkit, where nothing can return from it.
[[noreturn]] void restartHeadless() {
    restoreStandardError();
    std::vector<char> cmdline;
    if (FILE* f = std::fopen("/proc/self/cmdline", "rb")) {
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
            cmdline.insert(cmdline.end(), chunk, chunk + n);
        std::fclose(f);
    }
    std::vector<char*> argv;
    for (std::size_t at = 0; at < cmdline.size(); at += std::strlen(cmdline.data() + at) + 1)
        argv.push_back(cmdline.data() + at);
    argv.push_back(nullptr);
    if (argv.size() > 1) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);  // NOLINT(concurrency-mt-unsafe): replaced by exec next
        ::execv("/proc/self/exe", argv.data());
    }
    std::fputs("The display platform could not be started\n", stderr);
    std::_Exit(static_cast<int>(RunOutcome::Unexpected));
}

// While the platforms are tried, a display out of reach is reported as critical, and the run goes on
// headless all the same. A platform that cannot start at all ends in a fatal message: the run
// starts again headless, without a word.
void keepPlatformTrialsOffStandardError(QtMsgType type, const QMessageLogContext&, const QString&) {
    if (type == QtFatalMsg) restartHeadless();
}

bool isHeadlessPlatform(const QByteArray& name) {
    return name == "offscreen" || name == "minimal";
}

// A Wayland display named relative to a runtime folder that is not set cannot be reached, and the
// attempt would write to standard error below the toolkit.
bool waylandReachable() {
    const QByteArray display = qgetenv("WAYLAND_DISPLAY");
    if (display.isEmpty()) return false;
    return display.startsWith('/') || !qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR");
}

}  // namespace

bool ChooseDisplayPlatform() {
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = waylandReachable();
    // Until a display is open: a display named but out of reach also ends on the offscreen platform.
    qInstallMessageHandler(keepPlatformTrialsOffStandardError);
    // The user's own choice comes first, and headless after it: a platform that cannot start, or a
    // display out of reach, then runs the work without a window instead of ending the program. An
    // empty choice is none.
    const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    if (!chosen.isEmpty()) {
        if (isHeadlessPlatform(chosen)) return false;
        qputenv("QT_QPA_PLATFORM", chosen + ";offscreen");
        return true;
    }
    // Platforms are tried in order; a display that cannot be opened moves on to the next one. The
    // session's own kind comes first, as the toolkit itself would choose: a Wayland session that also
    // runs an X server for older programs still gets a Wayland window. Only a display that is named
    // is tried: a platform without one would complain of it on standard error by itself.
    const bool waylandFirst = wayland && (qgetenv("XDG_SESSION_TYPE") == "wayland" || !x11);
    QByteArray platforms;
    if (waylandFirst) platforms += "wayland;";
    if (x11) platforms += "xcb;";
    if (wayland && !waylandFirst) platforms += "wayland;";
    qputenv("QT_QPA_PLATFORM", platforms + "offscreen");
    return !platforms.isEmpty();
}

namespace {

// Whether a local socket accepts a connection: the cheap part of opening a display, without the
// toolkit's start (fonts, themes) that a display out of reach would cost all the same.
bool socketAnswers(const QByteArray& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t at = abstract ? 1 : 0;
    if (path.isEmpty() || at + static_cast<std::size_t>(path.size()) >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path + at, path.constData(), static_cast<std::size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;  // cannot tell: let the toolkit try
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + path.size());
    const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    ::close(fd);
    return answered;
}

// A local X display (":N" or "unix:N") answers on its socket; any other (a host's) is tried.
bool x11Reachable() {
    QByteArray display = qgetenv("DISPLAY");
    if (display.startsWith("unix:")) display = display.mid(4);
    if (!display.startsWith(':')) return !display.isEmpty();
    const QByteArray number = display.mid(1).split('.').front();
    const QByteArray socket = "/tmp/.X11-unix/X" + number;
    return socketAnswers(socket, false) || socketAnswers(socket, true);
}

bool waylandAnswers() {
    const QByteArray display = qgetenv("WAYLAND_DISPLAY");
    if (display.isEmpty()) return false;
    if (display.startsWith('/')) return socketAnswers(display, false);
    return socketAnswers(qgetenv("XDG_RUNTIME_DIR") + '/' + display, false);
}

// Whether any platform on the list may open a display: one whose display does not answer is no
// reason to start the toolkit, whose fallback would then read every font configuration for nothing.
bool anyDisplayReachable() {
    for (const QByteArray& platform : qgetenv("QT_QPA_PLATFORM").split(';')) {
        if (platform.isEmpty() || isHeadlessPlatform(platform)) continue;
        if (platform == "xcb") {
            if (x11Reachable()) return true;
        } else if (platform.startsWith("wayland")) {
            if (waylandAnswers()) return true;
        } else {
            return true;  // a platform of its own kind (a frame buffer, a server): only trying tells
        }
    }
    return false;
}

// The window's services, or null, and why, when the desktop module cannot be loaded: the run then
// goes on headless.
const WindowServices* windowForDisplay() {
    std::string why;
    if (LoadDesktopModule(why)) return Window();
    std::fprintf(stderr, "The window cannot be shown (%s): going on without it\n", why.c_str());
    return nullptr;
}

}  // namespace

std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv) {
    if (!ChooseDisplayPlatform() || !anyDisplayReachable())
        return std::make_unique<QCoreApplication>(argc, argv);
    const WindowServices* window = windowForDisplay();
    if (!window) return std::make_unique<QCoreApplication>(argc, argv);
    muteStandardError();
    std::unique_ptr<QCoreApplication> app(window->makeApplication(argc, argv));
    // A platform that starts without a screen (a frame buffer that cannot be opened) can show no
    // window: the run starts again headless, rid of whatever the platform holds.
    if (!window->hasScreen()) restartHeadless();
    restoreStandardError();
    return app;
}

void DescribeApplication(QCoreApplication& app) {
    QCoreApplication::setApplicationName(QString::fromLatin1(kAppTitle));
    QCoreApplication::setApplicationVersion(QStringLiteral(BRIXAMO_VERSION));
    QCoreApplication::setOrganizationName(QString::fromLatin1(kAppTitle));
    app.setProperty("ProductName", QString::fromLatin1(kAppTitle));
    app.setProperty("InternalName", QStringLiteral("BRIXAMO"));
    const WindowServices* window = Window();
    const bool gui = window && app.inherits("QGuiApplication");
    SetHeadless(!gui || isHeadlessPlatform(window->platformName().toLatin1()));
    // With a window, standard error is no longer the user's view: the toolkit's notes go back there.
    qInstallMessageHandler(IsHeadless() ? keepToolkitNotesOffStandardError : nullptr);
    if (IsHeadless()) return;  // no window: no icon to read, and no image plugin to load for it
    window->describe();
}

int FinishRun(QCoreApplication& app) {
    const WindowServices* window = Window();
    if (ErrorMode && window && window->loaded()) {
        if (IsHeadless())
            // Nobody can click "Close": the failure text has gone to standard error already.
            window->unload();
        else
            window->serveUntilClosed(app);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return static_cast<int>(LastRunOutcome());
}

}  // namespace brixamo
