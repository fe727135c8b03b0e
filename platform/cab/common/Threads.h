// SPDX-License-Identifier: MIT
#pragma once
// The threads of reading and writing: how many CPUs the work may use, asked of the system once for
// both, and the one place threads are started and joined.

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace brixamo::cab {

// More CPUs than this are not used: each thread costs memory (a segment, a decoder's window) and
// the stages that run in order (reading the files, naming the files) are the limit long before.
inline constexpr unsigned kMaxCpus = 64;

// The CPUs this process may run on, from 1 to kMaxCpus; or the count forced, when one is.
unsigned cpuCount();
// Forces cpuCount() for the work that starts after it (tests: to run threads on a small input, or
// none); 0 goes back to the system's count. forcedCpuCount() is 0 when nothing is forced.
void forceCpuCount(unsigned count);
unsigned forcedCpuCount();

// What a thread does in reading or writing. A thread not started by a ThreadGroup is the Caller:
// the one that drives the work. Tests use it to make a chosen stage's allocations fail.
enum class ThreadRole : std::uint8_t {
    Caller,
    Decoder,       // extraction: a helper decoding folders ahead of the announcements
    FileWriter,    // extraction: a helper writing files, or pieces of them, behind their decoding
    PackReader,    // packing: reads the files added into segments
    Compressor,    // packing: encodes segments into blocks
    CabinetWriter  // packing: appends the blocks to the cabinet
};
ThreadRole currentThreadRole();

// The role of this thread while it lives: a helper that takes turns at several stages says which
// one it is at.
class ThreadRoleScope {
  public:
    explicit ThreadRoleScope(ThreadRole role);
    ~ThreadRoleScope();
    ThreadRoleScope(const ThreadRoleScope&) = delete;
    ThreadRoleScope& operator=(const ThreadRoleScope&) = delete;

  private:
    ThreadRole previous_;
};

// Threads that run a body each and are joined together: when the group is destroyed, or by join().
// A thread the system cannot give is left out, and the work goes on with those it has; each thread
// keeps the idle handler (the window) off itself, since the window belongs to the thread that
// drives the work.
class ThreadGroup {
  public:
    ThreadGroup() = default;
    ~ThreadGroup() { join(); }
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Starts a thread in role running body; false when the system has none to give.
    bool spawn(ThreadRole role, std::function<void()> body);
    void join();
    std::size_t size() const { return threads_.size(); }
    bool empty() const { return threads_.empty(); }

  private:
    std::vector<std::thread> threads_;
};

}  // namespace brixamo::cab
