// SPDX-License-Identifier: MIT
// The front-end's services: the command line, headless mode, the echo label and message pumping.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QRegion>
#include <QScreen>
#include <QStringList>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <optional>

#include "platform/cab/common/Idle.h"
#include "platform/system/LocalBytes.h"
#include "platform/system/modApi.h"

namespace brixamo {
namespace {

std::optional<QString>& commandLineOverride() {
    static std::optional<QString> text;
    return text;
}

// The system hands the arguments over already split; joining them with single spaces gives back
// the text a shell would have passed (one quoted path with spaces arrives as one argument).
QString joinArguments(const QStringList& arguments) {
    return arguments.join(u' ');
}

bool& headless() {
    static bool on = false;
    return on;
}

}  // namespace

QString GetCommandLineArgs() {
    if (commandLineOverride()) return *commandLineOverride();
    return joinArguments(QCoreApplication::arguments().mid(1));
}

void TakeCommandLineArgs(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << FromLocalBytes(argv[i]);
    SetCommandLineArgs(joinArguments(arguments));
}

void SetCommandLineArgs(const QString& text) {
    commandLineOverride() = text;
}

bool IsHeadless() {
    return headless();
}

void SetHeadless(bool on) {
    headless() = on;
}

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

    void set(const QString& text, const QString& prefix, CaptionComposer compose) {
        text_ = text;
        prefix_ = prefix;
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
        label_->setText(compose_(text_, prefix_));
    }

    QString whole() const { return prefix_ + text_; }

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
    QString text_, prefix_;
    CaptionComposer compose_ = nullptr;
    bool pending_ = false;
};

QString wholeLine(const QString& text, const QString& prefix) {
    QString line = prefix + text;
    return line.isEmpty() ? QStringLiteral("???") : line;
}

// Pending captions of every label, for the pass between blocks of a long file.
void showDueCaptions() {
    for (QWidget* top : QApplication::topLevelWidgets())
        for (PendingCaption* c : top->findChildren<PendingCaption*>(QStringLiteral("brixamo.caption")))
            c->showIfDue();
}

// Runs between blocks of one long file, on the thread that drives it: repaints and a click on
// Cancel, which only sets a flag, are all that the window can do here. A worker thread's call does
// nothing, since windows belong to the thread that made them.
void keepWindowAlive() {
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return;
    showDueCaptions();
    DoEvents();
}

}  // namespace

void SetLabelCaption(QLabel* label, const QString& text, const QString& prefix, CaptionComposer compose) {
    if (headless()) {
        // Nobody sees the label: the line is written whole, and nothing is measured or painted.
        // One write a line: standard error is unbuffered, and there is a line for every file.
        const QByteArray line = LocalBytes(DisplayText(wholeLine(text, prefix))) + '\n';
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
        return;
    }
    if (label) PendingCaption::of(label)->set(text, prefix, compose);
}

void ShowPendingCaption(QLabel* label) {
    if (!label) return;
    if (auto* c =
            label->findChild<PendingCaption*>(QStringLiteral("brixamo.caption"), Qt::FindDirectChildrenOnly))
        c->show();
}

QString WholeCaption(QLabel* label) {
    if (!label) return {};
    auto* c =
        label->findChild<PendingCaption*>(QStringLiteral("brixamo.caption"), Qt::FindDirectChildrenOnly);
    return c ? c->whole() : label->text();
}

void KeepWindowAliveDuringWork(bool on) {
    cab::setIdleHandler(on ? &keepWindowAlive : nullptr);
}

LabelRef::LabelRef(QLabel* label) : widget_(label) {}

LabelRef LabelRef::StandardError() {
    LabelRef ref;
    ref.standIn_ = true;
    return ref;
}

QLabel* LabelRef::data() const {
    return static_cast<QLabel*>(widget_.data());
}

std::int32_t LabelRef::width() const {
    const QLabel* label = data();
    return label ? label->width() : 0;
}

HDC LabelRef::parentDC() const {
    if (standIn_) return kStandardErrorDC;
    const QLabel* label = data();
    return label ? GetDC(HandleOf(label->window())) : 0;
}

void DoEvents() {
    // Posted events first (a click queued by the window system or a test), then whatever they
    // caused, until nothing is pending.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace brixamo
