// SPDX-License-Identifier: MIT
// The centred message box and its one-shot hook.
#include "util/modApiMessageBox.h"

#include "platform/system/modApi.h"
#include "util/modApiUtils.h"

namespace brixamo {

HHOOK HookHandle = 0;

std::int32_t MsgBoxCentered(HWND owner, const std::string& text, const std::string& caption,
                            std::uint32_t type) {
    const auto instance = static_cast<HINSTANCE>(GetWindowLongA(owner, GWL_HINSTANCE));
    const std::uint32_t thread = GetCurrentThreadId();
    // Not checked: without the hook the box simply appears where the system puts it.
    HookHandle = SetWindowsHookExA(WH_CBT, &MsgBoxHookProc, instance, thread);
    return MessageBoxA(owner, text.c_str(), caption.c_str(), type);
}

std::int32_t MsgBoxHookProc(std::int32_t code, std::uintptr_t wParam, std::intptr_t) {
    // Every notification before the box's activation (its creation among them) passes untouched.
    if (code != HCBT_ACTIVATE) return 0;
    const auto box = static_cast<HWND>(wParam);
    EnableCloseMenu(box, false);
    CenterWindow(box, GetParent(box));
    UnhookWindowsHookEx(HookHandle);
    return 0;
}

}  // namespace brixamo
