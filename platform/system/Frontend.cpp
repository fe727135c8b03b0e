// SPDX-License-Identifier: MIT
// The front-end's services: the command line, headless mode, the echo label and message pumping.
// A window's label is the desktop module's to paint; headless, each line goes to standard error.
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
    // main() takes them first thing; before that there are none.
    return commandLineOverride().value_or(QStringList());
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

void (*&headlessEvents())() {
    static void (*take)() = nullptr;
    return take;
}

}  // namespace

void SetLabelCaption(HWND label, std::string_view text, std::string_view prefix, CaptionComposer compose) {
    if (headless()) {
        // Nobody sees the label: the line is written whole, and nothing is measured or painted.
        // One write a line: standard error is unbuffered, and there is a line for every file. The
        // text is already in its shown form, so its bytes are the line.
        std::string line;
        line.reserve(prefix.size() + text.size() + 1);
        line.append(prefix).append(text);
        if (line.empty()) line = "???";
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
        return;
    }
    const DesktopTable* desktop = Desktop();
    if (label && desktop) desktop->setLabelCaption(label, text, prefix, compose);
}

void ShowPendingCaption(HWND label) {
    const DesktopTable* desktop = Desktop();
    if (label && desktop) desktop->showPendingCaption(label);
}

void KeepWindowAliveDuringWork(bool on) {
    const DesktopTable* desktop = Desktop();
    cab::setIdleHandler(on && desktop ? desktop->keepWindowAlive : nullptr);
}

void SetHeadlessEvents(void (*take)()) {
    headlessEvents() = take;
}

LabelRef LabelRef::StandardError() {
    LabelRef ref;
    ref.standIn_ = true;
    return ref;
}

HWND LabelRef::data() const {
    const DesktopTable* desktop = Desktop();
    return label_ && desktop && desktop->labelExists(label_) ? label_ : 0;
}

std::int32_t LabelRef::width() const {
    const HWND label = data();
    return label ? Desktop()->labelWidth(label) : 0;
}

HDC LabelRef::parentDC() const {
    if (standIn_) return kStandardErrorDC;
    const HWND label = data();
    return label ? Desktop()->labelDC(label) : 0;
}

void DoEvents() {
    // Headless, the program's own input; and the toolkit's events wherever the module runs (a click
    // queued by the window system or a test, and whatever it caused).
    if (headless() && headlessEvents()) headlessEvents()();
    if (const DesktopTable* desktop = Desktop()) desktop->processEvents();
}

}  // namespace brixamo
