// SPDX-License-Identifier: MIT
#include "app/modMain.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/InterruptAsCancel.h"
#include "app/Window.h"
#include "cabinet/modApiCabinet.h"
#include "platform/system/RaisedError.h"
#include "platform/system/Text.h"
#include "platform/system/modApi.h"
#include "util/modApiMessageBox.h"
#include "util/modApiSystem.h"
#include "util/modApiUtils.h"

namespace brixamo {

bool ErrorMode = false;

namespace {

constexpr std::uint32_t kExclamationBox = 0x30;  // OK with the exclamation icon
constexpr std::uint32_t kErrorBox = 0x10;        // OK with the error icon
// Numbers for failures that arrive as standard exceptions rather than raised errors.
constexpr std::int32_t kErrOutOfMemory = 7;
constexpr std::int32_t kErrInternal = 51;

RunOutcome outcome = RunOutcome::Done;

std::string errorCaption() {
    return std::string(kAppTitle) + " - Error";
}

// The folder the program was started in; empty when it is gone.
std::string currentFolder() {
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    return cwd ? std::string(cwd.get()) : std::string();
}

// The path's components between its "/"s, empty ones kept.
std::vector<std::string_view> componentsOf(std::string_view path) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) return parts;
        start = slash + 1;
    }
}

// The path without "." components, doubled separators and a trailing one, by name alone: the
// caller has left no ".." in it.
std::string cleanPath(std::string_view path) {
    const bool absolute = path.starts_with('/');
    std::string clean = absolute ? "/" : "";
    for (const std::string_view part : componentsOf(path)) {
        if (part.empty() || part == ".") continue;
        if (!clean.empty() && clean.back() != '/') clean += '/';
        clean += part;
    }
    return clean.empty() ? std::string(".") : clean;
}

// The absolute path with its ".", ".." and doubled separators resolved the way the system
// resolves them: a ".." after a link leads out of the link's target, so the part up to the last
// ".." is resolved by the system itself, and only what follows it is cleaned by name. When the
// system cannot resolve that part, the path is left as it is, for the system to refuse.
std::string resolvedPath(const std::string& absolute) {
    const std::vector<std::string_view> parts = componentsOf(absolute);
    std::size_t lastUp = parts.size();
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (parts[i] == "..") lastUp = i;
    if (lastUp == parts.size()) return cleanPath(absolute);
    const auto join = [&parts](std::size_t from, std::size_t to) {
        std::string joined;
        for (std::size_t i = from; i < to; ++i) {
            if (i > from) joined += '/';
            joined += parts[i];
        }
        return joined;
    };
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(join(0, lastUp + 1).c_str(), nullptr),
                                                     &std::free);
    if (!real) return absolute;
    return cleanPath(std::string(real.get()) + '/' + join(lastUp + 1, parts.size()));
}

// Made absolute and resolved as the system resolves it, so that "." or "Docs/." names the folder
// Docs, whose cabinet is DOCS.CAB beside it.
std::string absolutePath(std::string text) {
    if (text.empty()) return text;
    if (!text.starts_with('/')) {
        const std::string here = currentFolder();
        if (!here.empty()) text = here + '/' + text;
    }
    return resolvedPath(text);
}

// The path the operation works on, and what it names, looked at once.
struct WorkingPath {
    std::string path;
    PathKind kind;
};

// The path as given when it names something: spaces, quotes and a trailing separator are ordinary
// parts of a Linux name. Only a text that names nothing is cleaned the way a command line quoted
// for Windows needs: spaces only are trimmed, every double quote goes, then one trailing separator.
WorkingPath workingPath(const std::string& given) {
    // Made absolute and resolved, the path names what it named as given.
    if (const PathKind kind = KindOfPath(given); kind != PathKind::Nothing)
        return {absolutePath(given), kind};
    std::size_t start = 0, end = given.size();
    while (start < end && given[start] == ' ') ++start;
    while (end > start && given[end - 1] == ' ') --end;
    std::string text = given.substr(start, end - start);
    std::erase(text, '"');
    std::string path = absolutePath(RemoveBackslash(text));
    const PathKind kind = KindOfPath(path);
    return {std::move(path), kind};
}

