// SPDX-License-Identifier: MIT
// The hooks the program lends the desktop module.
#include "platform/desktop/Services.h"

#include <cstdlib>

namespace brixamo {
namespace {

// Before the program hands its hooks over (a test that makes widgets alone), the window answers as
// it would with no engine behind it.
void noCancel() {}
void noTerminate() {}
bool notInErrorMode() {
    return false;
}
bool notHeadless() {
    return false;
}
void noKeepAlive(bool) {}
void noInterrupts() {}
void noCbtHooks(std::int32_t, std::uintptr_t, std::intptr_t) {}
[[noreturn]] void noRestart() {
    std::abort();
}

ProgramHooks& lent() {
    static ProgramHooks table{
        kDesktopTableVersion, sizeof(ProgramHooks), &noCancel,     &noTerminate, &notInErrorMode,
        &notHeadless,         &noKeepAlive,         &noInterrupts, &noCbtHooks,  &noRestart};
    return table;
}

}  // namespace

const ProgramHooks& Program() {
    return lent();
}

bool TakeProgramHooks(const ProgramHooks& hooks) {
    if (hooks.version != kDesktopTableVersion || hooks.size != sizeof(ProgramHooks)) return false;
    lent() = hooks;
    return true;
}

}  // namespace brixamo
