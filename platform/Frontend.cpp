// The front-end's services: the command line, headless mode, the echo label and message pumping.
#include <QCoreApplication>
#include <QLabel>
#include <QStringList>
#include <cstdio>
#include <optional>

#include "platform/LocalBytes.h"
#include "platform/modApi.h"

namespace brixamo {
namespace {

std::optional<QString>& commandLineOverride() {
    static std::optional<QString> text;
    return text;
}

bool& headless() {
    static bool on = false;
    return on;
}

}  // namespace

QString GetCommandLineArgs() {
    if (commandLineOverride()) return *commandLineOverride();
    // The system hands the arguments over already split; joining them with single spaces gives back
    // the text a shell would have passed (one quoted path with spaces arrives as one argument).
    return QCoreApplication::arguments().mid(1).join(u' ');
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

void SetLabelCaption(QLabel* label, const QString& line, const QString& wholeLine) {
    if (label) label->setText(line);
    if (headless()) {
        std::fprintf(stderr, "%s\n", LocalBytes(DisplayText(wholeLine)).constData());
        std::fflush(stderr);
    }
}

void DoEvents() {
    // Posted events first (a click queued by the window system or a test), then whatever they
    // caused, until nothing is pending.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace brixamo
