// SPDX-License-Identifier: MIT
// The probe: a walk that counts each file and extracts none. A count of 0 means "not a cabinet".
#include "cabinet/CabOperation.h"
#include "cabinet/CabState.h"
#include "cabinet/modApiCabinet.h"

namespace brixamo {

using namespace cabstate;

namespace {
constexpr std::uint32_t kDeclineNextCabinet = 1223;  // the system's "operation cancelled" error
}  // namespace

std::int32_t CabFileCount(const QString& path) {
    CabFileTotal = 0;
    // A failed walk only means that fewer files, or none, were counted.
    cabop::IterateCabinet(path, &CabCountCallback, 0);
    return CabFileTotal;
}

std::uint32_t CabCountCallback(std::uintptr_t, std::uint32_t Notification, std::uintptr_t, std::uintptr_t) {
    // The count is of the files that begin in the cabinet given: the walk stops before the next
    // part of a set, whose own files would make a set's first part look like several.
    if (Notification == SPFILENOTIFY_NEEDNEWCABINET) return kDeclineNextCabinet;
    if (Notification != SPFILENOTIFY_FILEINCABINET) return NO_ERROR;
    ++CabFileTotal;
    return FILEOP_SKIP;
}

}  // namespace brixamo
