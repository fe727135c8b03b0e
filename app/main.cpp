// SPDX-License-Identifier: MIT
// The program's entry: --help and --version answered at once, else the window when there is a
// display, then Main; the window stays only in error mode.
#include <malloc.h>

#include "app/Application.h"
#include "app/CommandInfo.h"
#include "app/modMain.h"
#include "platform/system/modApi.h"

namespace {

// Extraction decodes on every CPU into buffers that writer threads free: with an arena a thread
// and large buffers kept for reuse, each arena would keep its own peak, and the process several
// times what is in use at once. A few arenas, and large buffers handed back when freed, keep the
// peak to what the work holds.
constexpr int kMallocArenas = 4;
constexpr int kMallocMapThreshold = 128 << 10;

void BoundMallocRetention() {
    // NOLINTBEGIN(concurrency-mt-unsafe): called first in main, before any thread starts
    mallopt(M_ARENA_MAX, kMallocArenas);
    mallopt(M_MMAP_THRESHOLD, kMallocMapThreshold);
    // NOLINTEND(concurrency-mt-unsafe)
}

}  // namespace

int main(int argc, char** argv) {
    // Usage and version are answered on standard output before any toolkit starts: no window, no
    // display needed.
    if (const auto status = brixamo::AnswerInformationRequest(argc, argv, stdout)) return *status;
    BoundMallocRetention();
    // The command line Main reads, kept before the toolkit sees it: a path is never taken for one of
    // its options.
    brixamo::TakeCommandLineArgs(argc, argv);
    // The path is the program's only input: the toolkit gets no argument to read options from.
    int toolkitArgc = 1;
    // Without a display to try, no toolkit at all: no window system, font or image is loaded for a
    // run whose only output is its files and its lines on standard error.
    brixamo::StartDisplay(toolkitArgc, argv);
    brixamo::Main();
    return brixamo::FinishRun();
}
