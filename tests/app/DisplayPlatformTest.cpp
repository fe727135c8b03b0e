// SPDX-License-Identifier: MIT
// Which display platforms the program asks the toolkit for, in which order, from the session's
// environment.
#include <gtest/gtest.h>

#include <QByteArray>
#include <optional>
#include <string>

#include "app/Application.h"

namespace brixamo {
namespace {

const char* const kVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_RUNTIME_DIR",
                                  "QT_QPA_PLATFORM"};
constexpr int kCount = 5;

// Puts the environment back as the test found it.
class SavedEnvironment {
  public:
    SavedEnvironment() {
        for (int i = 0; i < kCount; ++i)
            if (qEnvironmentVariableIsSet(kVariables[i])) saved_[i] = qgetenv(kVariables[i]);
    }
    ~SavedEnvironment() {
        for (int i = 0; i < kCount; ++i) {
            if (saved_[i])
                qputenv(kVariables[i], *saved_[i]);
            else
                qunsetenv(kVariables[i]);
        }
        qInstallMessageHandler(nullptr);
    }

  private:
    std::optional<QByteArray> saved_[kCount];
};

TEST(DisplayPlatform, SessionsOwnKindFirstThenTheOtherThenHeadless) {
    constexpr const char* kRun = "/run/user/1000";
    const struct {
        const char* display;
        const char* wayland;
        const char* session;
        const char* runtime;
        const char* chosen;  // a choice of the user's
        const char* expected;
    } cases[] = {
        {":0", nullptr, nullptr, kRun, nullptr, "xcb;offscreen"},
        {nullptr, "wayland-0", nullptr, kRun, nullptr, "wayland;offscreen"},
        // A Wayland session with an X server beside it for older programs: a Wayland window.
        {":0", "wayland-0", "wayland", kRun, nullptr, "wayland;xcb;offscreen"},
        {":0", "wayland-0", "x11", kRun, nullptr, "xcb;wayland;offscreen"},
        {":0", "wayland-0", nullptr, kRun, nullptr, "xcb;wayland;offscreen"},
        // A session that says Wayland but has no Wayland display to offer.
        {":0", nullptr, "wayland", kRun, nullptr, "xcb;offscreen"},
        {nullptr, nullptr, "wayland", kRun, nullptr, "offscreen"},
        {nullptr, nullptr, nullptr, kRun, nullptr, "offscreen"},
        // A display named relative to a runtime folder that is not set cannot be reached; a path can.
        {nullptr, "wayland-0", nullptr, nullptr, nullptr, "offscreen"},
        {nullptr, "/tmp/wayland-0", nullptr, nullptr, nullptr, "wayland;offscreen"},
        // The user's choice first, then headless, so that a platform that cannot start is no end;
        // an empty choice is none.
        {":0", "wayland-0", "wayland", kRun, "xcb", "xcb;offscreen"},
        {nullptr, nullptr, nullptr, kRun, "no-such-platform", "no-such-platform;offscreen"},
        {":0", nullptr, nullptr, kRun, "", "xcb;offscreen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-") << " "
                     << (c.session ? c.session : "-"));
        SavedEnvironment saved;
        const char* values[] = {c.display, c.wayland, c.session, c.runtime, c.chosen};
        for (int i = 0; i < kCount; ++i) {
            if (values[i])
                qputenv(kVariables[i], values[i]);
            else
                qunsetenv(kVariables[i]);
        }
        ChooseDisplayPlatform();
        EXPECT_EQ(qgetenv("QT_QPA_PLATFORM").toStdString(), std::string(c.expected));
    }
}

}  // namespace
}  // namespace brixamo
