// SPDX-License-Identifier: MIT
#include "app/modMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>

#include "app/InterruptAsCancel.h"
#include "app/Window.h"
#include "cabinet/modApiCabinet.h"
#include "platform/system/LocalBytes.h"
#include "platform/system/RaisedError.h"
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

QString errorCaption() {
    return QString::fromLatin1(kAppTitle) + QStringLiteral(" - Error");
}

// The folder the program was started in, as the lossless text of its bytes; empty when it is gone.
QString currentFolder() {
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    return cwd ? FromLocalBytes(cwd.get()) : QString();
}

// The absolute path with its ".", ".." and doubled separators resolved the way the system
// resolves them: a ".." after a link leads out of the link's target, so the part up to the last
// ".." is resolved by the system itself, and only what follows it is cleaned by name. When the
// system cannot resolve that part, the path is left as it is, for the system to refuse.
QString resolvedPath(const QString& absolute) {
    const QStringList parts = absolute.split(u'/');
    const qsizetype lastUp = parts.lastIndexOf(QStringLiteral(".."));
    // Working on characters, the cleaning keeps every carried byte of a name that is not UTF-8.
    if (lastUp < 0) return QDir::cleanPath(absolute);
    const QString upTo = parts.mid(0, lastUp + 1).join(u'/');
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(LocalBytes(upTo).constData(), nullptr),
                                                     &std::free);
    if (!real) return absolute;
    return QDir::cleanPath(FromLocalBytes(real.get()) + u'/' + parts.mid(lastUp + 1).join(u'/'));
}

// Made absolute and resolved as the system resolves it, so that "." or "Docs/." names the folder
// Docs, whose cabinet is DOCS.CAB beside it.
QString absolutePath(QString text) {
    if (text.isEmpty()) return text;
    if (!text.startsWith(u'/')) {
        const QString here = currentFolder();
        if (!here.isEmpty()) text = here + u'/' + text;
    }
    return resolvedPath(text);
}

// The path the operation works on, and what it names, looked at once.
struct WorkingPath {
    QString path;
    PathKind kind;
};

// The path as given when it names something: spaces, quotes and a trailing separator are ordinary
// parts of a Linux name. Only a text that names nothing is cleaned the way a command line quoted
// for Windows needs: spaces only are trimmed, every double quote goes, then one trailing separator.
WorkingPath workingPath(const QString& given) {
    // Made absolute and resolved, the path names what it named as given.
    if (const PathKind kind = KindOfPath(given); kind != PathKind::Nothing)
        return {absolutePath(given), kind};
    qsizetype start = 0, end = given.size();
    while (start < end && given[start] == u' ') ++start;
    while (end > start && given[end - 1] == u' ') --end;
    QString text = given.mid(start, end - start);
    text.remove(u'"');
    const QString path = absolutePath(RemoveBackslash(text));
    return {path, KindOfPath(path)};
}

bool endsInCab(const QString& path) {
    return path.right(3).toUpper() == QLatin1String("CAB");
}

// What the command line asks for: an intent, when an entry point says it, and the path.
struct Request {
    Intent intent = Intent::ByContent;
    QString path;  // as given: the arguments after the intent, joined
};

Request requestOf(QStringList arguments) {
    Request request;
    if (arguments.size() >= 2) {
        if (arguments.front() == QLatin1String(kExtractOption)) request.intent = Intent::Extract;
        if (arguments.front() == QLatin1String(kCompressOption)) request.intent = Intent::Compress;
        if (request.intent != Intent::ByContent) arguments.removeFirst();
    }
    request.path = arguments.join(u' ');
    return request;
}

// The operation chosen for the path and its result; raises for a path that names nothing.
struct Run {
    CabResult result;
    bool cancelHonoured;
};

// Why the operation failed, kept from its result for the failure handler.
FailureCause g_failureCause;

// Headless, an interrupt (Ctrl+C) is the Cancel button: the signal handler only writes to a pipe,
// which the event loop reads where the window would see a click. Once nothing can be cancelled
// (the operation does not honour it, or the run has failed) the interrupt ends the run.
int g_interruptPipe[2] = {-1, -1};

void onInterrupt() {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_interruptPipe[1], &byte, 1);
}

