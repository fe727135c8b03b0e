// SPDX-License-Identifier: MIT
#include "platform/desktop/X11Frame.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QImage>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <thread>

namespace brixamo::x11 {
namespace {

// How long a window manager gets to answer a request for the frame's extents: openbox and xfwm4
// answer within a round trip; one that is busy leaves the window placed by its client area.
constexpr std::chrono::milliseconds kExtentsWait{250};
constexpr std::chrono::milliseconds kExtentsPoll{2};

constexpr std::uint32_t kUrgencyHint = 1u << 8;  // in WM_HINTS' flags
constexpr std::uint32_t kNetWmStateRemove = 0, kNetWmStateAdd = 1;
constexpr std::uint32_t kSourceApplication = 1;  // the request comes from an ordinary client

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_connection_t* connectionOf(const QWindow* window) {
    if (!window || !window->handle()) return nullptr;
    auto* x = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x ? x->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    const auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

Reply<xcb_get_property_reply_t> property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name,
                                         std::uint32_t longs) {
    const auto cookie = xcb_get_property(c, 0, w, name, XCB_GET_PROPERTY_TYPE_ANY, 0, longs);
    return {xcb_get_property_reply(c, cookie, nullptr), &std::free};
}

// The 32-bit items of a property, none when it is absent or of another format.
std::span<const std::uint32_t> items(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 32) return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    return {data, static_cast<std::size_t>(xcb_get_property_value_length(reply)) / 4};
}

xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t w) {
    const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr),
                                             &std::free);
    return tree ? tree->root : xcb_window_t{XCB_WINDOW_NONE};
}

// Whether an EWMH window manager runs and lists the feature among those it supports.
bool managerSupports(xcb_connection_t* c, xcb_window_t root, const char* feature) {
    const auto check = property(c, root, atom(c, "_NET_SUPPORTING_WM_CHECK"), 1);
    if (items(check.get()).empty()) return false;
    const xcb_atom_t wanted = atom(c, feature);
    const auto supported = property(c, root, atom(c, "_NET_SUPPORTED"), 4096);
    for (const std::uint32_t a : items(supported.get()))
        if (a == wanted) return true;
    return false;
}

// A client message to the window manager about w, as EWMH has clients send them: to the root.
void sendToManager(xcb_connection_t* c, xcb_window_t root, xcb_window_t w, xcb_atom_t type,
                   std::initializer_list<std::uint32_t> data) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = w;
    event.type = type;
    std::size_t i = 0;
    for (const std::uint32_t d : data) event.data.data32[i++] = d;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

bool readExtents(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name, QMargins& extents) {
    const auto reply = property(c, w, name, 4);
    const auto v = items(reply.get());
    if (v.size() != 4) return false;
    // left, right, top, bottom
    extents = QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]),
                       static_cast<int>(v[3]));
    return true;
}

}  // namespace

MotifHints motifHintsFor(Qt::WindowFlags flags, bool resizable) {
    MotifHints h;
    h.flags = kMwmHintsFunctions | kMwmHintsDecorations;
    h.functions = kMwmFuncMove;
    h.decorations = kMwmDecorBorder;
    if (resizable) {
        h.functions |= kMwmFuncResize;
        h.decorations |= kMwmDecorResizeHandle;
    }
    if (flags.testFlag(Qt::WindowTitleHint)) h.decorations |= kMwmDecorTitle;
    if (flags.testFlag(Qt::WindowMinimizeButtonHint)) {
        h.functions |= kMwmFuncMinimize;
        h.decorations |= kMwmDecorMinimize;
    }
    if (flags.testFlag(Qt::WindowMaximizeButtonHint)) {
        h.functions |= kMwmFuncMaximize;
        h.decorations |= kMwmDecorMaximize;
    }
    if (flags.testFlag(Qt::WindowCloseButtonHint)) {
        h.functions |= kMwmFuncClose;
        if (flags.testFlag(Qt::WindowSystemMenuHint)) h.decorations |= kMwmDecorMenu;
    }
    return h;
}

bool onX11(const QWindow* window) {
    return connectionOf(window) != nullptr;
}

