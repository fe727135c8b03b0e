// SPDX-License-Identifier: MIT
// Thread-local CBT hooks and the modal message box that calls them: the box itself is the desktop
// module's, headless its text goes to standard error.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <vector>

#include "platform/system/Desktop.h"
#include "platform/system/Text.h"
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

}  // namespace

// A hook may remove itself (or another) while it runs, so each is looked up again before it is
// called.
void CallCbtHooks(std::int32_t code, std::uintptr_t wParam, std::intptr_t lParam) {
    const std::uint32_t thread = GetCurrentThreadId();
    std::vector<HHOOK> installed;
    for (const auto& [handle, hook] : hooks())
        if (hook.thread == thread) installed.push_back(handle);
    for (const HHOOK handle : installed) {
        const auto it = hooks().find(handle);
        if (it != hooks().end()) it->second.proc(code, wParam, lParam);
    }
}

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
    if (!boxDouble() && IsHeadless()) {
        std::fprintf(stderr, "%s\n", DisplayLines(text ? text : "").c_str());
        return ButtonsOf(type).ids.front();
    }
    // The test double takes the toolkit's text, until it takes bytes too.
    if (boxDouble())
        return boxDouble()(owner, QString::fromUtf8(text ? text : ""),
                           QString::fromUtf8(caption ? caption : ""), type);
    const DesktopTable* desktop = Desktop();
    return desktop ? desktop->showMessageBox(owner, text ? text : "", caption ? caption : "", type) : 0;
}

}  // namespace brixamo