// Only the letters c, a and b upper-case to C, A and B, so the last three characters are those
// three bytes, in any case.
bool endsInCab(const std::string& path) {
    if (path.size() < 3) return false;
    const std::string last = UpperCased(std::string_view(path).substr(path.size() - 3));
    return last == "CAB";
}

// What the command line asks for: an intent, when an entry point says it, and the path.
struct Request {
    Intent intent = Intent::ByContent;
    std::string path;  // as given: the arguments after the intent, joined
};

Request requestOf(std::vector<std::string> arguments) {
    Request request;
    if (arguments.size() >= 2) {
        if (arguments.front() == kExtractOption) request.intent = Intent::Extract;
        if (arguments.front() == kCompressOption) request.intent = Intent::Compress;
        if (request.intent != Intent::ByContent) arguments.erase(arguments.begin());
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) request.path += ' ';
        request.path += arguments[i];
    }
    return request;
}

// The operation chosen for the path and its result; raises for a path that names nothing.
struct Run {
    CabResult result;
    bool cancelHonoured;
};

// Why the operation failed, kept from its result for the failure handler.
FailureCause g_failureCause;

// Headless, an interrupt (Ctrl+C) is the Cancel button: the signal handler only raises a flag, which
// is looked at wherever the window would see a click. Once nothing can be cancelled (the operation
// does not honour it, or the run has failed) the interrupt ends the run.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets the flag");

void onInterrupt() {
    g_interrupted.store(true);
}

void takeInterrupt() {
    if (!g_interrupted.exchange(false)) return;
    if (!ErrorMode) {
        CabCancel = true;
        return;
    }
    ::raise(SIGINT);
}

void takeInterruptsAsCancel() {
    SetHeadlessEvents(&takeInterrupt);
    TakeInterruptAsCancel(&onInterrupt);
}

// The window, when one is loaded; headless there is none.
const DesktopTable* loadedWindow() {
    const DesktopTable* window = Window();
    return window && window->form() ? window : nullptr;
}

// Headless there is no window, and so no button to disable.
void disableCancel() {
    if (const DesktopTable* window = loadedWindow()) window->disableCancel();
}

// Unloading the window releases the engine; headless, where there is no window, the engine is
// released all the same.
void unloadWindow() {
    if (const DesktopTable* window = loadedWindow())
        window->unload();
    else
        CabTerminate();
}

// A file told to be compressed is compressed whatever it holds; Cancel cannot stop it.
Run compressFile(const std::string& path) {
    disableCancel();
    // Headless, an interrupt can then only end the run, at once.
    TakeInterruptAsCancel(nullptr);
    return {Operations().CabCompressFile(path, {}), false};
}

// A cabinet goes by its name: into a folder when it ends in CAB, else back to its one file. Told to
// extract, a cabinet of several files goes into a folder whatever its name, and a file that is no
// cabinet goes the way of cabinets too, whose first check then says so.
Run unpack(const std::string& path, std::int32_t count, Intent intent) {
    const CabOperations& ops = Operations();
    const bool intoFolder = endsInCab(path) || (intent == Intent::Extract && count > 1);
    if (intoFolder) return {ops.CabExtract(path, {}), true};
    disableCancel();
    TakeInterruptAsCancel(nullptr);
    return {ops.CabExpand(path, {}), false};
}

Run runOperation(const Request& request) {
    const CabOperations& ops = Operations();
    const auto [path, kind] = workingPath(request.path);
    if (kind == PathKind::Folder) {
        ShowMainForm();
        // Asked to extract a folder, the extraction's own check says that it is no cabinet.
        if (request.intent == Intent::Extract) return {ops.CabExtract(path, {}), true};
        return {ops.CabCompressFolder(path, {}), true};
    }
    if (kind == PathKind::File) {
        ShowMainForm();
        if (request.intent == Intent::Compress) return compressFile(path);
        // The probe runs with the window shown and Cancel still enabled.
        const std::int32_t count = ops.CabFileCount(path);
        // A damaged cabinet still goes the way of cabinets, whose first check then reports it:
        // compressing it would report success for a file that was never read.
        const bool cabinet = count != 0 || HasCabinetHeader(path);
        if (cabinet || request.intent == Intent::Extract) return unpack(path, count, request.intent);
        return compressFile(path);
    }
    throw RaisedError(ErrAppMessage, "You have made an invalid selection");
}

