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

const char* const kVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM"};

// Puts the environment back as the test found it.
class SavedEnvironment {
  public:
    SavedEnvironment() {
        for (int i = 0; i < 4; ++i)
            if (qEnvironmentVariableIsSet(kVariables[i])) saved_[i] = qgetenv(kVariables[i]);
    }
    ~SavedEnvironment() {
        for (int i = 0; i < 4; ++i) {
            if (saved_[i])
                qputenv(kVariables[i], *saved_[i]);
            else
                qunsetenv(kVariables[i]);
        }
        qInstallMessageHandler(nullptr);
    }

  private:
    std::optional<QByteArray> saved_[4];
};

TEST(DisplayPlatform, SessionsOwnKindFirstThenTheOtherThenHeadless) {
    const struct {
        const char* display;
        const char* wayland;
        const char* session;
        const char* chosen;  // a choice of the user's, kept as it is
        const char* expected;
    } cases[] = {
        {":0", nullptr, nullptr, nullptr, "xcb;wayland;offscreen"},
        {nullptr, "wayland-0", nullptr, nullptr, "wayland;xcb;offscreen"},
        // A Wayland session with an X server beside it for older programs: a Wayland window.
        {":0", "wayland-0", "wayland", nullptr, "wayland;xcb;offscreen"},
        {":0", "wayland-0", "x11", nullptr, "xcb;wayland;offscreen"},
        {":0", "wayland-0", nullptr, nullptr, "xcb;wayland;offscreen"},
        // A session that says Wayland but has no Wayland display to offer.
        {":0", nullptr, "wayland", nullptr, "xcb;wayland;offscreen"},
        {nullptr, nullptr, "wayland", nullptr, "offscreen"},
        {nullptr, nullptr, nullptr, nullptr, "offscreen"},
        {":0", "wayland-0", "wayland", "xcb", "xcb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-") << " "
                     << (c.session ? c.session : "-"));
        SavedEnvironment saved;
        const char* values[] = {c.display, c.wayland, c.session, c.chosen};
        for (int i = 0; i < 4; ++i) {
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
