#include "app/Application.h"

#include <QApplication>
#include <QIcon>
#include <QStringList>
#include <cstdio>

#include "app/frmMain.h"
#include "app/modMain.h"
#include "platform/LocalBytes.h"
#include "platform/modApi.h"

// Outside any namespace, as the resource compiler's registration function is.
static void registerCompiledResources() {
    Q_INIT_RESOURCE(brixamo);
}

namespace brixamo {

void LoadResources() {
    static const bool loaded = (registerCompiledResources(), true);
    (void)loaded;
}

void TakeCommandLine(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << FromLocalBytes(argv[i]);
    // The system hands the arguments over already split; single spaces join them back.
    SetCommandLineArgs(args.join(u' '));
}

namespace {

// Without a display, standard error is the user's view of the run: the toolkit's own notes (a
// missing runtime folder, fonts) would read as part of it. Only its critical messages get through.
void keepToolkitNotesOffStandardError(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
}

}  // namespace

void ChooseDisplayPlatform() {
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (!x11 && !wayland) qInstallMessageHandler(keepToolkitNotesOffStandardError);
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return;
    // Platforms are tried in order; a display that cannot be opened moves on to the next one. The
    // session's own kind comes first, as the toolkit itself would choose: a Wayland session that also
    // runs an X server for older programs still gets a Wayland window.
    const bool waylandSession = qgetenv("XDG_SESSION_TYPE") == "wayland";
    if (wayland && (waylandSession || !x11))
        qputenv("QT_QPA_PLATFORM", "wayland;xcb;offscreen");
    else if (x11)
        qputenv("QT_QPA_PLATFORM", "xcb;wayland;offscreen");
    else
        qputenv("QT_QPA_PLATFORM", "offscreen");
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
