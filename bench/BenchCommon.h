// SPDX-License-Identifier: MIT
#pragma once
// What the benchmarks share: whole files in and out, timing a child process, generated sample data,
// and the race of extractors over one cabinet. See README.md for how each benchmark is run.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/cab/common/Failure.h"

namespace brixamo::bench {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start);
// What the writer's failure record says (the compressor object's words live above the library):
// the problem's number, the name and the system's or the exception's words.
std::string whatFailed(const cab::Failure& failure);
double mebibytes(std::uint64_t bytes);

// The whole file, or nothing when it can't be read.
Bytes readAll(const fs::path& path);
bool writeAll(const fs::path& path, std::span<const std::uint8_t> data);

// A fresh folder under the temporary directory, private to this process.
fs::path scratchDir(const std::string& bench);

struct ChildRun {
    double seconds = 0;
    double peakMiB = 0;  // the child's ru_maxrss; see ChildPeak
    bool ok = false;     // started and exited with 0
};

// How a child is started. A child's ru_maxrss counts what it shares with us before exec: all of our
// peak when it shares our memory until then, only our private pages when it is forked.
enum class ChildPeak {
    Ignored,   // shares our memory until exec: a start as quick whatever we hold
    Measured,  // forked, for a peak close to its own while we hold little
};

// Runs argv[0], found on the PATH, in cwd when given, with its standard output discarded (peers list
// every file): its wall time from start to exit and its peak memory.
ChildRun runChild(const std::vector<std::string>& argv, const fs::path& cwd = {},
                  ChildPeak peak = ChildPeak::Ignored);

// How the generated sample lays out its tables of slowly growing 32-bit numbers.
enum class Records { Values, ValuesAndFlags };

// Text with repeats near and far, tables of numbers, and some noise, in chunks of 16 to 80 KiB, the
// same for every run.
Bytes sampleData(std::size_t size, Records records);

// One extractor in a race: its name and its command line for a cabinet and an output folder.
struct Extractor {
    std::string name;
    std::function<std::vector<std::string>(const fs::path& cabinet, const fs::path& dir)> argv;
    double best = 1e9;  // seconds, the best run so far
};

// Runs each extractor in turn reps times, each into a fresh folder work/NAME, keeping each one's best
// time. check, when given, judges each one's first output folder. False, with the reason on standard
// error, when an extractor fails or check rejects its output.
bool race(std::vector<Extractor>& extractors, const fs::path& cabinet, const fs::path& work, int reps,
          const std::function<bool(const fs::path& dir)>& check = {});

// The extraction races' options: --reps N (best of N) and --mib N (size of the generated data).
struct RaceOptions {
    int reps = 5;
    std::size_t mib = 0;
};
RaceOptions parseRaceOptions(int argc, char** argv, std::size_t defaultMib);

}  // namespace brixamo::bench
