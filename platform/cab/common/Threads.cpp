// SPDX-License-Identifier: MIT
#include "platform/cab/common/Threads.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <system_error>

#include "platform/cab/common/Idle.h"

namespace brixamo::cab {

namespace {

std::atomic<unsigned> g_forced{0};
thread_local ThreadRole t_role = ThreadRole::Caller;

unsigned systemCpuCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    return cpus > 0 ? static_cast<unsigned>(cpus) : std::thread::hardware_concurrency();
}

}  // namespace

unsigned cpuCount() {
    if (const unsigned forced = g_forced.load()) return forced;
    return std::clamp(systemCpuCount(), 1u, kMaxCpus);
}

void forceCpuCount(unsigned count) {
    g_forced.store(std::min(count, kMaxCpus));
}

unsigned forcedCpuCount() {
    return g_forced.load();
}

ThreadRole currentThreadRole() {
    return t_role;
}

ThreadRoleScope::ThreadRoleScope(ThreadRole role) : previous_(t_role) {
    t_role = role;
}

ThreadRoleScope::~ThreadRoleScope() {
    t_role = previous_;
}

bool ThreadGroup::spawn(ThreadRole role, std::function<void()> body) {
    try {
        threads_.emplace_back([role, body = std::move(body)] {
            t_role = role;
            keepIdleOffThisThread();
            body();
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void ThreadGroup::join() {
    for (std::thread& t : threads_) t.join();
    threads_.clear();
}

}  // namespace brixamo::cab
