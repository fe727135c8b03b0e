// SPDX-License-Identifier: MIT
// Window placement, flashing and the Close command of the system menu.
#include <algorithm>

#include "platform/system/modApi.h"
#include "util/modApiUtils.h"

namespace brixamo {

void InitControls() {
    const INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_USEREX_CLASSES};
    // Nothing to do when the controls are already there; a failure here changes nothing visible.
    InitCommonControlsEx(&init);
}

void CenterWindow(HWND window, HWND reference) {
    RECT w{};
    if (!GetWindowRect(window, &w)) return;
    RECT r{};
    if (!GetWindowRect(reference, &r) && !SystemParametersInfoA(SPI_GETWORKAREA, 0, &r, 0)) return;
    const std::int32_t width = w.right - w.left;
    const std::int32_t height = w.bottom - w.top;
    // Signed divisions that truncate toward zero.
    std::int32_t x = r.left + ((r.right - r.left) - width) / 2;
    std::int32_t y = r.top + ((r.bottom - r.top) - height) / 2;
    // Kept inside the work area, whose origin is that of the primary monitor: on a desk where
    // another monitor lies left of or above it, the area does not start at 0,0. The near edges
    // first, then the far ones, so that a window larger than the area ends at its right and bottom
    // edges and begins before its left and top ones.
    RECT area{};
    if (SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0)) {
        x = std::max(x, area.left);
        y = std::max(y, area.top);
        if (x + width > area.right) x = area.right - width;
        if (y + height > area.bottom) y = area.bottom - height;
    } else {
        // Without the area, the screen's origin is the only edge known.
        x = std::max(x, 0);
        y = std::max(y, 0);
    }
    MoveWindow(window, x, y, width, height, 1);
}

void FlashTitle(HWND window) {
    FlashWindow(window, 1);
}

void EnableCloseMenu(HWND window, bool restore) {
    if (restore) {
        GetSystemMenu(window, 1);
    } else if (const HMENU menu = GetSystemMenu(window, 0)) {
        // In the standard menu the last two items are Close and the separator above it.
        const std::int32_t count = GetMenuItemCount(menu);
        if (count > 1) DeleteMenu(menu, static_cast<std::uint32_t>(count - 1), MF_BYPOSITION);
        if (count > 2) DeleteMenu(menu, static_cast<std::uint32_t>(count - 2), MF_BYPOSITION);
    }
    DrawMenuBar(window);
}

}  // namespace brixamo
