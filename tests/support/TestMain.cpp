// SPDX-License-Identifier: MIT
// The test executable's entry: the desktop module's services (linked in), one QApplication for the
// widget tests (offscreen unless a platform was chosen), then every test.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/Window.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string why;
    if (!brixamo::UseDesktopModule(*brixamo_desktop_module(), why)) {
        std::fprintf(stderr, "the desktop module does not fit: %s\n", why.c_str());
        return 1;
    }
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
