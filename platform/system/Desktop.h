// SPDX-License-Identifier: MIT
#pragma once
// Where the program and the desktop module meet: one table each way, in plain C++ types only (text
// as UTF-8 bytes, windows and contexts as handles), so that the program never sees the toolkit.
// The program hands the module its hooks into the engine; the module hands back every service
// that needs a display: the application with widgets, the progress window, windows and their
// menus, text measured in a window's font, the message box and the echo line. A run loads the
// module only when a display is reachable; until it hands its table over, each window service
// fails as it does for a handle that names nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/Handles.h"
#include "platform/system/modApi.h"

namespace brixamo {

// Raised whenever either table changes shape or meaning; both sides check it, with the size.
inline constexpr std::uint32_t kDesktopTableVersion = 2;

// What the program lends the module: the engine as the window's controls reach it.
struct ProgramHooks {
    std::uint32_t version;
    std::uint32_t size;
    // A click on Cancel while an operation runs: the engine stops at its next file.
    void (*cancel)();
    // The window is unloaded: the engine is released with it.
    void (*terminate)();
    // In error mode the button closes the window instead of cancelling.
    bool (*inErrorMode)();
    // The run's one answer to whether it has a window.
    bool (*headless)();
    // Between blocks of a long file the module's keepWindowAlive runs, or no longer.
    void (*keepWindowAliveDuringWork)(bool on);
    // Once the window is gone an interrupt ends the run again.
    void (*stopTakingInterrupts)();
    // The calling thread's CBT hooks, as a box is made and activated.
    void (*callCbtHooks)(std::int32_t code, std::uintptr_t wParam, std::intptr_t lParam);
    // A display platform that cannot start, or starts without a screen: the program again, headless.
    void (*restartHeadless)();
};

// What the module hands back, checked against the program's own build before it is used.
struct DesktopTable {
    std::uint32_t version;
    std::uint32_t size;
    const char* build;  // the program's version the module was built with
    // Takes the program's hooks; false when they are of another shape.
    bool (*takeHooks)(const ProgramHooks& hooks);

    // ---- The application ----
    // Makes the application with widgets on the first display platform that starts; whether that
    // platform has a screen to show a window on.
    bool (*startApplication)(int& argc, char** argv);
    // Whether the platform that started draws nowhere (offscreen, minimal).
    bool (*platformIsHeadless)();
    // Names the application; with a window, its desktop entry and icon, and the toolkit's notes
    // back on standard error. Headless only its critical ones get there.
    void (*describe)(bool headless);
    // Handles every event pending for the thread's windows, then returns.
    void (*processEvents)();
    // Serves the window until it is closed.
    void (*serveUntilClosed)();
    // Lets go of what waits to be deleted, at the end of the run.
    void (*finish)();

    // ---- The progress window ----
    // Makes the (hidden) window and gives its echo label; the window's handle, 0 when none is loaded.
    HWND (*load)();
    HWND (*form)();
    // Captions and shows it; disables its button.
    void (*show)(const char* caption);
    void (*disableCancel)();
    // The button becomes "Close", the caption names the error, the echo line keeps its failure with
    // the cause given.
    void (*enterErrorMode)(const char* caption, const char* cause);
    // Unloads it; the engine is released with it.
    void (*unload)();

    // ---- Window services, each the implementation of the service of the same name in modApi.h ----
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
    decltype(&GetTextExtentPoint32A) getTextExtentPoint32;
    decltype(&PathCompactPathA) pathCompactPath;
    decltype(&GetWindowLongA) getWindowLong;
    decltype(&GetParent) getParent;
    // The modal box itself, once the test double and the headless path have passed on it.
    std::int32_t (*showMessageBox)(HWND owner, const char* text, const char* caption, std::uint32_t type);

    // ---- The echo line of a label named by its handle ----
    // The line given, shown now, its whole text, whether the label is still there, its width and
    // the context its window measures with.
    void (*setLabelCaption)(HWND label, std::string_view text, std::string_view prefix,
                            CaptionComposer compose);
    void (*showPendingCaption)(HWND label);
    std::string (*wholeCaption)(HWND label);
    bool (*labelExists)(HWND label);
    std::int32_t (*labelWidth)(HWND label);
    HDC (*labelDC)(HWND label);
    // Between blocks of a long file: pending lines shown and pending events handled.
    void (*keepWindowAlive)();
};

// The module's one entry, by this name.
inline constexpr const char* kDesktopModuleEntry = "brixamo_desktop_module";
using DesktopModuleEntry = const DesktopTable* (*)();

// Hands the module's table over (null: none again). The table outlives every call of the services.
void SetDesktopServices(const DesktopTable* table);
const DesktopTable* Desktop();

// For the module's message box: the buttons of a box's type, the first being the default, and the
// one Esc chooses.
struct BoxButtons {
    std::vector<std::int32_t> ids;
    std::int32_t escape;
};
inline BoxButtons ButtonsOf(std::uint32_t type) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            return {{IDOK, IDCANCEL}, IDCANCEL};
        case MB_YESNO:
            return {{IDYES, IDNO}, IDNO};
        default:
            return {{IDOK}, IDOK};
    }
}

// Runs the calling thread's CBT hooks for one notification, as a box is made and activated.
void CallCbtHooks(std::int32_t code, std::uintptr_t wParam, std::intptr_t lParam);

}  // namespace brixamo
