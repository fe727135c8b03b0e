// SPDX-License-Identifier: MIT
#pragma once
// What a top-level window asks of an X11 window manager beyond what the toolkit offers: the title
// bar's buttons and menu as Motif hints, the frame's size before the window is mapped, and a demand
// for attention that also holds for the active window, and a body shown before the first paint. On any other
// platform (offscreen, Wayland) each call does nothing and reports that nothing was learned.

#include <QMargins>
#include <Qt>
#include <cstdint>

class QImage;
class QWindow;

namespace brixamo::x11 {

// The _MOTIF_WM_HINTS record as window managers read it: five 32-bit fields.
struct MotifHints {
    std::uint32_t flags = 0;
    std::uint32_t functions = 0;
    std::uint32_t decorations = 0;
    std::int32_t inputMode = 0;
    std::uint32_t status = 0;
};

inline constexpr std::uint32_t kMwmHintsFunctions = 1u << 0, kMwmHintsDecorations = 1u << 1;
inline constexpr std::uint32_t kMwmFuncResize = 1u << 1, kMwmFuncMove = 1u << 2, kMwmFuncMinimize = 1u << 3,
                               kMwmFuncMaximize = 1u << 4, kMwmFuncClose = 1u << 5;
inline constexpr std::uint32_t kMwmDecorBorder = 1u << 1, kMwmDecorResizeHandle = 1u << 2,
                               kMwmDecorTitle = 1u << 3, kMwmDecorMenu = 1u << 4, kMwmDecorMinimize = 1u << 5,
                               kMwmDecorMaximize = 1u << 6;

// The hints for a window with these flags: every function and decoration the flags do not name is
// left out. The window manager's menu offers Close, so it comes only with the close button.
MotifHints motifHintsFor(Qt::WindowFlags flags, bool resizable);

// True when window is shown on an X11 display.
bool onX11(const QWindow* window);
// Writes the hints on the native window (created, mapped or not). Does nothing off X11.
void setMotifHints(QWindow* window, const MotifHints& hints);
// The frame the window manager will add to a window that is not mapped yet, asked for with
// _NET_REQUEST_FRAME_EXTENTS. False without a window manager that answers it in a short while.
bool requestFrameExtents(QWindow* window, QMargins& extents);
// Makes picture the native window's background, so that the server shows it in the window's body
// from the moment the window is mapped, before the toolkit first paints: a window that is busy just
// after it is shown shows itself, not a black rectangle. The picture must be the window's size in
// device pixels; false off X11 or where the window is of another depth than 24 bits.
bool setBackgroundPicture(QWindow* window, const QImage& picture);
// Sets (or clears) the urgency hint and _NET_WM_STATE_DEMANDS_ATTENTION on a mapped window, active
// or not. False off X11.
bool demandAttention(QWindow* window, bool on = true);

}  // namespace brixamo::x11
