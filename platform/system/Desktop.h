// SPDX-License-Identifier: MIT
#pragma once
// The services only a display gives: windows and their menus, text measured in a window's font,
// the message box shown and the echo label painted. They live in the desktop module, which a run
// loads only when a display is reachable, so that a run without one never maps the toolkit's
// window system. Until the module hands its table over, each window service fails as it does for
// a handle that names nothing.

#include <QString>
#include <cstdint>
#include <vector>

#include "platform/system/modApi.h"

namespace brixamo {

// The module's implementations, one for each service of the same name in modApi.h.
struct DesktopServices {
    decltype(&HandleOf) handleOf;
    decltype(&WidgetOf) widgetOf;
    decltype(&GetWindowRect) getWindowRect;
    decltype(&SystemParametersInfoA) systemParametersInfo;
    decltype(&MoveWindow) moveWindow;
    decltype(&FlashWindow) flashWindow;
    decltype(&GetSystemMenu) getSystemMenu;
    decltype(&GetMenuItemCount) getMenuItemCount;
    decltype(&GetMenuItemID) getMenuItemID;
    decltype(&DeleteMenu) deleteMenu;
    decltype(&DrawMenuBar) drawMenuBar;
    decltype(&GetDC) getDC;
    decltype(&WidgetOfDC) widgetOfDC;
    decltype(&GetTextExtentPoint32A) getTextExtentPoint32;
    decltype(&PathCompactPathA) pathCompactPath;
    decltype(&GetWindowLongA) getWindowLong;
    decltype(&GetParent) getParent;
    // The modal box itself, once the test double and the headless path have passed on it.
    std::int32_t (*showMessageBox)(HWND owner, const QString& text, const QString& caption,
                                   std::uint32_t type);
    // A window's echo line: the line given, shown now, its whole text, the label's width and the
    // context its window measures with.
    decltype(&SetLabelCaption) setLabelCaption;
    decltype(&ShowPendingCaption) showPendingCaption;
    decltype(&WholeCaption) wholeCaption;
    std::int32_t (*labelWidth)(QLabel* label);
    HDC (*labelDC)(QLabel* label);
    // Between blocks of a long file: pending lines shown and pending events handled.
    void (*keepWindowAlive)();
};

// Hands the services over (null: none again). The table outlives every call of the services.
void SetDesktopServices(const DesktopServices* table);
const DesktopServices* Desktop();

// For the module's message box: the buttons of a box's type, the first being the default, and the
// one Esc chooses.
struct BoxButtons {
    std::vector<std::int32_t> ids;
    std::int32_t escape;
};
BoxButtons ButtonsOf(std::uint32_t type);

// Runs the calling thread's CBT hooks for one notification, as a box is made and activated.
void CallCbtHooks(std::int32_t code, std::uintptr_t wParam, std::intptr_t lParam);

}  // namespace brixamo
