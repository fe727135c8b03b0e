// SPDX-License-Identifier: MIT
// The floor of ordered extraction: the time one thread needs to give N files that are already
// written (unnamed, O_TMPFILE) their names, one linkat each, into the folders of a tree laid out as
// the bench trees are, against writing the same files from memory on that one thread
// (openat(O_CREAT|O_EXCL) + write + close). Whatever the pipeline does, the calling thread does at
// least one of these per file between two announcements, so this bounds how fast an ordered run
// can be. Plain system calls only: it measures the file system, not our code.
//
// Run by hand: brixamo_link_floor [--files N] [--mean BYTES] [--per-folder N] [--subs N] [--runs N]
// [--dir DIR]. Tree A: the defaults; tree C: --files 50000 --mean 2048 --per-folder 500 --subs 0.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
    std::size_t files = 26376;
    std::size_t mean = 17000;
    std::size_t perFolder = 120;
    std::size_t subs = 5;  // subfolders of 20 files in each folder; 0 for none
    int runs = 3;
    fs::path dir = fs::temp_directory_path();
};

struct Tree {
    std::vector<int> folders;  // O_PATH descriptors of the tree's folders
    std::vector<std::size_t> folderOf;
    std::vector<std::string> leaves;
    std::vector<std::size_t> sizes;
};

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void check(bool ok, const char* what) {
    if (ok) return;
    std::perror(what);
    std::exit(1);
}

