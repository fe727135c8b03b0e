// SPDX-License-Identifier: MIT
#include "platform/system/LastError.h"

namespace brixamo {

namespace {

FailureCause& lastError() {
    thread_local FailureCause e;
    return e;
}

}  // namespace

std::uint32_t GetLastError() {
    return lastError().code;
}

std::string GetLastErrorDescription() {
    return lastError().code == 0 ? std::string() : lastError().description;
}

void SetLastError(std::uint32_t code, std::string description) {
    lastError() = {code, std::move(description)};
}

void SetLastError(const FailureCause& cause) {
    lastError() = cause;
}

void SetLastSystemError(int errnoValue, const std::string& what) {
    SetLastError(SystemFailure(errnoValue, what));
}

}  // namespace brixamo
