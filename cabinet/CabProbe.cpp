// SPDX-License-Identifier: MIT
// The probe: a walk that counts each file and extracts none. A count of 0 means "not a cabinet".
#include "cabinet/CabOperation.h"
#include "cabinet/CabState.h"
#include "cabinet/modApiCabinet.h"

namespace brixamo {

using namespace cabstate;

std::int32_t CabFileCount(const std::string& path) {
    return CabProbeFiles(path).count;
}

CabProbe CabProbeFiles(const std::string& path) {
    CabFileTotal = 0;
    // A failed walk only means that fewer files, or none, were counted; its cause says why.
    CabinetWalkResult walk = cabop::IterateCabinet(path, &CabCountCallback, 0, cabop::Targets::None);
    return {CabFileTotal, std::move(walk.cause)};
}

std::uint32_t CabCountCallback(std::uintptr_t, std::uint32_t Notification, std::uintptr_t, std::uintptr_t) {
    // The walk follows a set into its next parts, as extraction and expansion do, so that the
    // count is of the files they would announce.
    if (Notification != SPFILENOTIFY_FILEINCABINET) return NO_ERROR;
    ++CabFileTotal;
    return FILEOP_SKIP;
}

}  // namespace brixamo
