// SPDX-License-Identifier: MIT
#include "app/Application.h"

#include <QApplication>
#include <QIcon>
#include <cstdio>

#include "app/frmMain.h"
#include "app/modMain.h"
#include "platform/system/modApi.h"

// Outside any namespace, as the resource compiler's registration function is.
static void registerCompiledResources() {
    Q_INIT_RESOURCE(brixamo);
}

namespace brixamo {

void LoadResources() {
    static const bool loaded = (registerCompiledResources(), true);
    (void)loaded;
}

namespace {

// Without a display, standard error is the user's view of the run: the toolkit's own notes (a
// missing runtime folder, fonts) would read as part of it. Only its critical messages get through.
void keepToolkitNotesOffStandardError(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
}

// While the platforms are tried, a display out of reach is reported as critical, and the run goes on
// headless all the same: only a start that cannot go on at all is worth a line.
void keepPlatformTrialsOffStandardError(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
}

// A Wayland display named relative to a runtime folder that is not set cannot be reached, and the
// attempt would write to standard error below the toolkit.
bool waylandReachable() {
    const QByteArray display = qgetenv("WAYLAND_DISPLAY");
    if (display.isEmpty()) return false;
    return display.startsWith('/') || !qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR");
}

}  // namespace

void ChooseDisplayPlatform() {
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = waylandReachable();
    // Until a display is open: a display named but out of reach also ends on the offscreen platform.
    qInstallMessageHandler(keepPlatformTrialsOffStandardError);
    // The user's own choice comes first, and headless after it: a platform that cannot start, or a
    // display out of reach, then runs the work without a window instead of ending the program. An
    // empty choice is none.
    const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    if (!chosen.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", chosen + ";offscreen");
        return;
    }
    // Platforms are tried in order; a display that cannot be opened moves on to the next one. The
    // session's own kind comes first, as the toolkit itself would choose: a Wayland session that also
    // runs an X server for older programs still gets a Wayland window. Only a display that is named
    // is tried: a platform without one would complain of it on standard error by itself.
    const bool waylandFirst = wayland && (qgetenv("XDG_SESSION_TYPE") == "wayland" || !x11);
    QByteArray platforms;
    if (waylandFirst) platforms += "wayland;";
    if (x11) platforms += "xcb;";
    if (wayland && !waylandFirst) platforms += "wayland;";
    qputenv("QT_QPA_PLATFORM", platforms + "offscreen");
}

void DescribeApplication(QApplication& app) {
    QCoreApplication::setApplicationName(QString::fromLatin1(kAppTitle));
    QCoreApplication::setApplicationVersion(QStringLiteral(BRIXAMO_VERSION));
    QCoreApplication::setOrganizationName(QString::fromLatin1(kAppTitle));
    app.setProperty("ProductName", QString::fromLatin1(kAppTitle));
    app.setProperty("InternalName", QStringLiteral("BRIXAMO"));
    QGuiApplication::setDesktopFileName(QStringLiteral("brixamo"));
    LoadResources();
    QIcon icon;
    icon.addFile(QStringLiteral(":/brixamo/icons/brixamo-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/brixamo/icons/brixamo-32.png"), QSize(32, 32));
    QApplication::setWindowIcon(icon);
    const QString platform = QGuiApplication::platformName();
    SetHeadless(platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"));
    // With a window, standard error is no longer the user's view: the toolkit's notes go back there.
    qInstallMessageHandler(IsHeadless() ? keepToolkitNotesOffStandardError : nullptr);
}

int FinishRun(QApplication& app) {
    if (ErrorMode && frmMain()) {
        if (IsHeadless()) {
            // Nobody can click "Close": the failure text has gone to standard error already.
            UnloadMainForm();
        } else {
            QObject::connect(frmMain(), &QObject::destroyed, &app, &QCoreApplication::quit);
            app.exec();
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return static_cast<int>(LastRunOutcome());
}

}  // namespace brixamo
