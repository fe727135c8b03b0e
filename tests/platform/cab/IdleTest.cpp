// SPDX-License-Identifier: MIT
#include "platform/cab/common/Idle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace brixamo::cab {
namespace {

std::atomic<int> calls{0};
void count() {
    ++calls;
}

TEST(Idle, HandlerRunsAtMostOncePerInterval) {
    using namespace std::chrono;
    const IdleHandler previous = setIdleHandler(&count);
    std::this_thread::sleep_for(kIdleInterval + milliseconds(5));  // since this thread's last pass
    calls = 0;
    const auto start = steady_clock::now();
    idle();
    EXPECT_EQ(calls, 1) << "the first call after a quiet interval runs the handler";
    idle();
    EXPECT_EQ(calls, 1) << "a call straight after does not";
    while (steady_clock::now() - start < 4 * kIdleInterval) idle();
    const auto elapsed = steady_clock::now() - start;
    EXPECT_GE(calls, 2);
    EXPECT_LE(calls, 1 + elapsed / kIdleInterval);

    setIdleHandler(nullptr);
    std::this_thread::sleep_for(kIdleInterval + milliseconds(5));
    calls = 0;
    idle();
    EXPECT_EQ(calls, 0) << "without a handler nothing runs";
    setIdleHandler(previous);
}

}  // namespace
}  // namespace brixamo::cab
