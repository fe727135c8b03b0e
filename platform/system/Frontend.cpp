// SPDX-License-Identifier: MIT
// The front-end's services: the command line, headless mode, the echo label and message pumping.
// A window's label is the desktop module's to paint; headless, each line goes to standard error.
#include <QCoreApplication>
#include <algorithm>
#include <cstdio>

#include "platform/cab/common/Idle.h"
#include "platform/system/Desktop.h"
#include "platform/system/LocalBytes.h"
#include "platform/system/modApi.h"

namespace brixamo {
namespace {

std::vector<std::string>& commandLine() {
    static std::vector<std::string> arguments;
    return arguments;
}

bool& headless() {
    static bool on = false;
    return on;
}

}  // namespace

std::vector<std::string> GetCommandLineArgList() {
    return commandLine();
}

// The system hands the arguments over already split; joining them with single spaces gives back
// the text a shell would have passed (one quoted path with spaces arrives as one argument).
std::string GetCommandLineArgs() {
    const std::vector<std::string>& arguments = commandLine();
    std::string text;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) text += ' ';
        text += arguments[i];
    }
    return text;
}

void TakeCommandLineArgs(int argc, char** argv) {
    SetCommandLineArgList(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
}

void SetCommandLineArgs(const std::string& text) {
    SetCommandLineArgList({text});
}

void SetCommandLineArgList(std::vector<std::string> arguments) {
    commandLine() = std::move(arguments);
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

void ShowEchoLine(QLabel* label, std::string_view text, std::string_view prefix, CaptionComposer compose) {
    if (headless()) {
        // One write a line: standard error is unbuffered, and there is a line for every file.
        std::string line = std::string(prefix) + std::string(text);
        if (line.empty()) line = "???";
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
        return;
    }
    const auto toolkitText = [](std::string_view bytes) {
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    };
    SetLabelCaption(label, toolkitText(text), toolkitText(prefix), compose);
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
