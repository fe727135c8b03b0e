// SPDX-License-Identifier: MIT
#include "app/window/EchoLabel.h"

#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <cmath>
#include <vector>

namespace brixamo {

EchoLabel::EchoLabel(QWidget* parent) : QLabel(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, paintsBackdrop());
    watchAncestors();
}

// At a fractional scale the label's edges fall inside device pixels, which the ancestors paint in
// part: there the label stays transparent and the ancestors paint under it, as under any label.
bool EchoLabel::paintsBackdrop() const {
    const qreal ratio = devicePixelRatioF();
    return parentWidget() && ratio == std::floor(ratio);
}

// Every ancestor up to the window: a change in any of them repaints it, and may change what lies
// under the label.
void EchoLabel::watchAncestors() {
    for (const QPointer<QWidget>& w : watched_) {
        if (w) w->removeEventFilter(this);
    }
    watched_.clear();
    for (QWidget* w = parentWidget(); w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        w->installEventFilter(this);
        watched_.push_back(w);
    }
}

void EchoLabel::forgetBackdrop() {
    backdrop_ = QPixmap();
}

// What the window and each ancestor paint under the label, each without its children, in the order
// the window system's backing store would paint them: the window with its background first.
QPixmap EchoLabel::takeBackdrop() {
    const qreal ratio = devicePixelRatioF();
    QPixmap picture(size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    taking_ = true;
    for (auto it = watched_.rbegin(); it != watched_.rend(); ++it) {
        QWidget* ancestor = *it;
        if (!ancestor) continue;
        const QRect under(mapTo(ancestor, QPoint(0, 0)), size());
        const QWidget::RenderFlags flags =
            ancestor->isWindow() ? QWidget::DrawWindowBackground : QWidget::RenderFlags();
        ancestor->render(&picture, QPoint(0, 0), QRegion(under), flags);
    }
    taking_ = false;
    return picture;
}

void EchoLabel::paintEvent(QPaintEvent* event) {
    // Whether the ancestors left the label's area unpainted for this paint.
    const bool opaque = testAttribute(Qt::WA_OpaquePaintEvent);
    if (paintsBackdrop() != opaque) {
        // The scale changed (another screen): from the next paint on, the ancestors paint under the
        // label again, or no longer.
        setAttribute(Qt::WA_OpaquePaintEvent, !opaque);
        if (parentWidget()) parentWidget()->update(geometry());
    }
    if (opaque) {
        if (backdrop_.isNull() || backdrop_.deviceIndependentSize().toSize() != size() ||
            backdrop_.devicePixelRatio() != devicePixelRatioF()) {
            backdrop_ = takeBackdrop();
        }
        QPainter painter(this);
        painter.drawPixmap(0, 0, backdrop_);
    }
    QLabel::paintEvent(event);
}

void EchoLabel::changeEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::ParentChange:
            watchAncestors();
            [[fallthrough]];
        case QEvent::PaletteChange:
        case QEvent::StyleChange:
        case QEvent::FontChange:
        case QEvent::EnabledChange:
        case QEvent::ActivationChange:
            forgetBackdrop();
            update();
            break;
        default:
            break;
    }
    QLabel::changeEvent(event);
}

void EchoLabel::resizeEvent(QResizeEvent* event) {
    forgetBackdrop();
    QLabel::resizeEvent(event);
}

void EchoLabel::moveEvent(QMoveEvent* event) {
    forgetBackdrop();
    QLabel::moveEvent(event);
}

// An ancestor repainted for a reason of its own (a change of state, a new title): what lies under
// the label may differ now, so the picture is taken again at the label's next paint, which follows.
bool EchoLabel::eventFilter(QObject* watched, QEvent* event) {
    // A transparent label is painted over whatever its ancestors paint, as any label is.
    if (event->type() == QEvent::Paint && !taking_ && testAttribute(Qt::WA_OpaquePaintEvent)) {
        forgetBackdrop();
        update();
    }
    return QLabel::eventFilter(watched, event);
}

}  // namespace brixamo
