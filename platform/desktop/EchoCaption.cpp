// SPDX-License-Identifier: MIT
// A window's echo line: the latest line kept until the screen can show it, measured and shortened
// only then.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QRegion>
#include <QScreen>
#include <QThread>
#include <chrono>

#include "platform/desktop/Services.h"
#include "platform/system/modApi.h"

namespace brixamo {
namespace {

using Clock = std::chrono::steady_clock;

// A label's latest line, kept as its parts until it is shown: lines come far faster than a screen
// shows them, and measuring and shortening a line costs more than everything else done per file.
class PendingCaption final : public QObject {
  public:
    explicit PendingCaption(QLabel* label) : QObject(label), label_(label) {
        setObjectName(QStringLiteral("brixamo.caption"));
        const QScreen* screen = label->screen();
        const qreal hz = screen && screen->refreshRate() >= 1 ? screen->refreshRate() : 60.0;
        refresh_ = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<qreal>(1.0 / hz));
        label->installEventFilter(this);
    }

    static PendingCaption* of(QLabel* label) {
        auto* found =
            label->findChild<PendingCaption*>(QStringLiteral("brixamo.caption"), Qt::FindDirectChildrenOnly);
        return found ? found : new PendingCaption(label);
    }

    void set(std::string_view text, std::string_view prefix, CaptionComposer compose) {
        text_.assign(text);
        prefix_.assign(prefix);
        compose_ = compose;
        pending_ = true;
        showIfDue();
    }

    void showIfDue() {
        if (pending_ && Clock::now() - shown_ >= refresh_) show();
    }

    void show() {
        if (!pending_) return;
        pending_ = false;
        shown_ = Clock::now();
        label_->setText(QString::fromStdString(compose_(text_, prefix_)));
    }

    std::string whole() const { return prefix_ + text_; }

  protected:
    // Whatever makes the label paint (a window moved away, the next refresh) shows the latest line.
    // A new text during a paint also asks for another paint, which would show the line of the next
    // file, and so on: after the first expose (the manager activating or framing the window) every
    // file would cost a paint. A paint of the whole label draws the new text already, so the paint
    // it asked for is dropped.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Paint || !pending_) return false;
        show();
        const QRegion painted = static_cast<QPaintEvent*>(event)->region();
        if ((QRegion(label_->rect()) - painted).isEmpty())
            QCoreApplication::removePostedEvents(label_, QEvent::UpdateLater);
        return false;
    }

  private:
    QLabel* label_;
    Clock::duration refresh_{};
    Clock::time_point shown_{};
    std::string text_, prefix_;  // UTF-8, as the program gave them
    CaptionComposer compose_ = nullptr;
    bool pending_ = false;
};

// Pending captions of every label, for the pass between blocks of a long file.
void showDueCaptions() {
    for (QWidget* top : QApplication::topLevelWidgets())
        for (PendingCaption* c : top->findChildren<PendingCaption*>(QStringLiteral("brixamo.caption")))
            c->showIfDue();
}

PendingCaption* pendingOf(QLabel* label) {
    return label->findChild<PendingCaption*>(QStringLiteral("brixamo.caption"), Qt::FindDirectChildrenOnly);
}

QLabel* labelOf(HWND label) {
    return qobject_cast<QLabel*>(WidgetOf(label));
}

}  // namespace

void ShowPendingCaption(QLabel* label) {
    if (PendingCaption* c = pendingOf(label)) c->show();
}

QString WholeCaption(QLabel* label) {
    const PendingCaption* c = pendingOf(label);
    return c ? QString::fromStdString(c->whole()) : label->text();
}

namespace desktop {

void SetLabelCaption(HWND label, std::string_view text, std::string_view prefix, CaptionComposer compose) {
    if (QLabel* widget = labelOf(label)) PendingCaption::of(widget)->set(text, prefix, compose);
}

void ShowPendingCaption(HWND label) {
    if (QLabel* widget = labelOf(label)) brixamo::ShowPendingCaption(widget);
}

std::string WholeCaption(HWND label) {
    QLabel* widget = labelOf(label);
    return widget ? brixamo::WholeCaption(widget).toStdString() : std::string();
}

bool LabelExists(HWND label) {
    return labelOf(label) != nullptr;
}

std::int32_t LabelWidth(HWND label) {
    QLabel* widget = labelOf(label);
    return widget ? widget->width() : 0;
}

HDC LabelDC(HWND label) {
    QLabel* widget = labelOf(label);
    return widget ? GetDC(HandleOf(widget->window())) : 0;
}

void ProcessEvents() {
    // Posted events first (a click queued by the window system or a test), then whatever they
    // caused, until nothing is pending.
    if (!QCoreApplication::instance()) return;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Runs between blocks of one long file, on the thread that drives it: repaints and a click on
// Cancel, which only sets a flag, are all that the window can do here. A worker thread's call does
// nothing, since windows belong to the thread that made them.
void KeepWindowAlive() {
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return;
    showDueCaptions();
    ProcessEvents();
}

}  // namespace desktop
}  // namespace brixamo
