// SPDX-License-Identifier: MIT
#include "app/window/frmMain.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWindow>
#include <algorithm>

#include "app/window/EchoLabel.h"
#include "platform/desktop/Services.h"
#include "platform/desktop/X11Frame.h"

namespace brixamo {
namespace {

QPointer<FrmMain>& loaded() {
    static QPointer<FrmMain> form;
    return form;
}

// The design's layout in pixels (15 twips to a pixel): client area, then each control.
constexpr QSize kClientSize(412, 91);
constexpr QRect kFrame(16, 8, 380, 38);
constexpr QRect kEcho(8, 15, 361, 16);  // inside the frame
constexpr QRect kButton(152, 56, 105, 25);

// The design's layout at 96 dpi and the default font; a larger font (a high text DPI, a user's larger
// text) grows the echo line to the font's line height and the button to what its captions need, and
// the frame and the window with them, so no glyph is clipped. The label keeps its width, which the
// engine shortens each path to.
void sizeForFont(QDialog* window, QGroupBox* frame, QLabel* echo, QPushButton* button) {
    const int echoHeight = std::max(kEcho.height(), QFontMetrics(echo->font()).height());
    const int grow = echoHeight - kEcho.height();
    QSize buttonSize = kButton.size();
    const QString caption = button->text();
    for (const QString& text : {caption, QStringLiteral("Close")}) {
        button->setText(text);
        buttonSize = buttonSize.expandedTo(button->sizeHint());
    }
    button->setText(caption);
    const int buttonGrow = buttonSize.height() - kButton.height();
    window->setFixedSize(std::max(kClientSize.width(), buttonSize.width() + 2 * kFrame.x()),
                         kClientSize.height() + grow + buttonGrow);
    frame->setGeometry(kFrame.adjusted(0, 0, 0, grow));
    echo->setGeometry(QRect(kEcho.topLeft(), QSize(kEcho.width(), echoHeight)));
    const int buttonLeft = kButton.x() - (buttonSize.width() - kButton.width()) / 2;
    button->setGeometry(QRect(QPoint(buttonLeft, kButton.y() + grow), buttonSize));
}

}  // namespace

FrmMain::FrmMain()
    : QDialog(nullptr,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint),
      fraMain(new QGroupBox(this)),
      lblEcho(new EchoLabel(fraMain)),
      cmdCancel(new QPushButton(QStringLiteral("Cancel"), this)) {
    setObjectName(QStringLiteral("frmMain"));
    fraMain->setObjectName(QStringLiteral("fraMain"));
    lblEcho->setObjectName(QStringLiteral("lblEcho"));
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    // No icon of its own: the taskbar takes the application's from its desktop entry.

    sizeForFont(this, fraMain, lblEcho, cmdCancel);

    // Echoed names come from cabinets and file systems: shown as they are, never as markup.
    lblEcho->setTextFormat(Qt::PlainText);
    lblEcho->setWordWrap(false);
    fraMain->setFocusPolicy(Qt::NoFocus);
    lblEcho->setFocusPolicy(Qt::NoFocus);
    cmdCancel->setDefault(true);  // Enter
    cmdCancel->setFocus();

    connect(cmdCancel, &QPushButton::clicked, this, &FrmMain::cmdCancel_Click);
    // While the window is there, a long file keeps it repainting and answering Cancel.
    if (!Program().headless()) Program().keepWindowAliveDuringWork(true);
}

FrmMain::~FrmMain() {
    Program().keepWindowAliveDuringWork(false);
    Program().stopTakingInterrupts();
}

void FrmMain::showFailure(const QString& cause) {
    // The line stays shortened; the whole text, and why it failed, are a hover or a copy away.
    ShowPendingCaption(lblEcho);
    QString details = WholeCaption(lblEcho);
    if (!cause.isEmpty()) details += u'\n' + cause;
    lblEcho->setToolTip(details);
    lblEcho->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Selecting takes a click; the keyboard's Enter and Esc still reach the one button.
    lblEcho->setFocusPolicy(Qt::ClickFocus);
}

void FrmMain::cmdCancel_Click() {
    if (Program().inErrorMode()) {
        UnloadMainForm();
        return;
    }
    // Runs inside the echo line's event processing, in the middle of an operation: only the flag.
    Program().cancel();
}

void FrmMain::Form_Unload(bool& cancel) {
    Program().terminate();
    cancel = false;
}

void FrmMain::unload() {
    unloading_ = true;
    close();
}

void FrmMain::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Sent before the window is mapped. The work starts as soon as it is shown and may keep the
    // toolkit from painting for a while (listing a large tree): the window's own picture, made now,
    // is what shows until then.
    QWindow* native = windowHandle();
    if (native && x11::onX11(native)) x11::setBackgroundPicture(native, grab().toImage());
}

void FrmMain::closeEvent(QCloseEvent* event) {
    // A close from the window manager (Alt+F4) while an operation runs would release the engine
    // under it: refused. In error mode it closes the window as the button does.
    if (!unloading_ && !Program().inErrorMode()) {
        event->ignore();
        return;
    }
    unloading_ = true;
    bool cancel = false;
    Form_Unload(cancel);
    if (cancel) {
        unloading_ = false;
        event->ignore();
        return;
    }
    event->accept();
    if (loaded() == this) {
        loaded() = nullptr;
        deleteLater();
    }
}

void FrmMain::reject() {
    // Esc acts as a click on the cancel button, and only while it is enabled.
    if (cmdCancel->isEnabled()) cmdCancel->click();
}

FrmMain* frmMain() {
    return loaded().data();
}

FrmMain* LoadMainForm() {
    if (!loaded()) loaded() = new FrmMain;
    return loaded().data();
}

void UnloadMainForm() {
    FrmMain* form = loaded().data();
    if (!form) return;
    form->unload();
}

}  // namespace brixamo
