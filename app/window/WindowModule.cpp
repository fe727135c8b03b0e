// SPDX-License-Identifier: MIT
// The desktop module's entry: the application object with widgets, the application's icon and the
// progress window, handed to the program in one table with the window services beneath them.
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <cstdio>
#include <memory>

#include "app/modMain.h"
#include "app/window/WindowModule.h"
#include "app/window/frmMain.h"
#include "platform/desktop/Services.h"
#include "platform/system/Desktop.h"

// Outside any namespace, as the resource compiler's registration function is.
static void registerCompiledResources() {
    Q_INIT_RESOURCE(brixamo);
}

namespace brixamo {

void LoadResources() {
    static const bool loaded = (registerCompiledResources(), true);
    (void)loaded;
}

void LoadWindowIcon() {
    LoadResources();
    // Every size a panel, a switcher or a scaled screen asks for, so that none is scaled up.
    QIcon icon;
    for (const int size : kWindowIconSizes)
        icon.addFile(QStringLiteral(":/brixamo/icons/brixamo-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);
}

namespace {

std::unique_ptr<QApplication>& application() {
    static std::unique_ptr<QApplication> app;
    return app;
}

// Without a display, standard error is the user's view of the run: the toolkit's own notes (a
// missing runtime folder, fonts) would read as part of it. Only its critical messages get through.
void keepToolkitNotesOffStandardError(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
}

// While the platforms are tried, a display out of reach is reported as critical, and the run goes on
// headless all the same. A platform that cannot start at all ends in a fatal message: the run
// starts again headless, without a word.
void keepPlatformTrialsOffStandardError(QtMsgType type, const QMessageLogContext&, const QString&) {
    if (type == QtFatalMsg) Program().restartHeadless();
}

bool startApplication(int& argc, char** argv) {
    qInstallMessageHandler(keepPlatformTrialsOffStandardError);
    application() = std::make_unique<QApplication>(argc, argv);
    return QGuiApplication::primaryScreen() != nullptr;
}

bool platformIsHeadless() {
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

void describe(bool headless) {
    QCoreApplication::setApplicationName(QString::fromLatin1(kAppTitle));
    QCoreApplication::setApplicationVersion(QStringLiteral(BRIXAMO_VERSION));
    QCoreApplication::setOrganizationName(QString::fromLatin1(kAppTitle));
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->setProperty("ProductName", QString::fromLatin1(kAppTitle));
        app->setProperty("InternalName", QStringLiteral("BRIXAMO"));
    }
    // With a window, standard error is no longer the user's view: the toolkit's notes go back there.
    qInstallMessageHandler(headless ? keepToolkitNotesOffStandardError : nullptr);
    if (headless) return;  // no window: no icon to read, and no image plugin to load for it
    QGuiApplication::setDesktopFileName(QStringLiteral("brixamo"));
    LoadWindowIcon();
}

void serveUntilClosed() {
    FrmMain* form = frmMain();
    QCoreApplication* app = QCoreApplication::instance();
    if (!form || !app) return;
    QObject::connect(form, &QObject::destroyed, app, &QCoreApplication::quit);
    QCoreApplication::exec();
}

void finish() {
    if (QCoreApplication::instance()) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    application().reset();
}

HWND load() {
    return HandleOf(LoadMainForm()->lblEcho);
}

HWND form() {
    return HandleOf(frmMain());
}

void show(const char* caption) {
    FrmMain* form = frmMain();
    if (!form) return;
    form->setWindowTitle(QString::fromUtf8(caption));
    form->show();
}

void disableCancel() {
    if (FrmMain* form = frmMain()) form->cmdCancel->setEnabled(false);
}

void enterErrorMode(const char* caption, const char* cause) {
    FrmMain* form = frmMain();
    if (!form) return;
    form->cmdCancel->setText(QStringLiteral("Close"));
    form->cmdCancel->setEnabled(true);
    form->setWindowTitle(QString::fromUtf8(caption));
    form->showFailure(QString::fromUtf8(cause));
}

const DesktopTable kTable{
    .version = kDesktopTableVersion,
    .size = sizeof(DesktopTable),
    .build = BRIXAMO_VERSION,
    .takeHooks = &TakeProgramHooks,
    .startApplication = &startApplication,
    .platformIsHeadless = &platformIsHeadless,
    .describe = &describe,
    .processEvents = &desktop::ProcessEvents,
    .serveUntilClosed = &serveUntilClosed,
    .finish = &finish,
    .load = &load,
    .form = &form,
    .show = &show,
    .disableCancel = &disableCancel,
    .enterErrorMode = &enterErrorMode,
    .unload = &UnloadMainForm,
    .getWindowRect = &desktop::GetWindowRect,
    .systemParametersInfo = &desktop::SystemParametersInfoA,
    .moveWindow = &desktop::MoveWindow,
    .flashWindow = &desktop::FlashWindow,
    .getSystemMenu = &desktop::GetSystemMenu,
    .getMenuItemCount = &desktop::GetMenuItemCount,
    .getMenuItemID = &desktop::GetMenuItemID,
    .deleteMenu = &desktop::DeleteMenu,
    .drawMenuBar = &desktop::DrawMenuBar,
    .getDC = &desktop::GetDC,
    .getTextExtentPoint32 = &desktop::GetTextExtentPoint32A,
    .pathCompactPath = &desktop::PathCompactPathA,
    .getWindowLong = &desktop::GetWindowLongA,
    .getParent = &desktop::GetParent,
    .showMessageBox = &desktop::ShowMessageBox,
    .setLabelCaption = &desktop::SetLabelCaption,
    .showPendingCaption = &desktop::ShowPendingCaption,
    .wholeCaption = &desktop::WholeCaption,
    .labelExists = &desktop::LabelExists,
    .labelWidth = &desktop::LabelWidth,
    .labelDC = &desktop::LabelDC,
    .keepWindowAlive = &desktop::KeepWindowAlive,
};

}  // namespace
}  // namespace brixamo

// The one symbol the program looks up; every other of the module's stays its own.
extern "C" __attribute__((visibility("default"))) const brixamo::DesktopTable* brixamo_desktop_module() {
    return &brixamo::kTable;
}
