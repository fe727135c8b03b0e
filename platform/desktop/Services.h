// SPDX-License-Identifier: MIT
#pragma once
// The desktop module's window services over the toolkit's widgets, each the implementation of the
// service of the same name in modApi.h, and the table that hands them to the program.

#include <QString>
#include <cstdint>

#include "platform/system/Desktop.h"
#include "platform/system/modApi.h"

namespace brixamo::desktop {

HWND HandleOf(const QWidget* widget);
QWidget* WidgetOf(HWND window);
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
QWidget* WidgetOfDC(HDC dc);
std::int32_t GetTextExtentPoint32A(HDC dc, const char* text, std::int32_t length, SIZE* size);
std::int32_t PathCompactPathA(HDC dc, char* path, std::uint32_t width);
std::int32_t GetWindowLongA(HWND window, std::int32_t index);
HWND GetParent(HWND window);
std::int32_t ShowMessageBox(HWND owner, const QString& text, const QString& caption, std::uint32_t type);
void SetLabelCaption(QLabel* label, const QString& text, const QString& prefix, CaptionComposer compose);
void ShowPendingCaption(QLabel* label);
QString WholeCaption(QLabel* label);
std::int32_t LabelWidth(QLabel* label);
HDC LabelDC(QLabel* label);
void KeepWindowAlive();

// All of the above, for SetDesktopServices.
const DesktopServices& Services();

}  // namespace brixamo::desktop
