// SPDX-License-Identifier: MIT
// Thread-local CBT hooks and the modal message box that calls them.
#include <sys/syscall.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>
#include <map>

#include "platform/system/LocalBytes.h"
#include "platform/system/modApi.h"

namespace brixamo {
namespace {

struct Hook {
    HOOKPROC proc;
    std::uint32_t thread;
};

// Ordered by handle, so hooks run in the order they were installed.
std::map<HHOOK, Hook>& hooks() {
    static std::map<HHOOK, Hook> table;
    return table;
}

HHOOK& nextHook() {
    static HHOOK next = 0x00C00000;
    return next;
}

bool& failNextInstall() {
    static bool fail = false;
    return fail;
}

MessageBoxDouble& boxDouble() {
    static MessageBoxDouble box;
    return box;
}

// Runs the calling thread's CBT hooks for one notification. A hook may remove itself (or another)
// while it runs, so each is looked up again before it is called.
void callCbtHooks(std::int32_t code, std::uintptr_t wParam, std::intptr_t lParam) {
    const std::uint32_t thread = GetCurrentThreadId();
    std::vector<HHOOK> installed;
    for (const auto& [handle, hook] : hooks())
        if (hook.thread == thread) installed.push_back(handle);
    for (const HHOOK handle : installed) {
        const auto it = hooks().find(handle);
        if (it != hooks().end()) it->second.proc(code, wParam, lParam);
    }
}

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
        callCbtHooks(HCBT_ACTIVATE, HandleOf(this), 0);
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

struct Choice {
    QMessageBox::StandardButton button;
    std::int32_t id;
};

// The buttons of a type, the first being the default, and the one that Esc chooses.
std::vector<Choice> choicesOf(std::uint32_t type, std::int32_t& escape) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            escape = IDCANCEL;
            return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
        case MB_YESNO:
            escape = IDNO;
            return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
        default:
            escape = IDOK;
            return {{QMessageBox::Ok, IDOK}};
    }
}

std::int32_t showBox(HWND owner, const QString& text, const QString& caption, std::uint32_t type) {
    HookedBox box(iconOf(type), caption, text, QMessageBox::NoButton, WidgetOf(owner));
    box.setTextFormat(Qt::PlainText);
    std::int32_t escape = IDOK;
    const std::vector<Choice> choices = choicesOf(type, escape);
    std::map<QAbstractButton*, std::int32_t> ids;
    for (const Choice& choice : choices) {
        QAbstractButton* button = box.addButton(choice.button);
        ids[button] = choice.id;
        if (choice.id == escape) box.setEscapeButton(button);
    }
    box.setDefaultButton(choices.front().button);
    callCbtHooks(HCBT_CREATEWND, HandleOf(&box), 0);
    box.exec();
    const auto chosen = ids.find(box.clickedButton());
    return chosen == ids.end() ? escape : chosen->second;
}

}  // namespace

std::uint32_t GetCurrentThreadId() {
    return static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

HHOOK SetWindowsHookExA(std::int32_t kind, HOOKPROC proc, HINSTANCE, std::uint32_t threadId) {
    if (failNextInstall()) {
        failNextInstall() = false;
        return 0;
    }
    // Hooks are called from inside this thread's own calls; another thread's cannot be reached.
    if (kind != WH_CBT || !proc || threadId != GetCurrentThreadId()) return 0;
    const HHOOK handle = nextHook()++;
    hooks()[handle] = Hook{proc, threadId};
    return handle;
}

std::int32_t UnhookWindowsHookEx(HHOOK hook) {
    return hooks().erase(hook) == 1;
}

void FailNextHookInstall() {
    failNextInstall() = true;
}

void SetMessageBoxDouble(MessageBoxDouble box) {
    boxDouble() = std::move(box);
}

std::int32_t MessageBoxA(HWND owner, const char* text, const char* caption, std::uint32_t type) {
    const QString message = FromLocalBytes(text);
    const QString title = FromLocalBytes(caption);
    if (boxDouble()) return boxDouble()(owner, message, title, type);
    if (IsHeadless()) {
        std::fprintf(stderr, "%s\n", LocalBytes(DisplayLines(message)).constData());
        std::int32_t escape = IDOK;
        return choicesOf(type, escape).front().id;
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
    return showBox(owner, message, title, type);
}

}  // namespace brixamo
