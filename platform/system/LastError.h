// SPDX-License-Identifier: MIT
#pragma once
// The thread's last error, as the system services keep it for GetLastError: a number and a short
// description. The emulated services (the iteration service, the compressor object, folder
// creation) set it when a call fails and clear it when one succeeds, for callers written against
// them; the program's own operations carry their cause by value (FailureCause.h) instead.

#include <cstdint>
#include <string>

#include "platform/system/FailureCause.h"

namespace brixamo {

std::uint32_t GetLastError();
// The description that goes with GetLastError(), empty when it is 0. UTF-8.
std::string GetLastErrorDescription();
void SetLastError(std::uint32_t code, std::string description = {});
void SetLastError(const FailureCause& cause);
// The number for errno, and what (the action and its object) followed by the system's words.
void SetLastSystemError(int errnoValue, const std::string& what);

}  // namespace brixamo
