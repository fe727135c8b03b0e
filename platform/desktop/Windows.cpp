// SPDX-License-Identifier: MIT
// Windows as handles over Qt widgets: rectangles, placement, flashing and system menus.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QtMath>
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "platform/desktop/Services.h"
#include "platform/desktop/X11Frame.h"
#include "platform/system/modApi.h"

namespace brixamo {
namespace {

// A table of 32-bit handles for live widgets. Handles are never reused, so a stale handle names
// nothing rather than a newer widget.
class HandleTable {
  public:
    explicit HandleTable(std::uint32_t first, const char* property) : next_(first), property_(property) {}

    std::uint32_t handleOf(const QWidget* widget) {
        if (!widget) return 0;
        const QVariant known = widget->property(property_);
        if (known.isValid()) return known.toUInt();
        const std::uint32_t handle = next_++;
        auto* mutableWidget = const_cast<QWidget*>(widget);
        mutableWidget->setProperty(property_, handle);
        widgets_[handle] = mutableWidget;
        return handle;
    }

    QWidget* widgetOf(std::uint32_t handle) const {
        const auto it = widgets_.find(handle);
        return it == widgets_.end() ? nullptr : it->second.data();
    }

  private:
    std::uint32_t next_;
    const char* property_;
    std::unordered_map<std::uint32_t, QPointer<QWidget>> widgets_;
};

HandleTable& windows() {
    static HandleTable table(0x00010000, "brixamo.hwnd");
    return table;
}

HandleTable& contexts() {
    static HandleTable table(0x01000000, "brixamo.hdc");
    return table;
}

const PlacementDouble*& placementDouble() {
    static const PlacementDouble* placement = nullptr;
    return placement;
}

RECT toRect(const QRect& r) {
    return RECT{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}

// ---- System menus ----

struct SystemMenu {
    HWND window = 0;
    std::vector<std::uint32_t> items;  // item ids; kMenuSeparator for a separator
};

std::unordered_map<HMENU, SystemMenu>& menus() {
    static std::unordered_map<HMENU, SystemMenu> table;
    return table;
}

// The items a window's title bar offers, made from its buttons: a dialog offers Move and Close, a
// window that can be resized the whole set. A window without a system-menu hint has no menu.
std::vector<std::uint32_t> defaultItems(const QWidget* widget) {
    const Qt::WindowFlags flags = widget->windowFlags();
    const bool customized = flags.testFlag(Qt::CustomizeWindowHint);
    if (customized && !flags.testFlag(Qt::WindowSystemMenuHint)) return {};
    std::vector<std::uint32_t> items;
    const bool sizable = widget->minimumSize() != widget->maximumSize();
    const bool dialog = (flags & Qt::WindowType_Mask) == Qt::Dialog;
    if (!dialog || sizable) items.push_back(SC_RESTORE);
    items.push_back(SC_MOVE);
    if (sizable) items.push_back(SC_SIZE);
    if (!dialog) items.insert(items.end(), {SC_MINIMIZE, SC_MAXIMIZE});
    items.insert(items.end(), {kMenuSeparator, SC_CLOSE});
    return items;
}

// A menu handle is the window's handle with the top bit set: one menu per window.
HMENU menuHandle(HWND window) {
    return window | 0x80000000u;
}

SystemMenu* findMenu(HMENU menu) {
    const auto it = menus().find(menu);
    return it == menus().end() ? nullptr : &it->second;
}

constexpr const char* kFrameProperty = "brixamo.frame";

// Asks the window manager for the title bar the flags describe. The toolkit writes its own hints
// whenever the flags change, and names no decorations, so a manager would draw every button: these
// are written after it.
void applyFrameHints(QWidget* widget) {
    QWindow* native = widget->windowHandle();
    if (!native || !widget->windowFlags().testFlag(Qt::CustomizeWindowHint)) return;
    x11::setMotifHints(
        native, x11::motifHintsFor(widget->windowFlags(), widget->minimumSize() != widget->maximumSize()));
    // A different title bar may make a different frame.
    widget->setProperty(kFrameProperty, QVariant());
}

// A window that was never shown learns its frame from the platform only once it exists there.
void ensureNative(QWidget* widget) {
    if (widget->testAttribute(Qt::WA_WState_Created)) return;
    widget->winId();
    applyFrameHints(widget);
}

// The window manager counts its frame in the screen's pixels, the toolkit places windows in pixels
// that a scale factor or a high font DPI makes larger (1.5 of the screen's at 144 DPI): a frame taken
// as it is would be centred as if it were that much taller.
QMargins deviceIndependent(const QWidget* widget, const QMargins& devicePixels) {
    const QWindow* native = widget->windowHandle();
    const qreal ratio = native ? native->devicePixelRatio() : 1.0;
    if (ratio <= 0 || qFuzzyCompare(ratio, 1.0)) return devicePixels;
    // The client area's offset to the nearest pixel; of the far side only what fills a whole pixel,
    // since the toolkit's pixel already covers the screen's part pixel at the frame's edge.
    return QMargins(qRound(devicePixels.left() / ratio), qRound(devicePixels.top() / ratio),
                    qFloor(devicePixels.right() / ratio), qFloor(devicePixels.bottom() / ratio));
}

// The frame around a window's client area. Once framed, the toolkit knows it; before that (a window
// being shown is not framed yet), the window manager is asked what it will add: nothing without one.
QMargins frameMargins(QWidget* widget) {
    if (placementDouble() && placementDouble()->frameMargins)
        return placementDouble()->frameMargins(HandleOf(widget));
    const QRect frame = widget->frameGeometry(), client = widget->geometry();
    const QMargins known(client.left() - frame.left(), client.top() - frame.top(),
                         frame.right() - client.right(), frame.bottom() - client.bottom());
    if (!known.isNull()) return known;
    const QVariant asked = widget->property(kFrameProperty);
    if (asked.isValid()) return asked.value<QMargins>();
    QMargins extents;
    if (!x11::requestFrameExtents(widget->windowHandle(), extents)) extents = QMargins();
    extents = deviceIndependent(widget, extents);
    widget->setProperty(kFrameProperty, QVariant::fromValue(extents));
    return extents;
}

// What a window has been through since it was shown: when, and whether it has been active. Kept
// from the first time the window is handled, which is before it is shown.
class ActivationRecord final : public QObject {
  public:
    static ActivationRecord* of(QWidget* window) {
        auto* record = window->findChild<ActivationRecord*>(kName, Qt::FindDirectChildrenOnly);
        return record ? record : new ActivationRecord(window);
    }
    // Whether an activation now may be the window manager's answer to the window's showing: the
    // window has not been active since, and was shown a moment ago.
    bool showingMayActivate() const {
        return !activated_ && shown_.isValid() && !shown_.hasExpired(kShowingActivationMs);
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show && !event->spontaneous()) {
            shown_.start();
            activated_ = false;
        }
        if (event->type() == QEvent::WindowActivate) activated_ = true;
        return false;
    }

  private:
    static constexpr const char* kName = "brixamo.activation";
    // A manager activates a window it maps within a few milliseconds; a loaded machine may take a
    // few hundred. A user takes longer to notice a new window and come to it.
    static constexpr qint64 kShowingActivationMs = 1500;

    explicit ActivationRecord(QWidget* window) : QObject(window) {
        setObjectName(QLatin1String(kName));
        window->installEventFilter(this);
        // A window that is already up counts as shown long ago.
        activated_ = window->isActiveWindow();
    }
    QElapsedTimer shown_;
    bool activated_ = false;
};

// Ends a demand for attention when the user next comes to the window after it was raised: the
// window's own first activation, which its showing causes and which may arrive just after the
// demand, is not the user, nor is the activation the window already had. Left set, a taskbar
// would go on asking after the user has looked.
class AttentionEnd final : public QObject {
  public:
    explicit AttentionEnd(QWidget* window)
        : QObject(window),
          record_(ActivationRecord::of(window)),
          showingActivationDue_(record_->showingMayActivate()) {
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Once the user has gone elsewhere, coming back is theirs whatever else was due.
        if (event->type() == QEvent::WindowDeactivate) showingActivationDue_ = false;
        if (event->type() != QEvent::WindowActivate) return false;
        // Seen before the record sees it: the record still tells whether this is the first.
        const bool showing = showingActivationDue_ && record_ && record_->showingMayActivate();
        showingActivationDue_ = false;
        if (showing) return false;
        x11::demandAttention(static_cast<QWidget*>(watched)->windowHandle(), false);
        deleteLater();
        return false;
    }

