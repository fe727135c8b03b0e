// SPDX-License-Identifier: MIT
#pragma once
// Allocation that fails on purpose: while an instance lives, the nth allocation (from 1) made by a
// thread of the chosen role throws std::bad_alloc, as an exhausted heap would. The test executable
// replaces the global operator new for it.

#include <cstdint>

#include "platform/cab/common/Threads.h"

namespace brixamo::test {

class FailingAllocation {
  public:
    FailingAllocation(cab::ThreadRole role, std::uint64_t nth);
    ~FailingAllocation();
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;

    // Whether the allocation was reached and made to fail.
    bool fired() const;
};

}  // namespace brixamo::test
