// SPDX-License-Identifier: MIT
#pragma once
// What main() does around Main: the display platform, the application's description, and the end
// of the run.

class QApplication;

namespace brixamo {

// Before the application object exists: where no platform was chosen, falls back to the offscreen
// one when no display can be opened, so the same run works headless.
void ChooseDisplayPlatform();

// Registers the icons compiled into the program (once; a static library's resources are not
// registered by themselves).
void LoadResources();

// Names, version and icon of the application; headless mode when no display was opened.
void DescribeApplication(QApplication& app);

// After Main: serves the window in error mode until "Close" (headless, closes it at once), then
// gives the exit status.
int FinishRun(QApplication& app);

}  // namespace brixamo
