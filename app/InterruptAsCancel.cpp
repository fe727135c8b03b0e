// SPDX-License-Identifier: MIT
#include "app/InterruptAsCancel.h"

#include <atomic>

#include "platform/cab/common/Temporaries.h"

namespace brixamo {

namespace {

std::atomic<void (*)()> armed{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free, "the signal handler takes the pointer");

// Runs inside the signal handler: takes the interrupt once, then leaves the next to end the run.
bool takeFirstInterrupt() {
    void (*cancel)() = armed.exchange(nullptr);
    if (!cancel) return false;
    cancel();
    return true;
}

}  // namespace

void TakeInterruptAsCancel(void (*onInterrupt)()) {
    armed.store(onInterrupt);
    cab::setInterruptHook(&takeFirstInterrupt);
}

}  // namespace brixamo