// The cause as a line of text: names in it show as the echo line's do, no control character and
// no bidirectional control reaching the screen or the terminal as it is.
std::string causeLine(const FailureCause& cause) {
    return cause ? DisplayText(cause.description) : std::string();
}

void enterErrorMode(const DesktopTable& window, const FailureCause& cause) {
    ErrorMode = true;
    window.enterErrorMode(errorCaption().c_str(), causeLine(cause).c_str());
    FlashTitle(window.form());
    outcome = RunOutcome::OperationFailed;
}

// Headless, the cause follows the failure text on the next line of standard error.
void printCause(const FailureCause& cause) {
    if (!cause) return;
    std::fprintf(stderr, "%s\n", causeLine(cause).c_str());
    std::fflush(stderr);
}

void handleFailure(std::int32_t number, const std::string& description) {
    const DesktopTable* window = loadedWindow();
    if (number == ErrAppFailed && window) {
        // The echo line keeps the failure text the operation left there.
        enterErrorMode(*window, g_failureCause);
        return;
    }
    if (number == ErrAppFailed && IsHeadless()) {
        // The failure text has gone to standard error; there is no window to keep open.
        printCause(g_failureCause);
        ErrorMode = true;
        outcome = RunOutcome::OperationFailed;
        CabTerminate();
        return;
    }
    unloadWindow();
    if (number == ErrAppMessage) {
        outcome = RunOutcome::Refused;
        MsgBoxCentered(0, description + std::string(13, ' '), errorCaption(), kExclamationBox);
    } else {
        outcome = RunOutcome::Unexpected;
        MsgBoxCentered(0, UnexpectedErrorText(number, description), errorCaption(), kErrorBox);
    }
}

}  // namespace

CabOperations EngineOperations() {
    return {&CabFileCount, &CabExtract, &CabExpand, &CabCompressFile, &CabCompressFolder};
}

CabOperations& Operations() {
    static CabOperations operations = EngineOperations();
    return operations;
}

RunOutcome LastRunOutcome() {
    return outcome;
}

std::string UnexpectedErrorText(std::int32_t number, const std::string& description) {
    return "Main '" + std::to_string(number) + "'   \r\n\r\n" + description + "   \r\n";
}

void ShowMainForm() {
    // Headless: nothing to show.
    const DesktopTable* window = loadedWindow();
    if (!window) return;
    CenterWindow(window->form(), 0);
    window->show(kAppTitle);
}

void Main() {
    outcome = RunOutcome::Done;
    g_failureCause = {};
    // The first failure anywhere below ends the sequence and reaches the one handler.
    try {
        InitControls();
        // Without a display nobody would see the window: no widget is made, and the engine's lines
        // go to standard error through the label that stands in for the window's.
        const DesktopTable* window = Window();
        if (!window) takeInterruptsAsCancel();
        if (!CabInit(window ? LabelRef(window->load()) : LabelRef::StandardError()))
            throw RaisedError(ErrAppMessage, "Can't initialize cabinet module");
        const Run run = runOperation(requestOf(GetCommandLineArgList()));
        // A cancel is not a failure, where the operation honours it.
        if (!run.result.ok && !(run.cancelHonoured && CabCancel)) {
            g_failureCause = run.result.cause;
            throw RaisedError(ErrAppFailed, {});
        }
        unloadWindow();
    } catch (const RaisedError& e) {
        handleFailure(e.number(), e.description());
    } catch (const std::bad_alloc&) {
        handleFailure(kErrOutOfMemory, "Out of memory");
    } catch (const std::exception& e) {
        handleFailure(kErrInternal, e.what());
    } catch (...) {
        handleFailure(kErrInternal, "Internal error");
    }
}

}  // namespace brixamo
