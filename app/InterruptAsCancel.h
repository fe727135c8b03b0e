// SPDX-License-Identifier: MIT
#pragma once
// Headless, the first interrupt (Ctrl+C) is the Cancel button; a second one ends the run, as every
// interrupt does when nothing can be cancelled.

namespace brixamo {

// The first SIGINT from now on is taken as a Cancel: onInterrupt runs inside the signal handler (so
// it may only do what a handler may, such as write to a pipe) and the run goes on; the next SIGINT
// ends the process, removing named temporaries. nullptr: every SIGINT ends the process.
void TakeInterruptAsCancel(void (*onInterrupt)());

}  // namespace brixamo