void takeInterruptsAsCancel() {
    if (g_interruptPipe[0] < 0 && ::pipe2(g_interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier =
        new QSocketNotifier(g_interruptPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char byte = 0;
        while (::read(g_interruptPipe[0], &byte, 1) > 0) {
        }
        if (!ErrorMode) {
            CabCancel = true;
            return;
        }
        ::raise(SIGINT);
    });
    TakeInterruptAsCancel(&onInterrupt);
}

// The window, when one is loaded; headless there is none.
const WindowServices* loadedWindow() {
    const WindowServices* window = Window();
    return window && window->loaded() ? window : nullptr;
}

// Headless there is no window, and so no button to disable.
void disableCancel() {
    if (const WindowServices* window = loadedWindow()) window->disableCancel();
}

// Unloading the window releases the engine; headless, where there is no window, the engine is
// released all the same.
void unloadWindow() {
    if (const WindowServices* window = loadedWindow())
        window->unload();
    else
        CabTerminate();
}

// A file told to be compressed is compressed whatever it holds; Cancel cannot stop it.
Run compressFile(const QString& path) {
    disableCancel();
    // Headless, an interrupt can then only end the run, at once.
    TakeInterruptAsCancel(nullptr);
    return {Operations().CabCompressFile(path, QString()), false};
}

// A cabinet goes by its name: into a folder when it ends in CAB, else back to its one file. Told to
// extract, a cabinet of several files goes into a folder whatever its name, and a file that is no
// cabinet goes the way of cabinets too, whose first check then says so.
Run unpack(const QString& path, std::int32_t count, Intent intent) {
    const CabOperations& ops = Operations();
    const bool intoFolder = endsInCab(path) || (intent == Intent::Extract && count > 1);
    if (intoFolder) return {ops.CabExtract(path, QString()), true};
    disableCancel();
    TakeInterruptAsCancel(nullptr);
    return {ops.CabExpand(path, QString()), false};
}

Run runOperation(const Request& request) {
    const CabOperations& ops = Operations();
    const auto [path, kind] = workingPath(request.path);
    if (kind == PathKind::Folder) {
        ShowMainForm();
        // Asked to extract a folder, the extraction's own check says that it is no cabinet.
        if (request.intent == Intent::Extract) return {ops.CabExtract(path, QString()), true};
        return {ops.CabCompressFolder(path, QString()), true};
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
    throw RaisedError(ErrAppMessage, QStringLiteral("You have made an invalid selection"));
}

// The cause as a line of text: names in it show as the echo line's do, no control character and
// no bidirectional control reaching the screen or the terminal as it is.
QString causeLine(const FailureCause& cause) {
    return cause ? DisplayText(FromLocalBytes(cause.description)) : QString();
}

void enterErrorMode(const WindowServices& window, const FailureCause& cause) {
    ErrorMode = true;
    window.enterErrorMode(errorCaption(), causeLine(cause));
    outcome = RunOutcome::OperationFailed;
}

// Headless, the cause follows the failure text on the next line of standard error.
void printCause(const FailureCause& cause) {
    if (!cause) return;
    std::fprintf(stderr, "%s\n", causeLine(cause).toLocal8Bit().constData());
    std::fflush(stderr);
}

void handleFailure(std::int32_t number, const QString& description) {
    const WindowServices* window = loadedWindow();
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
        MsgBoxCentered(0, description + QString(13, u' '), errorCaption(), kExclamationBox);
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

QString UnexpectedErrorText(std::int32_t number, const QString& description) {
    return QStringLiteral("Main '") + QString::number(number) + QStringLiteral("'   \r\n\r\n") + description +
           QStringLiteral("   \r\n");
}

void ShowMainForm() {
    // Headless: nothing to show.
    if (const WindowServices* window = loadedWindow()) window->show();
}

void Main() {
    outcome = RunOutcome::Done;
    g_failureCause = {};
    // The first failure anywhere below ends the sequence and reaches the one handler.
    try {
        InitControls();
        // Without a display nobody would see the window: no widget is made, and the engine's lines
        // go to standard error through the label that stands in for the window's.
        const WindowServices* window = IsHeadless() ? nullptr : Window();
        if (!window) takeInterruptsAsCancel();
        if (!CabInit(window ? window->load() : LabelRef::StandardError()))
            throw RaisedError(ErrAppMessage, QStringLiteral("Can't initialize cabinet module"));
        const Run run = runOperation(requestOf(GetCommandLineArgList()));
        // A cancel is not a failure, where the operation honours it.
        if (!run.result.ok && !(run.cancelHonoured && CabCancel)) {
            g_failureCause = run.result.cause;
            throw RaisedError(ErrAppFailed, QString());
        }
        unloadWindow();
    } catch (const RaisedError& e) {
        handleFailure(e.number(), e.description());
    } catch (const std::bad_alloc&) {
        handleFailure(kErrOutOfMemory, QStringLiteral("Out of memory"));
    } catch (const std::exception& e) {
        handleFailure(kErrInternal, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        handleFailure(kErrInternal, QStringLiteral("Internal error"));
    }
}

}  // namespace brixamo
