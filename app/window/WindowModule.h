// SPDX-License-Identifier: MIT
#pragma once
// The desktop module's own start-up: the icons compiled into it, and the application's icon.

#include <array>

namespace brixamo {

// The sizes of the application's icon compiled into the module, in pixels: the executable's 16 and 32,
// and what panels and scaled screens draw.
inline constexpr std::array<int, 6> kWindowIconSizes{16, 32, 48, 64, 128, 256};

// Registers the icons compiled into the module (once; a static library's resources are not
// registered by themselves).
void LoadResources();

// The application's icon, for its windows.
void LoadWindowIcon();

}  // namespace brixamo
