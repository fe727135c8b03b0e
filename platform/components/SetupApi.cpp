// SPDX-License-Identifier: MIT
#include "platform/components/SetupApi.h"

#include <new>

#include "platform/cab/common/FileIo.h"
#include "platform/components/CabinetWalk.h"
#include "platform/system/LastError.h"

namespace brixamo {

namespace {
bool g_reachable = true;
}  // namespace

std::int32_t SetupIterateCabinetA(const char* CabinetFile, std::uint32_t /*Reserved*/,
                                  PSP_FILE_CALLBACK_A MsgHandler, std::uintptr_t Context) {
    // The start-up probe passes neither: being called at all is the answer it wants.
    if (!CabinetFile || !MsgHandler) return 0;
    try {
        CabinetWalk walk(MsgHandler, Context);
        if (walk.run(CabinetFile)) {
            SetLastError(NO_ERROR);
            return 1;
        }
        FailureCause cause = DescribeFailure(walk.failure(), cab::leafOf(CabinetFile));
        // A callback that stopped the walk may have said why, as a callback does through SetLastError.
        if (walk.failure().problem == cab::Problem::Stopped && walk.callbackError() != NO_ERROR)
            cause = {walk.callbackError(), walk.callbackErrorText()};
        if (cause.code == NO_ERROR) cause = {ERROR_INVALID_DATA, kUnknownCause};
        SetLastError(cause.code, std::move(cause.description));
        return 0;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY, "out of memory");
        return 0;
    } catch (...) {
        // Nothing may cross back into the caller's code as an exception; a failed walk says it all.
        SetLastError(ERROR_INVALID_DATA, kUnknownCause);
        return 0;
    }
}

SetupIterateCabinetProc LoadSetupIterateCabinet() {
    return g_reachable ? &SetupIterateCabinetA : nullptr;
}

void SetSetupApiReachable(bool reachable) {
    g_reachable = reachable;
}

}  // namespace brixamo
