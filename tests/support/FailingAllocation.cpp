// SPDX-License-Identifier: MIT
#include "support/FailingAllocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace brixamo::test {

namespace {

constexpr int kNoRole = -1;
std::atomic<int> g_role{kNoRole};
std::atomic<std::int64_t> g_left{0};
std::atomic<bool> g_fired{false};

// Counts the allocation against the armed role; true when it is the one to fail.
bool failThisOne() {
    const int role = g_role.load(std::memory_order_relaxed);
    if (role == kNoRole || static_cast<int>(cab::currentThreadRole()) != role) return false;
    if (g_left.fetch_sub(1, std::memory_order_relaxed) != 1) return false;
    g_fired.store(true);
    return true;
}

void* allocate(std::size_t size) {
    if (failThisOne()) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* allocateNoThrow(std::size_t size) noexcept {
    if (failThisOne()) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

FailingAllocation::FailingAllocation(cab::ThreadRole role, std::uint64_t nth) {
    g_fired.store(false);
    g_left.store(static_cast<std::int64_t>(nth));
    g_role.store(static_cast<int>(role));
}

FailingAllocation::~FailingAllocation() {
    g_role.store(kNoRole);
}

bool FailingAllocation::fired() const {
    return g_fired.load();
}

}  // namespace brixamo::test

// The replaceable forms of allocation, all through malloc and free, so that the sanitizers see
// each pair match.
void* operator new(std::size_t size) {
    return brixamo::test::allocate(size);
}
void* operator new[](std::size_t size) {
    return brixamo::test::allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return brixamo::test::allocateNoThrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return brixamo::test::allocateNoThrow(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
