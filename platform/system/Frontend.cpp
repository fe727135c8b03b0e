// SPDX-License-Identifier: MIT
// The front-end's services: the command line, headless mode, the echo label and message pumping.
// A window's label is the desktop module's to paint; headless, each line goes to standard error.
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <optional>

#include "platform/cab/common/Idle.h"
#include "platform/system/Desktop.h"
#include "platform/system/LocalBytes.h"
#include "platform/system/modApi.h"

namespace brixamo {
namespace {

std::optional<QStringList>& commandLineOverride() {
    static std::optional<QStringList> arguments;
    return arguments;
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

QStringList GetCommandLineArgList() {
    if (commandLineOverride()) return *commandLineOverride();
    return QCoreApplication::arguments().mid(1);
}

QString GetCommandLineArgs() {
    return joinArguments(GetCommandLineArgList());
}

void TakeCommandLineArgs(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << FromLocalBytes(argv[i]);
    SetCommandLineArgList(arguments);
}

void SetCommandLineArgs(const QString& text) {
    SetCommandLineArgList({text});
}

void SetCommandLineArgList(const QStringList& arguments) {
    commandLineOverride() = arguments;
}

bool IsHeadless() {
    return headless();
}

void SetHeadless(bool on) {
    headless() = on;
}

namespace {

QString wholeLine(const QString& text, const QString& prefix) {
    QString line = prefix + text;
    return line.isEmpty() ? QStringLiteral("???") : line;
}

}  // namespace

void SetLabelCaption(QLabel* label, const QString& text, const QString& prefix, CaptionComposer compose) {
    if (headless()) {
        // Nobody sees the label: the line is written whole, and nothing is measured or painted.
        // One write a line: standard error is unbuffered, and there is a line for every file. The
        // text is already in its shown form (no lone surrogate is left in it), so its UTF-8 is
        // the bytes the line stands for.
        QString line = wholeLine(text, prefix);
        line += u'\n';
        const QByteArray bytes = line.toUtf8();
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
        return;
    }
    const DesktopServices* desktop = Desktop();
    if (label && desktop) desktop->setLabelCaption(label, text, prefix, compose);
}

void ShowPendingCaption(QLabel* label) {
    const DesktopServices* desktop = Desktop();
    if (label && desktop) desktop->showPendingCaption(label);
}

QString WholeCaption(QLabel* label) {
    const DesktopServices* desktop = Desktop();
    return label && desktop ? desktop->wholeCaption(label) : QString();
}

void KeepWindowAliveDuringWork(bool on) {
    const DesktopServices* desktop = Desktop();
    cab::setIdleHandler(on && desktop ? desktop->keepWindowAlive : nullptr);
}

LabelRef LabelRef::StandardError() {
    LabelRef ref;
    ref.standIn_ = true;
    return ref;
}

QLabel* LabelRef::data() const {
    return widget_.isNull() ? nullptr : label_;
}

std::int32_t LabelRef::width() const {
    QLabel* label = data();
    const DesktopServices* desktop = Desktop();
    return label && desktop ? desktop->labelWidth(label) : 0;
}

HDC LabelRef::parentDC() const {
    if (standIn_) return kStandardErrorDC;
    QLabel* label = data();
    const DesktopServices* desktop = Desktop();
    return label && desktop ? desktop->labelDC(label) : 0;
}

void DoEvents() {
    // Posted events first (a click queued by the window system or a test), then whatever they
    // caused, until nothing is pending.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace brixamo
