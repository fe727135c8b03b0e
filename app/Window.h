// SPDX-License-Identifier: MIT
#pragma once
// The progress window as main() and Main see it. The window, the application object with widgets
// and every service that needs a display live in the desktop module, a library beside the program
// that a run loads only when a display is reachable: a run without one loads no window system.

#include <QString>
#include <cstddef>
#include <string>

#include "platform/system/Desktop.h"
#include "platform/system/modApi.h"

class QCoreApplication;

namespace brixamo {

struct WindowServices {
    // The application object with widgets, on the first display platform that starts, and whether
    // that platform has a screen to show a window on, and its name.
    QCoreApplication* (*makeApplication)(int& argc, char** argv);
    bool (*hasScreen)();
    QString (*platformName)();
    // The application's desktop entry and icon, for its windows.
    void (*describe)();
    // Makes the (hidden) window and lends its echo label; whether it is loaded; centres, captions
    // and shows it; disables its button.
    LabelRef (*load)();
    bool (*loaded)();
    void (*show)();
    void (*disableCancel)();
    // The button becomes "Close", the caption names the error, the echo line keeps its failure with
    // the cause given, and the window asks for attention.
    void (*enterErrorMode)(const QString& caption, const QString& cause);
    // Unloads it; the engine is released with it.
    void (*unload)();
    // Serves the window until it is closed.
    void (*serveUntilClosed)(QCoreApplication& app);
};

// What the module hands over, checked against the program's own build before it is used.
struct DesktopModule {
    const char* version;
    std::size_t servicesSize;
    std::size_t windowSize;
    const DesktopServices* services;
    const WindowServices* window;
};

// The module's one entry, by this name.
inline constexpr const char* kDesktopModuleEntry = "brixamo_desktop_module";
using DesktopModuleEntry = const DesktopModule* (*)();

// Loads the desktop module found beside the program (never through the current folder or the
// environment) and hands its services over. False, with why, when it is missing or does not fit.
bool LoadDesktopModule(std::string& why);
// Hands over a module's services directly (a program that links the module in). False, with why,
// when it was built for another program.
bool UseDesktopModule(const DesktopModule& module, std::string& why);
// The window's services once a module was handed over; null before.
const WindowServices* Window();

}  // namespace brixamo

// The module's entry, for a program that links the module in rather than loading it.
extern "C" const brixamo::DesktopModule* brixamo_desktop_module();
