// SPDX-License-Identifier: MIT
#pragma once
// The progress window as main() and Main see it. The window, the application object with widgets
// and every service that needs a display live in the desktop module, a library beside the program
// that a run loads only when a display is reachable: a run without one loads no window system. The
// two meet through one table each way (platform/system/Desktop.h).

#include <string>

#include "platform/system/Desktop.h"

namespace brixamo {

// Loads the desktop module found beside the program (never through the current folder or the
// environment), hands it the program's hooks and takes its table. False, with why, when it is
// missing or does not fit.
bool LoadDesktopModule(std::string& why);
// The same for a module's table at hand (a program that links the module in). False, with why,
// when it was built for another program; the table handed over before stays.
bool UseDesktopModule(const DesktopTable& module, std::string& why);
// The module's table when the run has a window; null when it is headless or no module was loaded.
const DesktopTable* Window();

}  // namespace brixamo

// The module's entry, for a program that links the module in rather than loading it.
extern "C" const brixamo::DesktopTable* brixamo_desktop_module();
