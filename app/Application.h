// SPDX-License-Identifier: MIT
#pragma once
// What main() does around Main: the choice, once, of whether the run has a window, the application's
// description, and the end of the run. The toolkit itself is the desktop module's.

namespace brixamo {

// Before the application object exists: where no platform was chosen, falls back to the offscreen
// one when no display can be opened, so the same run works headless. False when there is no display
// to try at all: the run is headless from the start and needs no window system.
bool ChooseDisplayPlatform();

// Decides, once, whether the run has a window, and sets up what it needs: with a display that
// answers and the desktop module beside the program, the application with widgets on the first
// platform that starts (standard error quiet while they are tried), named and described; else no
// toolkit at all. A display without the module to show a window on runs headless, and says so on
// standard error. IsHeadless() gives the answer from then on.
void StartDisplay(int& argc, char** argv);

// With the module's application made: whether it draws anywhere decides headless mode, and the
// application is named and described for it.
void DescribeApplication();

// After Main: serves the window in error mode until "Close" (headless, closes it at once), then
// gives the exit status.
int FinishRun();

// The program again, with the same arguments, on the offscreen platform: a display platform that
// cannot start may end the process from inside the toolkit, where nothing can return from it.
[[noreturn]] void RestartHeadless();

}  // namespace brixamo
