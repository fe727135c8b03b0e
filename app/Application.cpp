// SPDX-License-Identifier: MIT
#include "app/Application.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/Window.h"
#include "app/modMain.h"
#include "platform/system/modApi.h"

namespace brixamo {
namespace {

// An environment variable's value; empty when it is not set.
std::string environment(const char* name) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read before any thread starts
    return value ? std::string(value) : std::string();
}

void setEnvironment(const char* name, const std::string& value) {
    ::setenv(name, value.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): set before any thread starts
}

bool startsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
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

}  // namespace

void RestartHeadless() {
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

namespace {

bool isHeadlessPlatform(std::string_view name) {
    return name == "offscreen" || name == "minimal";
}

// A Wayland display named relative to a runtime folder that is not set cannot be reached, and the
// attempt would write to standard error below the toolkit.
bool waylandReachable() {
    const std::string display = environment("WAYLAND_DISPLAY");
    if (display.empty()) return false;
    return display.front() == '/' || !environment("XDG_RUNTIME_DIR").empty();
}

}  // namespace

bool ChooseDisplayPlatform() {
    const bool x11 = !environment("DISPLAY").empty();
    const bool wayland = waylandReachable();
    // The user's own choice comes first, and headless after it: a platform that cannot start, or a
    // display out of reach, then runs the work without a window instead of ending the program. An
    // empty choice is none.
    const std::string chosen = environment("QT_QPA_PLATFORM");
    if (!chosen.empty()) {
        if (isHeadlessPlatform(chosen)) return false;
        setEnvironment("QT_QPA_PLATFORM", chosen + ";offscreen");
        return true;
    }
    // Platforms are tried in order; a display that cannot be opened moves on to the next one. The
    // session's own kind comes first, as the toolkit itself would choose: a Wayland session that also
    // runs an X server for older programs still gets a Wayland window. Only a display that is named
    // is tried: a platform without one would complain of it on standard error by itself.
    const bool waylandFirst = wayland && (environment("XDG_SESSION_TYPE") == "wayland" || !x11);
    std::string platforms;
    if (waylandFirst) platforms += "wayland;";
    if (x11) platforms += "xcb;";
    if (wayland && !waylandFirst) platforms += "wayland;";
    setEnvironment("QT_QPA_PLATFORM", platforms + "offscreen");
    return !platforms.empty();
}

namespace {

// Whether a local socket accepts a connection: the cheap part of opening a display, without the
// toolkit's start (fonts, themes) that a display out of reach would cost all the same.
bool socketAnswers(const std::string& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t at = abstract ? 1 : 0;
    if (path.empty() || at + path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path + at, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;  // cannot tell: let the toolkit try
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + path.size());
    const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    ::close(fd);
    return answered;
}

// A local X display (":N" or "unix:N") answers on its socket; any other (a host's) is tried.
bool x11Reachable() {
    std::string display = environment("DISPLAY");
    if (startsWith(display, "unix:")) display.erase(0, 4);
    if (!startsWith(display, ":")) return !display.empty();
    const std::string number = display.substr(1, display.find('.', 1) - 1);
    const std::string socket = "/tmp/.X11-unix/X" + number;
    return socketAnswers(socket, false) || socketAnswers(socket, true);
}

bool waylandAnswers() {
    const std::string display = environment("WAYLAND_DISPLAY");
    if (display.empty()) return false;
    if (display.front() == '/') return socketAnswers(display, false);
    return socketAnswers(environment("XDG_RUNTIME_DIR") + '/' + display, false);
}

// Whether any platform on the list may open a display: one whose display does not answer is no
// reason to start the toolkit, whose fallback would then read every font configuration for nothing.
bool anyDisplayReachable() {
    const std::string platforms = environment("QT_QPA_PLATFORM");
    for (std::size_t at = 0; at <= platforms.size();) {
        const std::size_t end = std::min(platforms.find(';', at), platforms.size());
        const std::string_view platform = std::string_view(platforms).substr(at, end - at);
        at = end + 1;
        if (platform.empty() || isHeadlessPlatform(platform)) continue;
        if (platform == "xcb") {
            if (x11Reachable()) return true;
        } else if (startsWith(platform, "wayland")) {
            if (waylandAnswers()) return true;
        } else {
            return true;  // a platform of its own kind (a frame buffer, a server): only trying tells
        }
    }
    return false;
}

// The module's table, or null, and why, when the desktop module cannot be loaded: the run then
// goes on headless.
const DesktopTable* moduleForDisplay() {
    std::string why;
    if (LoadDesktopModule(why)) return Desktop();
    std::fprintf(stderr, "The window cannot be shown (%s): going on without it\n", why.c_str());
    return nullptr;
}

// The application with widgets on the first platform that starts.
void startApplication(const DesktopTable& module, int& argc, char** argv) {
    muteStandardError();
    // A platform that starts without a screen (a frame buffer that cannot be opened) can show no
    // window: the run starts again headless, rid of whatever the platform holds.
    if (!module.startApplication(argc, argv)) RestartHeadless();
    restoreStandardError();
}

}  // namespace

void StartDisplay(int& argc, char** argv) {
    const DesktopTable* module =
        ChooseDisplayPlatform() && anyDisplayReachable() ? moduleForDisplay() : nullptr;
    if (module) startApplication(*module, argc, argv);
    DescribeApplication();
}

void DescribeApplication() {
    const DesktopTable* module = Desktop();
    // The one place that decides whether the run has a window: everything else asks IsHeadless.
    SetHeadless(!module || module->platformIsHeadless());
    if (module) module->describe(IsHeadless());
}

int FinishRun() {
    const DesktopTable* window = Window();
    if (ErrorMode && window && window->form()) window->serveUntilClosed();
    if (const DesktopTable* module = Desktop()) module->finish();
    return static_cast<int>(LastRunOutcome());
}

}  // namespace brixamo
