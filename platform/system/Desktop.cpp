// SPDX-License-Identifier: MIT
// The window services, passed on to the desktop module's when it is loaded. Without it nothing has
// a window: each service answers as it does for a handle that names nothing.
#include "platform/system/Desktop.h"

#include <utility>

#include "platform/system/modApi.h"

namespace brixamo {
namespace {

const DesktopTable*& services() {
    static const DesktopTable* table = nullptr;
    return table;
}

// The module's service, or the answer for no window when there is no module.
template <auto Service, typename Result, typename... Args>
Result through(Result none, Args&&... args) {
    const DesktopTable* table = services();
    return table ? (table->*Service)(std::forward<Args>(args)...) : none;
}

}  // namespace

void SetDesktopServices(const DesktopTable* table) {
    services() = table;
}

const DesktopTable* Desktop() {
    return services();
}

std::int32_t GetWindowRect(HWND window, RECT* rect) {
    return through<&DesktopTable::getWindowRect>(0, window, rect);
}

std::int32_t SystemParametersInfoA(std::uint32_t action, std::uint32_t param, void* value,
                                   std::uint32_t flags) {
    return through<&DesktopTable::systemParametersInfo>(0, action, param, value, flags);
}

std::int32_t MoveWindow(HWND window, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                        std::int32_t repaint) {
    return through<&DesktopTable::moveWindow>(0, window, x, y, width, height, repaint);
}

std::int32_t FlashWindow(HWND window, std::int32_t invert) {
    return through<&DesktopTable::flashWindow>(0, window, invert);
}

HMENU GetSystemMenu(HWND window, std::int32_t revert) {
    return through<&DesktopTable::getSystemMenu>(HMENU{0}, window, revert);
}

std::int32_t GetMenuItemCount(HMENU menu) {
    return through<&DesktopTable::getMenuItemCount>(-1, menu);
}

std::uint32_t GetMenuItemID(HMENU menu, std::int32_t position) {
    return through<&DesktopTable::getMenuItemID>(0xFFFFFFFFu, menu, position);
}

std::int32_t DeleteMenu(HMENU menu, std::uint32_t position, std::uint32_t flags) {
    return through<&DesktopTable::deleteMenu>(0, menu, position, flags);
}

std::int32_t DrawMenuBar(HWND window) {
    return through<&DesktopTable::drawMenuBar>(0, window);
}

// Qt's widgets need no class registration, with or without a display.
std::int32_t InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
    return init && init->dwSize == sizeof(INITCOMMONCONTROLSEX);
}

HDC GetDC(HWND window) {
    return through<&DesktopTable::getDC>(HDC{0}, window);
}

std::int32_t GetTextExtentPoint32A(HDC dc, const char* text, std::int32_t length, SIZE* size) {
    return through<&DesktopTable::getTextExtentPoint32>(0, dc, text, length, size);
}

std::int32_t PathCompactPathA(HDC dc, char* path, std::uint32_t width) {
    return through<&DesktopTable::pathCompactPath>(0, dc, path, width);
}

std::int32_t GetWindowLongA(HWND window, std::int32_t index) {
    return through<&DesktopTable::getWindowLong>(0, window, index);
}

HWND GetParent(HWND window) {
    return through<&DesktopTable::getParent>(HWND{0}, window);
}

}  // namespace brixamo
