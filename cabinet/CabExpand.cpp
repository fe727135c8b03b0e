// SPDX-License-Identifier: MIT
// Expansion of a single-file cabinet back into the file it holds.
#include "cabinet/CabOperation.h"
#include "cabinet/CabState.h"
#include "cabinet/modApiCabinet.h"
#include "util/modApiUtils.h"

namespace brixamo {

using namespace cabstate;

namespace {

// The files the walk has announced: a cabinet that holds more than the probe found (a part of
// its set changed in between) stops at the second, so that an expansion never writes several.
std::int32_t g_filesAnnounced = 0;

std::string MoreThanOneCause(std::int32_t count) {
    return "it holds " + std::to_string(count) +
           " files; a cabinet whose name ends in CAB is extracted into a folder";
}

}  // namespace

CabResult CabExpand(const std::string& cabinetPath, const std::string& destination) {
    CabProbe probe = CabProbeFiles(cabinetPath);
    const std::int32_t count = probe.count;
    if (count > 1)
        return cabop::Fail(cabop::kMoreThanOne, cabop::Cause(ERROR_NOT_SUPPORTED, MoreThanOneCause(count)));
    if (count != 1) return cabop::Fail(cabop::kNotACabinet, std::move(probe.cause));

    // A destination ending in "/" is a folder that receives the stored name; any other is the file.
    CabTarget = destination.empty() ? cabop::CabinetFolder(cabinetPath) : destination;
    CabEchoPrefix = PathFileName(cabinetPath) + cabop::kOutOfCabinet;
    const auto targetBytes = static_cast<std::uintptr_t>(CabTarget.size());
    g_filesAnnounced = 0;
    CabinetWalkResult walk = cabop::IterateCabinet(cabinetPath, &CabExpandCallback, targetBytes);
    if (walk.result != 0) return true;
    if (g_filesAnnounced > 1) {
        return cabop::Fail(cabop::kMoreThanOne,
                           cabop::Cause(ERROR_NOT_SUPPORTED, MoreThanOneCause(g_filesAnnounced)));
    }
    return cabop::Fail(cabop::kExpandFailed, std::move(walk.cause));
}

std::uint32_t CabExpandCallback(std::uintptr_t Context, std::uint32_t Notification, std::uintptr_t Param1,
                                std::uintptr_t) {
    if (Notification != SPFILENOTIFY_FILEINCABINET) return NO_ERROR;

    if (++g_filesAnnounced > 1) return FILEOP_ABORT;
    auto& info = *reinterpret_cast<FILE_IN_CABINET_INFO_A*>(Param1);
    const char* name = !CabTarget.empty() && CabTarget.back() == '/' ? info.NameInCabinet : "";
    if (!cabop::WriteTargetName(info, CabTarget, Context, name)) return FILEOP_ABORT;
    const std::string target(info.FullTargetName);
    // A cabinet that holds a file of its own name would be replaced by it while it is read.
    if (cabop::IsCabinetBeingRead(target)) return FILEOP_ABORT;
    if (CabEchoOn) CabEcho(target, CabEchoPrefix);
    return FILEOP_DOIT;
}

}  // namespace brixamo
