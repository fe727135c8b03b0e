// SPDX-License-Identifier: MIT
#include "platform/cab/common/Temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <utility>

#include "platform/cab/common/Fd.h"

namespace brixamo::cab {

namespace {

constexpr int kNameAttempts = 64;
constexpr std::size_t kTempNameMax = 64;  // ".brixamo-" + pid + "-" + 16 hex digits + ".tmp" and its zero

std::atomic<bool> unnamedAllowed{true};

}  // namespace

// ---- The registry the signal handler reads ------------------------------------------------------
// Slots in blocks that are only ever added, never freed, so the handler needs neither locks nor
// allocation and every slot it reaches stays valid. A slot's life:
//   Free -> Filling    claimed by a compare-and-swap; folder, name and thread written
//   Filling -> Making  published before the name is made on disk (seq_cst, against `sweeping`)
//   Making -> Live     the name exists
//   Making | Live -> Free   the name was not made, or is gone again
// The handler sets `sweeping`, then removes every name it finds Making or Live; it waits for a
// slot Making on another thread to settle, since that thread may be creating the name right now.
// A maker that finds `sweeping` set after publishing its slot makes nothing, so no name appears
// after the sweep. (Only a slot freed and claimed again in the very instant the handler reads it
// could show it a mix of two temporaries' names, which names no other file.)

enum SlotState : int { kFree, kFilling, kMaking, kLive };

struct TemporarySlot {
    std::atomic<int> state{kFree};
    int folder = -1;
    pid_t thread = 0;
    char name[kTempNameMax] = {};
};

namespace {

constexpr std::size_t kSlotsPerBlock = 256;

struct SlotBlock {
    std::array<TemporarySlot, kSlotsPerBlock> slots;
    std::atomic<SlotBlock*> next{nullptr};
};

SlotBlock firstBlock;
std::atomic<bool> sweeping{false};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots' states");
static_assert(std::atomic<SlotBlock*>::is_always_lock_free, "the signal handler follows the blocks");

// How long the handler waits for a slot that another thread is making: far longer than one openat
// or linkat, and still bounded should that thread never run again.
constexpr long kMakingSpins = 100'000'000;

void removeRegisteredNames() {
    sweeping.store(true);
    const pid_t self = ::gettid();
    for (SlotBlock* block = &firstBlock; block; block = block->next.load()) {
        for (TemporarySlot& slot : block->slots) {
            int state = slot.state.load();
            // The interrupted thread itself cannot settle its slot: its name is removed as it is.
            for (long spin = 0; state == kMaking && slot.thread != self && spin < kMakingSpins; ++spin)
                state = slot.state.load();
            if (state == kMaking || state == kLive) ::unlinkat(slot.folder, slot.name, 0);
        }
    }
}

// A free slot, claimed and filled but not yet published; nullptr with errno when none can be had.
TemporarySlot* claimSlot(int folder, const char* name) {
    for (SlotBlock* block = &firstBlock;;) {
        for (TemporarySlot& slot : block->slots) {
            int expected = kFree;
            if (!slot.state.compare_exchange_strong(expected, kFilling)) continue;
            slot.folder = folder;
            slot.thread = ::gettid();
            std::snprintf(slot.name, kTempNameMax, "%s", name);
            return &slot;
        }
        SlotBlock* next = block->next.load();
        if (!next) {
            auto* added = new (std::nothrow) SlotBlock;
            if (!added) {
                errno = ENOMEM;
                return nullptr;
            }
            // Another thread may have added one meanwhile: then that one is used and ours dropped.
            if (block->next.compare_exchange_strong(next, added)) {
                next = added;
            } else {
                delete added;
            }
        }
        block = next;
    }
}

void freeSlot(TemporarySlot*& slot) {
    if (!slot) return;
    slot->state.store(kFree);
    slot = nullptr;
}

// ---- The signals that must not leave temporaries behind -----------------------------------------

constexpr std::array<int, 4> kCleanedSignals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
struct sigaction previousActions[kCleanedSignals.size()];

std::atomic<bool (*)()> interruptHook{nullptr};
std::atomic<std::uint32_t> interruptCount{0};
static_assert(std::atomic<bool (*)()>::is_always_lock_free, "the signal handler takes the pointer");

void onCleanedSignal(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    if (sig == SIGINT) {
        bool (*hook)() = interruptHook.load();
        if (hook && hook()) {
            interruptCount.fetch_add(1);
            errno = savedErrno;
            return;
        }
    }
    removeRegisteredNames();
    for (std::size_t i = 0; i < kCleanedSignals.size(); ++i) {
        if (kCleanedSignals[i] != sig) continue;
        const struct sigaction& previous = previousActions[i];
        if (previous.sa_flags & SA_SIGINFO) {
            previous.sa_sigaction(sig, info, context);
        } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
            previous.sa_handler(sig);
        } else {
            // The default action, which ends the process, once this handler returns and the
            // signal is unblocked.
            ::signal(sig, SIG_DFL);
            ::raise(sig);
            errno = savedErrno;
            return;
        }
    }
    // A handler of the program's own took the signal, and the run may go on: names may be made again.
    sweeping.store(false);
    errno = savedErrno;
}

// Installed once, before the first name is registered or a hook set; a signal the process ignores
// (a run under nohup, or with SIGPIPE ignored) stays ignored.
void installSignalHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (std::size_t i = 0; i < kCleanedSignals.size(); ++i) {
            struct sigaction current {};
            if (::sigaction(kCleanedSignals[i], nullptr, &current) != 0) continue;
            if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
            previousActions[i] = current;
            struct sigaction action {};
            action.sa_sigaction = &onCleanedSignal;
            action.sa_flags = SA_SIGINFO | SA_RESTART;
            sigemptyset(&action.sa_mask);
            ::sigaction(kCleanedSignals[i], &action, nullptr);
        }
    });
}

