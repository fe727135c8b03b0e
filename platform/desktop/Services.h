// SPDX-License-Identifier: MIT
#pragma once
// The desktop module's services over the toolkit's widgets, each the implementation of the window
// service of the same name in modApi.h, with the hooks the program lent the module. Module code (and
// the tests that link the module in) call them directly: widgets by their type, text as the toolkit's.

#include <QMargins>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/system/Desktop.h"
#include "platform/system/modApi.h"

class QLabel;
class QWidget;

namespace brixamo {

// The handle of a widget (given on first use; 0 for none) and the widget a handle names (null when
// it names none or the widget is gone); the widget whose font a context measures with.
HWND HandleOf(const QWidget* widget);
QWidget* WidgetOf(HWND window);
QWidget* WidgetOfDC(HDC dc);

// A label's echo line: shown now when still waiting, and its latest line whole.
void ShowPendingCaption(QLabel* label);
QString WholeCaption(QLabel* label);

// Replaces each placement service that is set (until called with null); for tests.
struct PlacementDouble {
    std::function<std::int32_t(HWND, RECT*)> getWindowRect;
    std::function<std::int32_t(RECT*)> getWorkArea;
    std::function<std::int32_t(HWND, std::int32_t, std::int32_t, std::int32_t, std::int32_t)> moveWindow;
    // The frame a window manager puts around a real window's client area (left, top, right, bottom).
    std::function<QMargins(HWND)> frameMargins;
};
void SetPlacementDouble(const PlacementDouble* placement);

// The hooks the program lent the module (answers for no engine until it has).
const ProgramHooks& Program();
bool TakeProgramHooks(const ProgramHooks& hooks);

namespace desktop {

std::int32_t GetWindowRect(HWND window, RECT* rect);
std::int32_t SystemParametersInfoA(std::uint32_t action, std::uint32_t param, void* value,
                                   std::uint32_t flags);
std::int32_t MoveWindow(HWND window, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                        std::int32_t repaint);
std::int32_t FlashWindow(HWND window, std::int32_t invert);
HMENU GetSystemMenu(HWND window, std::int32_t revert);
std::int32_t GetMenuItemCount(HMENU menu);
std::uint32_t GetMenuItemID(HMENU menu, std::int32_t position);
std::int32_t DeleteMenu(HMENU menu, std::uint32_t position, std::uint32_t flags);
std::int32_t DrawMenuBar(HWND window);
HDC GetDC(HWND window);
std::int32_t GetTextExtentPoint32A(HDC dc, const char* text, std::int32_t length, SIZE* size);
std::int32_t PathCompactPathA(HDC dc, char* path, std::uint32_t width);
std::int32_t GetWindowLongA(HWND window, std::int32_t index);
HWND GetParent(HWND window);
std::int32_t ShowMessageBox(HWND owner, const char* text, const char* caption, std::uint32_t type);
void SetLabelCaption(HWND label, std::string_view text, std::string_view prefix, CaptionComposer compose);
void ShowPendingCaption(HWND label);
std::string WholeCaption(HWND label);
bool LabelExists(HWND label);
std::int32_t LabelWidth(HWND label);
HDC LabelDC(HWND label);
void KeepWindowAlive();
// Every event pending for the thread's windows, posted ones first.
void ProcessEvents();

}  // namespace desktop
}  // namespace brixamo
