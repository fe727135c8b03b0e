// SPDX-License-Identifier: MIT
// Named temporaries against the signals that end a run: whenever SIGTERM or SIGHUP comes, with
// threads making, renaming and dropping hidden names at once, nothing of ours stays behind.
#include "platform/cab/common/Temporaries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/cab/common/OutputFile.h"
#include "support/Support.h"

namespace brixamo::cab {
namespace {

namespace fs = std::filesystem;

// Writes small files over one another in root, from several threads, until the process is killed:
// every file takes a hidden name (unnamed ones are switched off, as on a file system without
// them), and every few files one is dropped before it is done. Never returns.
[[noreturn]] void writeUntilKilled(const std::string& root) {
    setUnnamedTemporariesAllowed(false);
    constexpr int kWriters = 6;
    std::vector<std::thread> writers;
    writers.reserve(kWriters);
    for (int t = 0; t < kWriters; ++t) {
        writers.emplace_back([root, t] {
            const std::vector<std::uint8_t> bytes(512, static_cast<std::uint8_t>('a' + t));
            for (unsigned i = 0;; ++i) {
                OutputFile out;
                if (out.open(root, std::to_string(t) + "-" + std::to_string(i % 3)) != Error::None) continue;
                if (out.write(bytes) != Error::None) continue;
                if (i % 5 != 4) out.commit();  // else dropped, which removes its name
            }
        });
    }
    for (;;) ::pause();
}

// Our hidden names left in root, and every file removed for the next run.
int leftoversAfterRun(const fs::path& root) {
    int left = 0;
    for (const auto& e : fs::directory_iterator(root)) {
        if (e.path().filename().string().rfind(".brixamo-", 0) == 0) ++left;
        fs::remove(e.path());
    }
    return left;
}

TEST(TemporariesUnderSignals, KilledRunsLeaveNoHiddenName) {
    test::TempDir dir;
    const std::string root = dir.path().toStdString();
    std::mt19937 rng(25);
    constexpr int kRuns = 300;
    int leftovers = 0;
    int runsWithLeftovers = 0;
    for (int run = 0; run < kRuns; ++run) {
        const int sig = run % 2 == 0 ? SIGTERM : SIGHUP;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) writeUntilKilled(root);
        // Anywhere from before the first file to well into the run.
        ::usleep(std::uniform_int_distribution<useconds_t>(200, 20000)(rng));
        ASSERT_EQ(::kill(child, sig), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "run " << run << " status " << status;
        const int left = leftoversAfterRun(root);
        leftovers += left;
        if (left > 0) ++runsWithLeftovers;
    }
    EXPECT_EQ(leftovers, 0) << runsWithLeftovers << " of " << kRuns << " runs left hidden names";
}

// A scratch file has no name from the start where the file system allows, and one only for an
// instant where it does not: in either case the folder holds nothing of it.
TEST(TemporariesUnderSignals, AScratchFileLeavesNoName) {
    test::TempDir dir;
    const QByteArray tmp = dir.path().toLocal8Bit();
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp);
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named for an instant");
        setUnnamedTemporariesAllowed(unnamed);
        const Fd scratch(openScratchFile());
        setUnnamedTemporariesAllowed(true);
        ASSERT_TRUE(scratch.valid()) << std::strerror(errno);
        EXPECT_TRUE(writeAll(scratch.get(), reinterpret_cast<const std::uint8_t*>("kept"), 4));
        EXPECT_TRUE(fs::is_empty(tmp.toStdString()));
    }
    if (saved.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", saved);
}

}  // namespace
}  // namespace brixamo::cab
