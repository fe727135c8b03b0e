// SPDX-License-Identifier: MIT
#pragma once
// The desktop module's own start-up: the icons compiled into it, and the application's icon.

namespace brixamo {

// Registers the icons compiled into the module (once; a static library's resources are not
// registered by themselves).
void LoadResources();

// The application's icon, for its windows.
void LoadWindowIcon();

}  // namespace brixamo
