// SPDX-License-Identifier: MIT
#include "bench/BenchCommon.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>

extern char** environ;

namespace brixamo::bench {

std::string whatFailed(const cab::Failure& f) {
    std::string text = "problem " + std::to_string(static_cast<int>(f.problem)) + " (" + f.name + ")";
    if (f.sysError != 0) text += ": " + std::string(std::strerror(f.sysError));
    if (!f.detail.empty()) text += ": " + f.detail;
    return text;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double mebibytes(std::uint64_t bytes) {
    return static_cast<double>(bytes) / (1 << 20);
}

Bytes readAll(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) return {};
    Bytes data(size);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr || std::fread(data.data(), 1, data.size(), f) != data.size()) data.clear();
    if (f) std::fclose(f);
    return data;
}

bool writeAll(const fs::path& path, std::span<const std::uint8_t> data) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

fs::path scratchDir(const std::string& bench) {
    const fs::path dir =
        fs::temp_directory_path() / ("brixamo-" + bench + "-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir;
}

namespace {

pid_t forkChild(char* const* args, const fs::path& cwd) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDOUT_FILENO);
    execvp(args[0], args);
    _exit(127);
}

pid_t spawnChild(char* const* args, const fs::path& cwd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

}  // namespace

ChildRun runChild(const std::vector<std::string>& argv, const fs::path& cwd, ChildPeak peak) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid =
        peak == ChildPeak::Measured ? forkChild(args.data(), cwd) : spawnChild(args.data(), cwd);
    ChildRun run;
    if (pid < 0) return run;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.seconds = secondsSince(start);
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

namespace {

std::vector<std::string> sampleWords(std::mt19937& rng) {
    std::vector<std::string> words;
    for (int i = 0; i < 800; ++i) {
        std::string w;
        for (unsigned n = 2 + rng() % 9; n > 0; --n) w += static_cast<char>('a' + rng() % 26);
        words.push_back(w);
    }
    return words;
}

}  // namespace

Bytes sampleData(std::size_t size, Records records) {
    std::mt19937 rng(2026);
    const std::vector<std::string> words = sampleWords(rng);
    Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        const unsigned kind = rng() % 20;
        const std::size_t end = std::min<std::size_t>(size, out.size() + 16384 + rng() % 65536);
        if (kind < 12) {
            // Words drawn with a skew towards the first ones, as in prose.
            while (out.size() < end) {
                const std::string& w = words[std::min(rng() % 800, rng() % 800)];
                out.insert(out.end(), w.begin(), w.end());
                out.push_back(rng() % 12 == 0 ? '\n' : ' ');
            }
        } else if (kind < 17) {
            for (std::uint32_t v = rng(); out.size() < end;) {
                v += rng() % 64;
                for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
                if (records == Records::ValuesAndFlags) out.push_back(static_cast<std::uint8_t>(rng() % 4));
            }
        } else {
            while (out.size() < end) out.push_back(static_cast<std::uint8_t>(rng()));
        }
        out.resize(std::min(out.size(), end));
    }
    return out;
}

bool race(std::vector<Extractor>& extractors, const fs::path& cabinet, const fs::path& work, int reps,
          const std::function<bool(const fs::path& dir)>& check) {
    for (int r = 0; r < reps; ++r) {
        for (Extractor& e : extractors) {
            const fs::path dir = work / e.name;
            fs::remove_all(dir);
            fs::create_directories(dir);
            const ChildRun run = runChild(e.argv(cabinet, dir));
            if (!run.ok) {
                std::cerr << e.name << " failed on " << cabinet << "\n";
                return false;
            }
            if (r == 0 && check && !check(dir)) {
                std::cerr << e.name << "'s extraction of " << cabinet << " differs from its input\n";
                return false;
            }
            e.best = std::min(e.best, run.seconds);
        }
    }
    return true;
}

RaceOptions parseRaceOptions(int argc, char** argv, std::size_t defaultMib) {
    RaceOptions o;
    o.mib = defaultMib;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--reps") == 0) o.reps = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--mib") == 0) o.mib = static_cast<std::size_t>(std::atol(argv[i + 1]));
    }
    return o;
}

}  // namespace brixamo::bench
