// SPDX-License-Identifier: MIT
#include "platform/cab/common/Idle.h"

#include <atomic>

namespace brixamo::cab {
namespace {

std::atomic<IdleHandler> handler_{nullptr};
thread_local bool offHere_ = false;

}  // namespace

IdleHandler setIdleHandler(IdleHandler handler) {
    return handler_.exchange(handler);
}

void idle() {
    const IdleHandler handler = handler_.load(std::memory_order_relaxed);
    if (!handler || offHere_) return;
    thread_local std::chrono::steady_clock::time_point last{};
    const auto now = std::chrono::steady_clock::now();
    if (now - last < kIdleInterval) return;
    last = now;
    handler();
}

void keepIdleOffThisThread() {
    offHere_ = true;
}

}  // namespace brixamo::cab
