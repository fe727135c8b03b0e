// SPDX-License-Identifier: MIT
#pragma once
// A message box centred over its owner, or on the work area when it has none, and without Close in
// its system menu: a CBT hook installed just before the box catches its activation and adjusts it.

#include <cstdint>
#include <string>

#include "platform/system/Handles.h"

namespace brixamo {

// The hook last installed by MsgBoxCentered (0 when installing failed); the hook removes itself.
extern HHOOK HookHandle;

// Shows the box and returns its result unchanged: the button chosen, 0 when no box was shown.
std::int32_t MsgBoxCentered(HWND owner, const std::string& text, const std::string& caption,
                            std::uint32_t type);

std::int32_t MsgBoxHookProc(std::int32_t code, std::uintptr_t wParam, std::intptr_t lParam);

}  // namespace brixamo
