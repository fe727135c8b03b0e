// SPDX-License-Identifier: MIT
#pragma once
// A seam for the one thread that drives a long read or write: the reader's and the writer's block
// loops call idle() between blocks, and whoever owns the user interface installs a handler that
// keeps the window alive. The handler runs on the thread that called idle(), at most once per
// kIdleInterval, so a loop may call idle() as often as it likes.

#include <chrono>

namespace brixamo::cab {

using IdleHandler = void (*)();

inline constexpr std::chrono::milliseconds kIdleInterval{50};

// Installs the handler (nullptr for none) for every thread; returns the one it replaces.
IdleHandler setIdleHandler(IdleHandler handler);
// Calls the handler when one is installed and kIdleInterval has passed since this thread last did.
void idle();
// Makes idle() do nothing on the calling thread: worker threads that decode or write run the same
// block loops, but the window belongs to the thread that drives the work.
void keepIdleOffThisThread();

}  // namespace brixamo::cab
