// SPDX-License-Identifier: MIT
#include "platform/components/SetupApi.h"

#include <cstring>
#include <new>

#include "platform/cab/common/Paths.h"
#include "platform/cab/read/CabinetWalk.h"
#include "platform/components/FailureText.h"
#include "platform/system/LastError.h"

namespace brixamo {

namespace {
bool g_reachable = true;

// The target the callback wrote for the file called name, split once: a destination, "/" and the
// name in the cabinet, as an extraction's callback writes it, is that destination and the name
// below it; any other path lies in its own folder, which is then the destination.
cab::Target TargetOf(std::string full, const std::string& name) {
    const std::size_t slash = cab::rootBefore(full, name);
    // "/" alone is no destination of ours.
    if (slash == std::string::npos || slash == 0) return cab::Target::inItsFolder(std::move(full));
    return {std::move(full), slash + 1};
}
}  // namespace

SetupCallbackListener::SetupCallbackListener(PSP_FILE_CALLBACK_A callback, std::uintptr_t context)
    : callback_(callback), context_(context) {}

std::uint32_t SetupCallbackListener::notify(std::uint32_t notification, const void* param1,
                                            std::uintptr_t param2) {
    return callback_(context_, notification, reinterpret_cast<std::uintptr_t>(param1), param2);
}

bool SetupCallbackListener::cabinetOpened(const cab::CabinetInfo& cabinet) {
    const CABINET_INFO_A info = infoOf(cabinet);
    return notify(SPFILENOTIFY_CABINETINFO, &info, 0) == NO_ERROR;
}

cab::FileDecision SetupCallbackListener::fileInCabinet(const cab::FileInCabinet& file) {
    FILE_IN_CABINET_INFO_A info{};
    info.NameInCabinet = file.name.c_str();
    info.FileSize = file.size;
    info.DosDate = file.date;
    info.DosTime = file.time;
    info.DosAttribs = file.attribs;
    SetLastError(NO_ERROR);
    const std::uint32_t answer =
        notify(SPFILENOTIFY_FILEINCABINET, &info, reinterpret_cast<std::uintptr_t>(file.cabinetPath.c_str()));
    if (answer == FILEOP_SKIP) return cab::FileDecision::skip();
    if (answer != FILEOP_DOIT) {
        // The callback may have said why, as a callback does through SetLastError.
        callbackError_ = GetLastError();
        callbackErrorText_ = GetLastErrorDescription();
        return cab::FileDecision::stop();
    }
    // The field's zero-terminated text; none, or one that fills the field, names no target.
    const std::size_t len = ::strnlen(info.FullTargetName, MAX_PATH);
    if (len == MAX_PATH) return cab::FileDecision::write({});
    return cab::FileDecision::write(TargetOf(std::string(info.FullTargetName, len), file.name));
}

cab::NextCabinet SetupCallbackListener::needNextCabinet(const cab::CabinetInfo& next) {
    const CABINET_INFO_A info = infoOf(next);
    char newPath[MAX_PATH] = {};
    if (notify(SPFILENOTIFY_NEEDNEWCABINET, &info, reinterpret_cast<std::uintptr_t>(newPath)) != NO_ERROR)
        return {cab::NextCabinet::Kind::Stop, {}};
    const std::size_t given = ::strnlen(newPath, MAX_PATH);
    if (given == MAX_PATH) return {cab::NextCabinet::Kind::Missing, {}};
    return {cab::NextCabinet::Kind::Look, std::string(newPath, given)};
}

bool SetupCallbackListener::fileExtracted(const std::string& target, const std::string& name) {
    const FILEPATHS_A paths{target.c_str(), name.c_str(), 0, 0};
    return notify(SPFILENOTIFY_FILEEXTRACTED, &paths, 0) == NO_ERROR;
}

CABINET_INFO_A SetupCallbackListener::infoOf(const cab::CabinetInfo& c) {
    return {c.folder.c_str(), c.file.c_str(), c.disk.c_str(), c.setId, c.number};
}

CabinetWalkResult WalkCabinet(const char* CabinetFile, PSP_FILE_CALLBACK_A MsgHandler,
                              std::uintptr_t Context) {
    // The start-up probe passes neither: being called at all is the answer it wants.
    if (!CabinetFile || !MsgHandler) return {};
    try {
        SetupCallbackListener listener(MsgHandler, Context);
        cab::CabinetWalk walk(listener);
        if (walk.run(CabinetFile)) return {1, {}};
        FailureCause cause = DescribeFailure(walk.failure(), cab::leafOf(CabinetFile));
        if (walk.failure().problem == cab::Problem::Stopped && listener.callbackError() != NO_ERROR)
            cause = {listener.callbackError(), listener.callbackErrorText()};
        if (cause.code == NO_ERROR) cause = {ERROR_INVALID_DATA, kUnknownCause};
        return {0, std::move(cause)};
    } catch (const std::bad_alloc&) {
        return {0, DescribeFailure(cab::outOfMemory())};
    } catch (const std::exception& e) {
        // Nothing may cross back into the caller's code as an exception; a failed walk says it all.
        return {0, DescribeFailure(cab::unexpected(e.what()))};
    } catch (...) {
        return {0, DescribeFailure(cab::unexpected({}))};
    }
}

std::int32_t SetupIterateCabinetA(const char* CabinetFile, std::uint32_t /*Reserved*/,
                                  PSP_FILE_CALLBACK_A MsgHandler, std::uintptr_t Context) {
    if (!CabinetFile || !MsgHandler) return 0;
    CabinetWalkResult walk = WalkCabinet(CabinetFile, MsgHandler, Context);
    SetLastError(walk.cause);
    return walk.result;
}

CabinetWalkProc LoadCabinetWalk() {
    return g_reachable ? &WalkCabinet : nullptr;
}

SetupIterateCabinetProc LoadSetupIterateCabinet() {
    return g_reachable ? &SetupIterateCabinetA : nullptr;
}

void SetSetupApiReachable(bool reachable) {
    g_reachable = reachable;
}

}  // namespace brixamo
