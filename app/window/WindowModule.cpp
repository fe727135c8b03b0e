// SPDX-License-Identifier: MIT
// The desktop module's entry: the application object with widgets, the application's icon and the
// progress window, handed to the program with the window services beneath them.
#include <QApplication>
#include <QIcon>
#include <QPushButton>
#include <QScreen>

#include "app/Window.h"
#include "app/modMain.h"
#include "app/window/WindowModule.h"
#include "app/window/frmMain.h"
#include "platform/desktop/Services.h"
#include "platform/system/modApi.h"
#include "util/modApiUtils.h"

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

QCoreApplication* makeApplication(int& argc, char** argv) {
    return new QApplication(argc, argv);
}

bool hasScreen() {
    return QGuiApplication::primaryScreen() != nullptr;
}

QString platformName() {
    return QGuiApplication::platformName();
}

void describe() {
    QGuiApplication::setDesktopFileName(QStringLiteral("brixamo"));
    LoadWindowIcon();
}

LabelRef load() {
    return LabelRef(LoadMainForm()->lblEcho);
}

bool loaded() {
    return frmMain() != nullptr;
}

void show() {
    FrmMain* form = frmMain();
    if (!form) return;
    CenterWindow(HandleOf(form), 0);
    form->setWindowTitle(QString::fromLatin1(kAppTitle));
    form->show();
}

void disableCancel() {
    if (FrmMain* form = frmMain()) form->cmdCancel->setEnabled(false);
}

void enterErrorMode(const QString& caption, const QString& cause) {
    FrmMain* form = frmMain();
    if (!form) return;
    form->cmdCancel->setText(QStringLiteral("Close"));
    form->cmdCancel->setEnabled(true);
    form->setWindowTitle(caption);
    form->showFailure(cause);
    FlashTitle(HandleOf(form));
}

void serveUntilClosed(QCoreApplication& app) {
    FrmMain* form = frmMain();
    if (!form) return;
    QObject::connect(form, &QObject::destroyed, &app, &QCoreApplication::quit);
    app.exec();
}

const WindowServices kWindow{
    .makeApplication = &makeApplication,
    .hasScreen = &hasScreen,
    .platformName = &platformName,
    .describe = &describe,
    .load = &load,
    .loaded = &loaded,
    .show = &show,
    .disableCancel = &disableCancel,
    .enterErrorMode = &enterErrorMode,
    .unload = &UnloadMainForm,
    .serveUntilClosed = &serveUntilClosed,
};

}  // namespace
}  // namespace brixamo

// The one symbol the program looks up; every other of the module's stays its own.
extern "C" __attribute__((visibility("default"))) const brixamo::DesktopModule* brixamo_desktop_module() {
    static const brixamo::DesktopModule module{BRIXAMO_VERSION, sizeof(brixamo::DesktopServices),
                                               sizeof(brixamo::WindowServices), &brixamo::desktop::Services(),
                                               &brixamo::kWindow};
    return &module;
}
