// SPDX-License-Identifier: MIT
#pragma once
// What main() does around Main: the display platform, the application's description, and the end
// of the run.

#include <memory>

class QCoreApplication;

namespace brixamo {

// Before the application object exists: where no platform was chosen, falls back to the offscreen
// one when no display can be opened, so the same run works headless. False when there is no display
// to try at all: the run is headless from the start and needs no window system.
bool ChooseDisplayPlatform();

// The application object for the run: a core application when there is no display to try, else
// one with widgets, on the first platform that starts. Standard error stays quiet while the
// platforms are tried. A display without the desktop module to show a window on runs headless, and
// says so on standard error.
std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv);

// Names and version of the application; headless mode when no display was opened (a core
// application, or a display that fell back to the offscreen platform). With a display, its desktop
// entry and icon too.
void DescribeApplication(QCoreApplication& app);

// After Main: serves the window in error mode until "Close" (headless, closes it at once), then
// gives the exit status.
int FinishRun(QCoreApplication& app);

}  // namespace brixamo
