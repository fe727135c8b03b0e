// SPDX-License-Identifier: MIT
// The modal message box, whose making and activation the thread's CBT hooks see.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <map>

#include "platform/desktop/Services.h"
#include "platform/system/Desktop.h"
#include "platform/system/modApi.h"

namespace brixamo {
namespace {

// A box whose activation the hooks see once, after its size is final and before it reaches the
// screen: Qt lays a message box out only as it is shown.
class HookedBox : public QMessageBox {
  public:
    using QMessageBox::QMessageBox;

  protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        if (activated_) return;
        activated_ = true;
        Program().callCbtHooks(HCBT_ACTIVATE, HandleOf(this), 0);
    }

  private:
    bool activated_ = false;
};

QMessageBox::Icon iconOf(std::uint32_t type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONERROR:
            return QMessageBox::Critical;
        case MB_ICONQUESTION:
            return QMessageBox::Question;
        case MB_ICONEXCLAMATION:
            return QMessageBox::Warning;
        case MB_ICONINFORMATION:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

QMessageBox::StandardButton buttonOf(std::int32_t id) {
    switch (id) {
        case IDCANCEL:
            return QMessageBox::Cancel;
        case IDYES:
            return QMessageBox::Yes;
        case IDNO:
            return QMessageBox::No;
        default:
            return QMessageBox::Ok;
    }
}

}  // namespace

namespace desktop {

std::int32_t ShowMessageBox(HWND owner, const char* utf8Text, const char* utf8Caption, std::uint32_t type) {
    const QString text = QString::fromUtf8(utf8Text);
    const QString caption = QString::fromUtf8(utf8Caption);
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
    HookedBox box(iconOf(type), caption, text, QMessageBox::NoButton, WidgetOf(owner));
    box.setTextFormat(Qt::PlainText);
    const BoxButtons buttons = ButtonsOf(type);
    std::map<QAbstractButton*, std::int32_t> ids;
    for (const std::int32_t id : buttons.ids) {
        QAbstractButton* button = box.addButton(buttonOf(id));
        ids[button] = id;
        if (id == buttons.escape) box.setEscapeButton(button);
    }
    box.setDefaultButton(buttonOf(buttons.ids.front()));
    Program().callCbtHooks(HCBT_CREATEWND, HandleOf(&box), 0);
    box.exec();
    const auto chosen = ids.find(box.clickedButton());
    return chosen == ids.end() ? buttons.escape : chosen->second;
}

}  // namespace desktop
}  // namespace brixamo
