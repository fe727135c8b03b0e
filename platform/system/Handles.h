// SPDX-License-Identifier: MIT
#pragma once
// Handles as the program's code sees them: 32-bit values, 0 for none.

#include <cstdint>

namespace brixamo {

using HWND = std::uint32_t;       // a top-level or child widget
using HDC = std::uint32_t;        // a device context: names the widget whose font measures text
using HHOOK = std::uint32_t;      // an installed hook
using HMENU = std::uint32_t;      // a window's system menu
using HINSTANCE = std::uint32_t;  // the module a window belongs to

}  // namespace brixamo