void setMotifHints(QWindow* window, const MotifHints& hints) {
    xcb_connection_t* c = connectionOf(window);
    if (!c) return;
    const xcb_atom_t name = atom(c, "_MOTIF_WM_HINTS");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), name, name, 32,
                        5, &hints);
    xcb_flush(c);
}

bool requestFrameExtents(QWindow* window, QMargins& extents) {
    xcb_connection_t* c = connectionOf(window);
    if (!c) return false;
    const auto w = static_cast<xcb_window_t>(window->winId());
    const xcb_window_t root = rootOf(c, w);
    if (root == XCB_WINDOW_NONE || !managerSupports(c, root, "_NET_REQUEST_FRAME_EXTENTS")) return false;
    const xcb_atom_t name = atom(c, "_NET_FRAME_EXTENTS");
    // The manager answers by setting the property on the window; the toolkit's event reader takes the
    // notification, so the property itself is read until it appears.
    sendToManager(c, root, w, atom(c, "_NET_REQUEST_FRAME_EXTENTS"), {});
    xcb_flush(c);
    const auto until = std::chrono::steady_clock::now() + kExtentsWait;
    do {
        if (readExtents(c, w, name, extents)) return true;
        std::this_thread::sleep_for(kExtentsPoll);
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

bool setBackgroundPicture(QWindow* window, const QImage& picture) {
    xcb_connection_t* c = connectionOf(window);
    if (!c || picture.isNull()) return false;
    const auto w = static_cast<xcb_window_t>(window->winId());
    const Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr),
                                                   &std::free);
    // A 24-bit window takes 32-bit pixels, blue first on a server of this byte order: the toolkit's
    // RGB32 image as it is in memory.
    const xcb_setup_t* setup = xcb_get_setup(c);
    constexpr std::uint8_t kDepth = 24;
    if (!geometry || geometry->depth != kDepth || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST ||
        geometry->width != picture.width() || geometry->height != picture.height())
        return false;
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, kDepth, pixmap, w, geometry->width, geometry->height);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    // In bands of rows that each fit in one request.
    const std::uint32_t room = xcb_get_maximum_request_length(c) * 4u - 64u;
    const auto line = static_cast<std::uint32_t>(image.bytesPerLine());
    const int rows = static_cast<int>(std::max<std::uint32_t>(1, room / line));
    for (int y = 0; y < image.height(); y += rows) {
        const int band = std::min(rows, image.height() - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<std::uint16_t>(image.width()),
                      static_cast<std::uint16_t>(band), 0, static_cast<std::int16_t>(y), 0, kDepth,
                      static_cast<std::uint32_t>(band) * line, image.constScanLine(y));
    }
    // The window keeps the picture; the handles go.
    xcb_change_window_attributes(c, w, XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_free_gc(c, gc);
    xcb_free_pixmap(c, pixmap);
    xcb_flush(c);
    return true;
}

bool demandAttention(QWindow* window, bool on) {
    xcb_connection_t* c = connectionOf(window);
    if (!c) return false;
    const auto w = static_cast<xcb_window_t>(window->winId());
    // WM_HINTS holds the toolkit's input and group hints as well: only the urgency bit is added.
    constexpr std::size_t kWmHintsFields = 9;
    std::uint32_t hints[kWmHintsFields] = {};
    const auto reply = property(c, w, XCB_ATOM_WM_HINTS, kWmHintsFields);
    const auto current = items(reply.get());
    for (std::size_t i = 0; i < current.size() && i < kWmHintsFields; ++i) hints[i] = current[i];
    hints[0] = on ? hints[0] | kUrgencyHint : hints[0] & ~kUrgencyHint;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, kWmHintsFields,
                        hints);
    const xcb_window_t root = rootOf(c, w);
    if (root != XCB_WINDOW_NONE) {
        sendToManager(c, root, w, atom(c, "_NET_WM_STATE"),
                      {on ? kNetWmStateAdd : kNetWmStateRemove, atom(c, "_NET_WM_STATE_DEMANDS_ATTENTION"), 0,
                       kSourceApplication});
    }
    xcb_flush(c);
    return true;
}

}  // namespace brixamo::x11