  private:
    QPointer<ActivationRecord> record_;
    bool showingActivationDue_;
};

void setCloseButton(QWidget* widget, bool on) {
    Qt::WindowFlags flags = widget->windowFlags();
    if (flags.testFlag(Qt::WindowCloseButtonHint) == on) return;
    // Without the customize hint, the window manager would draw every button whatever the flags say.
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
    flags.setFlag(Qt::WindowCloseButtonHint, on);
    // Changed in place: setWindowFlags would hide a window that is being shown.
    widget->overrideWindowFlags(flags);
    if (QWindow* native = widget->windowHandle()) native->setFlags(flags);
    applyFrameHints(widget);
}

}  // namespace

void SetPlacementDouble(const PlacementDouble* placement) {
    placementDouble() = placement;
}

HWND HandleOf(const QWidget* widget) {
    const HWND handle = windows().handleOf(widget);
    // Error mode's attention needs to know whether an activation may be the window's showing.
    if (handle && widget->isWindow()) ActivationRecord::of(const_cast<QWidget*>(widget));
    return handle;
}

QWidget* WidgetOf(HWND window) {
    return windows().widgetOf(window);
}

QWidget* WidgetOfDC(HDC dc) {
    return contexts().widgetOf(dc);
}

namespace desktop {

std::int32_t GetWindowRect(HWND window, RECT* rect) {
    if (!rect) return 0;
    if (placementDouble() && placementDouble()->getWindowRect)
        return placementDouble()->getWindowRect(window, rect);
    QWidget* widget = WidgetOf(window);
    if (!widget) return 0;
    if (!widget->isWindow()) {
        *rect = toRect(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
        return 1;
    }
    ensureNative(widget);
    *rect = toRect(widget->geometry().marginsAdded(frameMargins(widget)));
    return 1;
}

std::int32_t SystemParametersInfoA(std::uint32_t action, std::uint32_t, void* value, std::uint32_t) {
    if (action != SPI_GETWORKAREA || !value) return 0;
    auto* rect = static_cast<RECT*>(value);
    if (placementDouble() && placementDouble()->getWorkArea) return placementDouble()->getWorkArea(rect);
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return 0;
    *rect = toRect(screen->availableGeometry());
    return 1;
}

std::int32_t MoveWindow(HWND window, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                        std::int32_t repaint) {
    if (placementDouble() && placementDouble()->moveWindow)
        return placementDouble()->moveWindow(window, x, y, width, height);
    QWidget* widget = WidgetOf(window);
    if (!widget) return 0;
    const QRect rect(x, y, width, height);
    if (widget->isWindow()) {
        ensureNative(widget);
        // The rectangle is the frame's; the client area is placed inside it, which also holds before
        // the window manager has framed the window.
        widget->setGeometry(rect.marginsRemoved(frameMargins(widget)));
    } else {
        widget->setGeometry(rect);
    }
    if (repaint) widget->update();
    return 1;
}

std::int32_t FlashWindow(HWND window, std::int32_t) {
    QWidget* widget = WidgetOf(window);
    if (!widget) return 0;
    QWidget* top = widget->window();
    // The toolkit's alert leaves the active window alone; an error must show even there.
    if (x11::demandAttention(top->windowHandle()))
        new AttentionEnd(top);
    else
        QApplication::alert(top);
    return 1;
}

HMENU GetSystemMenu(HWND window, std::int32_t revert) {
    const QWidget* widget = WidgetOf(window);
    if (!widget || !widget->isWindow()) return 0;
    const HMENU handle = menuHandle(window);
    if (revert) {
        std::vector<std::uint32_t> items = defaultItems(widget);
        if (items.empty())
            menus().erase(handle);
        else
            menus()[handle] = SystemMenu{window, std::move(items)};
        return 0;
    }
    if (!findMenu(handle)) {
        std::vector<std::uint32_t> items = defaultItems(widget);
        if (items.empty()) return 0;
        menus()[handle] = SystemMenu{window, std::move(items)};
    }
    return handle;
}

std::int32_t GetMenuItemCount(HMENU menu) {
    const SystemMenu* found = findMenu(menu);
    return found ? static_cast<std::int32_t>(found->items.size()) : -1;
}

std::uint32_t GetMenuItemID(HMENU menu, std::int32_t position) {
    const SystemMenu* found = findMenu(menu);
    if (!found || position < 0 || static_cast<std::size_t>(position) >= found->items.size())
        return 0xFFFFFFFFu;
    return found->items[static_cast<std::size_t>(position)];
}

std::int32_t DeleteMenu(HMENU menu, std::uint32_t position, std::uint32_t flags) {
    SystemMenu* found = findMenu(menu);
    if (!found || !(flags & MF_BYPOSITION) || position >= found->items.size()) return 0;
    found->items.erase(found->items.begin() + position);
    return 1;
}

std::int32_t DrawMenuBar(HWND window) {
    QWidget* widget = WidgetOf(window);
    if (!widget) return 0;
    // A window whose menu was never asked for, or was reverted, keeps the buttons it was made with.
    if (const SystemMenu* menu = findMenu(menuHandle(window))) {
        const bool hasClose =
            std::find(menu->items.begin(), menu->items.end(), SC_CLOSE) != menu->items.end();
        setCloseButton(widget, hasClose);
    }
    widget->update();
    return 1;
}

HDC GetDC(HWND window) {
    return contexts().handleOf(WidgetOf(window));
}

std::int32_t GetWindowLongA(HWND window, std::int32_t index) {
    // Every window belongs to the one module of the process.
    constexpr std::int32_t kModuleInstance = 0x00400000;
    if (index != GWL_HINSTANCE || !WidgetOf(window)) return 0;
    return kModuleInstance;
}

HWND GetParent(HWND window) {
    const QWidget* widget = WidgetOf(window);
    return widget ? HandleOf(widget->parentWidget()) : 0;
}

}  // namespace desktop
}  // namespace brixamo