// ---- Names --------------------------------------------------------------------------------------

// Names for temporaries: seeded once per thread, since opening the system's entropy source for
// every file of a large cabinet costs more than writing a small file. Every name is taken with an
// exclusive create or link, so the names need only be unlikely to collide. The writer's process id
// comes first, so that a later run can tell a temporary that a killed run left from one that a
// running one is still writing.
void newTempName(char (&name)[kTempNameMax]) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::snprintf(name, sizeof name, ".brixamo-%ld-%016llx.tmp", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(rng()));
}

// The process id in a temporary's name of ours, or 0 when name is not one.
pid_t writerOfTemporary(const char* name) {
    long pid = 0;
    unsigned long long random = 0;
    int end = 0;
    if (std::sscanf(name, ".brixamo-%ld-%16llx.tmp%n", &pid, &random, &end) != 2) return 0;
    if (name[end] != '\0' || std::strlen(name) != static_cast<std::size_t>(end) || pid <= 0) return 0;
    char again[kTempNameMax];
    std::snprintf(again, sizeof again, ".brixamo-%ld-%016llx.tmp", pid, random);
    return std::strcmp(again, name) == 0 ? static_cast<pid_t>(pid) : 0;
}

// Whether no process has this id: a live one, or one we may not signal, keeps its temporaries
// (an id taken again by another process only makes us keep a dead run's file a while longer).
bool processIsGone(pid_t pid) {
    return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

std::atomic<bool> emptyPathRefused{false};

}  // namespace

// ---- Unnamed files ------------------------------------------------------------------------------

int makeUnnamedFile(int folder, int access) {
    if (!unnamedAllowed.load(std::memory_order_relaxed)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    // Mode 0666 lets the umask decide, as for any new file.
    return ::openat(folder, ".", O_TMPFILE | access | O_CLOEXEC, 0666);
}

// The direct form first, which current kernels allow for a file the process opened itself and
// which spares a walk through /proc; where it is refused, the path of the descriptor.
int linkUnnamedFile(int fd, int folder, const char* name) {
    if (!emptyPathRefused.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return 0;
        if (errno != EPERM && errno != ENOENT && errno != EINVAL) return -1;
        emptyPathRefused.store(true, std::memory_order_relaxed);
    }
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc, folder, name, AT_SYMLINK_FOLLOW) == 0) return 0;
    return -1;
}

// ---- NamedTemporary -----------------------------------------------------------------------------

// Registers a fresh name, then has makeAt make it in folder, again under another name while the one
// chosen is taken.
template <typename Make>
bool NamedTemporary::make(int folder, Make makeAt) {
    remove();
    installSignalHandlers();
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        newTempName(name_);
        TemporarySlot* slot = claimSlot(folder, name_);
        if (!slot) return false;
        slot->state.store(kMaking);
        if (sweeping.load()) {
            freeSlot(slot);
            errno = ECANCELED;
            return false;
        }
        if (makeAt(folder, name_)) {
            slot->state.store(kLive);
            slot_ = slot;
            folder_ = folder;
            return true;
        }
        const int err = errno;
        freeSlot(slot);
        errno = err;
        if (err != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

int NamedTemporary::create(int folder, int access, int mode) {
    int fd = -1;
    const bool made = make(folder, [&](int in, const char* name) {
        fd = ::openat(in, name, O_CREAT | O_EXCL | O_NOFOLLOW | access | O_CLOEXEC, mode);
        return fd >= 0;
    });
    return made ? fd : -1;
}

bool NamedTemporary::link(int fd, int folder) {
    return make(folder, [fd](int in, const char* name) { return linkUnnamedFile(fd, in, name) == 0; });
}

void NamedTemporary::forget() {
    freeSlot(slot_);
    folder_ = -1;
}

void NamedTemporary::remove() {
    if (!slot_) return;
    ::unlinkat(folder_, name_, 0);
    forget();
}

// ---- Scratch files and what killed runs left --------------------------------------------------

int openScratchFile() {
    const char* dir = std::getenv("TMPDIR");
    const Fd folder(::open(dir && *dir ? dir : "/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return -1;
    const int fd = makeUnnamedFile(folder.get(), O_RDWR);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    NamedTemporary name;
    return name.create(folder.get(), O_RDWR, 0600);  // and its name goes as name does, at once
}

void removeDeadTemporaries(int folder) {
    struct stat st {};
    if (::fstat(folder, &st) != 0) return;
    static std::mutex mutex;
    static std::set<std::pair<dev_t, ino_t>> swept;
    {
        std::lock_guard lock(mutex);
        if (!swept.insert({st.st_dev, st.st_ino}).second) return;
    }
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return;
    }
    while (const dirent* e = ::readdir(dir)) {
        const pid_t writer = writerOfTemporary(e->d_name);
        if (writer == 0 || !processIsGone(writer)) continue;
        struct stat file {};
        if (::fstatat(folder, e->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(file.st_mode) || file.st_uid != ::geteuid()) continue;
        ::unlinkat(folder, e->d_name, 0);
    }
    ::closedir(dir);
}

// ---- Hooks and switches -------------------------------------------------------------------------

void setInterruptHook(bool (*hook)()) {
    interruptHook.store(hook);
    installSignalHandlers();
}

std::uint32_t interruptsTaken() {
    return interruptCount.load(std::memory_order_relaxed);
}

void setUnnamedTemporariesAllowed(bool allowed) {
    unnamedAllowed.store(allowed);
}

}  // namespace brixamo::cab