// The folders d000/s0 .. of the bench's trees: per-folder files to a top folder, 20 to a sub.
Tree makeTree(const fs::path& root, const Options& o) {
    Tree t;
    std::mt19937 rng(1);
    std::exponential_distribution<double> size(1.0 / static_cast<double>(o.mean));
    std::vector<std::string> names;
    for (std::size_t i = 0; i < o.files; ++i) {
        char folder[64];
        if (o.subs > 0)
            std::snprintf(folder, sizeof folder, "d%03zu/s%zu", i / o.perFolder, (i / 20) % o.subs);
        else
            std::snprintf(folder, sizeof folder, "d%03zu", i / o.perFolder);
        if (names.empty() || names.back() != folder) {
            auto found = std::find(names.begin(), names.end(), folder);
            if (found == names.end()) {
                fs::create_directories(root / folder);
                names.push_back(folder);
                t.folders.push_back(::open((root / folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
                check(t.folders.back() >= 0, "open folder");
                found = names.end() - 1;
            }
            t.folderOf.push_back(static_cast<std::size_t>(found - names.begin()));
        } else {
            t.folderOf.push_back(names.size() - 1);
        }
        char leaf[32];
        std::snprintf(leaf, sizeof leaf, "f%05zu.txt", i);
        t.leaves.emplace_back(leaf);
        t.sizes.push_back(std::min<std::size_t>(static_cast<std::size_t>(size(rng)), 8u << 20));
    }
    return t;
}

void closeAll(Tree& t) {
    for (int fd : t.folders) ::close(fd);
}

// Unnamed files written ahead on several threads, as the pipeline's workers do; not timed.
// Files from..to of the tree.
std::vector<int> writeUnnamed(const fs::path& root, const Tree& t, const std::vector<char>& bytes,
                              std::size_t from, std::size_t to) {
    const int rootFd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    check(rootFd >= 0, "open root");
    std::vector<int> fds(to - from, -1);
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency() - 1);
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < threads; ++w) {
        pool.emplace_back([&, w] {
            for (std::size_t i = w; i < fds.size(); i += threads) {
                fds[i] = ::openat(rootFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
                check(fds[i] >= 0, "O_TMPFILE");
                const std::size_t size = t.sizes[from + i];
                check(::write(fds[i], bytes.data(), size) == static_cast<ssize_t>(size), "write");
            }
        });
    }
    for (auto& th : pool) th.join();
    ::close(rootFd);
    return fds;
}

struct LinkTimes {
    double link = 0;   // the serial linkat calls
    double close = 0;  // closing the linked files, which a worker could do instead
};

// Links files from.. of the tree, whose descriptors fds holds.
void linkSerially(const Tree& t, const std::vector<int>& fds, std::size_t from, LinkTimes& times) {
    const auto start = Clock::now();
    for (std::size_t i = 0; i < fds.size(); ++i) {
        const std::size_t f = from + i;
        check(::linkat(fds[i], "", t.folders[t.folderOf[f]], t.leaves[f].c_str(), AT_EMPTY_PATH) == 0,
              "linkat");
    }
    times.link += since(start);
    const auto closing = Clock::now();
    for (int fd : fds) ::close(fd);
    times.close += since(closing);
}

// The whole tree, a batch of unnamed files at a time, as the pipeline holds some ahead.
LinkTimes linkTree(const fs::path& root, const Tree& t, const std::vector<char>& bytes) {
    constexpr std::size_t kBatch = 4096;
    LinkTimes times;
    for (std::size_t from = 0; from < t.leaves.size(); from += kBatch) {
        const std::size_t to = std::min(t.leaves.size(), from + kBatch);
        linkSerially(t, writeUnnamed(root, t, bytes, from, to), from, times);
    }
    return times;
}

double createSerially(const Tree& t, const std::vector<char>& bytes) {
    const auto start = Clock::now();
    for (std::size_t i = 0; i < t.leaves.size(); ++i) {
        const int fd = ::openat(t.folders[t.folderOf[i]], t.leaves[i].c_str(),
                                O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666);
        check(fd >= 0, "openat");
        check(::write(fd, bytes.data(), t.sizes[i]) == static_cast<ssize_t>(t.sizes[i]), "write");
        ::close(fd);
    }
    return since(start);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const char* value = argv[i + 1];
        if (arg == "--files")
            o.files = std::strtoull(value, nullptr, 10);
        else if (arg == "--mean")
            o.mean = std::strtoull(value, nullptr, 10);
        else if (arg == "--per-folder")
            o.perFolder = std::strtoull(value, nullptr, 10);
        else if (arg == "--subs")
            o.subs = std::strtoull(value, nullptr, 10);
        else if (arg == "--runs")
            o.runs = std::max(1, std::atoi(value));
        else if (arg == "--dir")
            o.dir = value;
        else {
            std::fprintf(
                stderr,
                "usage: %s [--files N] [--mean BYTES] [--per-folder N] [--subs N] [--runs N] [--dir DIR]\n",
                argv[0]);
            return 2;
        }
    }
    // A batch of files stays open until its links.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    const std::vector<char> bytes(8u << 20, 'x');
    std::vector<double> links, closes, creates;
    for (int run = 0; run < o.runs; ++run) {
        const fs::path root = o.dir / ("brixamo-link-floor-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        {
            Tree t = makeTree(root / "linked", o);
            const LinkTimes r = linkTree(root / "linked", t, bytes);
            links.push_back(r.link);
            closes.push_back(r.close);
            closeAll(t);
        }
        {
            Tree t = makeTree(root / "created", o);
            creates.push_back(createSerially(t, bytes));
            closeAll(t);
        }
        fs::remove_all(root);
    }
    const double n = static_cast<double>(o.files);
    std::printf("%zu files (mean %zu bytes, %zu a folder), median of %d runs, one thread:\n", o.files, o.mean,
                o.perFolder, o.runs);
    std::printf("  linkat of written unnamed files  %8.3f s  %6.1f us a file\n", median(links),
                median(links) / n * 1e6);
    std::printf("  close of the linked files        %8.3f s  %6.1f us a file\n", median(closes),
                median(closes) / n * 1e6);
    std::printf("  openat+write+close from memory   %8.3f s  %6.1f us a file\n", median(creates),
                median(creates) / n * 1e6);
    return 0;
}
