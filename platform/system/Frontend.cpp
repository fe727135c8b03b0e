// SPDX-License-Identifier: MIT
// The front-end's services: the command line, headless mode, the echo label and message pumping.
// A window's label is the desktop module's to paint; headless, each line goes to standard error.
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
