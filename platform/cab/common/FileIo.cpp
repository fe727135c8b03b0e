// SPDX-License-Identifier: MIT
#include "platform/cab/common/FileIo.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <set>

namespace brixamo::cab {

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string leafOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string_view folderPart(const std::string& relative) {
    const std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string_view() : std::string_view(relative).substr(0, slash);
}

std::size_t rootBefore(const std::string& path, const std::string& name) {
    if (path.size() <= name.size() || !path.ends_with(name)) return std::string::npos;
    const std::size_t slash = path.size() - name.size() - 1;
    return path[slash] == '/' ? slash : std::string::npos;
}

int openForReading(const std::string& path) {
    // O_NONBLOCK only affects the open and reads of special files; a regular file reads as usual.
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

bool writeAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t done = ::write(fd, p, n);
        if (done < 0 && errno == EINTR) continue;
        // A write of nothing for a non-empty request would loop forever: treat it as the failure it is.
        if (done <= 0) {
            if (done == 0) errno = EIO;
            return false;
        }
        p += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

bool Fd::close() {
    const int fd = release();
    return fd < 0 || ::close(fd) == 0;
}

namespace {

constexpr std::size_t kBufferSize = 1024 * 1024;
constexpr std::size_t kDirectWrite = 256 * 1024;  // a piece this large goes to the file unbuffered
constexpr int kNameAttempts = 64;

#ifdef BRIXAMO_TEST_HOOKS
std::mutex testHookMutex;
std::function<void(TestPoint, int, const std::string&)> testHook;
#endif

void runTestHook(TestPoint point, int folder, const std::string& name) {
#ifdef BRIXAMO_TEST_HOOKS
    std::function<void(TestPoint, int, const std::string&)> hook;
    {
        std::lock_guard lock(testHookMutex);
        hook = testHook;
    }
    if (hook) hook(point, folder, name);
#else
    (void)point;
    (void)folder;
    (void)name;
#endif
}

std::atomic<bool> unnamedAllowed{true};
std::atomic<bool> openat2Missing{false};

// ---- Named temporaries and the signals that must not leave them behind -------------------------
// A fixed table, so the handler needs neither locks nor allocation: a slot is claimed by a
// compare-and-swap, filled, then published as live; the handler unlinks every live slot's name in
// its folder. A slot is filled while not yet live, so the handler skips a name being written (only
// a slot freed and claimed again in the very instant the handler reads it could show it a mix of
// two temporaries' names, which names no other file).

constexpr std::size_t kTempNameMax = 64;  // ".brixamo-" + pid + "-" + 16 hex digits + ".tmp" and its zero
constexpr std::size_t kSlots = 256;       // temporaries alive at once; more go unregistered

enum SlotState : int { kFree, kFilling, kLive };

struct Slot {
    std::atomic<int> state{kFree};
    int folder = -1;
    char name[kTempNameMax] = {};
};

std::array<Slot, kSlots> registry;
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots' states");

constexpr std::array<int, 4> kCleanedSignals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
struct sigaction previousActions[kCleanedSignals.size()];

void removeLiveTemporaries() {
    for (Slot& slot : registry) {
        if (slot.state.load(std::memory_order_acquire) == kLive) ::unlinkat(slot.folder, slot.name, 0);
    }
}

std::atomic<void (*)()> interruptAsCancel{nullptr};
std::atomic<bool> interruptTaken{false};
static_assert(std::atomic<void (*)()>::is_always_lock_free, "the signal handler takes the pointer");

void onFatalSignal(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    // The first interrupt of a run that takes it as a Cancel only says so; the next one is fatal.
    if (sig == SIGINT) {
        if (void (*cancel)() = interruptAsCancel.exchange(nullptr)) {
            interruptTaken.store(true);
            cancel();
            errno = savedErrno;
            return;
        }
    }
    removeLiveTemporaries();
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
        }
    }
    errno = savedErrno;
}

// Installed once, when the first named temporary is made; a signal the process ignores (a run
// under nohup, or with SIGPIPE ignored) stays ignored.
void installSignalHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (std::size_t i = 0; i < kCleanedSignals.size(); ++i) {
            struct sigaction current {};
            if (::sigaction(kCleanedSignals[i], nullptr, &current) != 0) continue;
            if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
            previousActions[i] = current;
            struct sigaction action {};
            action.sa_sigaction = &onFatalSignal;
            action.sa_flags = SA_SIGINFO | SA_RESTART;
            sigemptyset(&action.sa_mask);
            ::sigaction(kCleanedSignals[i], &action, nullptr);
        }
    });
}

int registerTemporary(int folder, const char* name) {
    installSignalHandlers();
    for (std::size_t i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!registry[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire))
            continue;
        registry[i].folder = folder;
        std::snprintf(registry[i].name, kTempNameMax, "%s", name);
        registry[i].state.store(kLive, std::memory_order_release);
        return static_cast<int>(i);
    }
    return -1;
}

void unregisterTemporary(int& slot) {
    if (slot < 0) return;
    registry[static_cast<std::size_t>(slot)].state.store(kFree, std::memory_order_release);
    slot = -1;
}

// Names for temporaries: seeded once per thread, since opening the system's entropy source for
// every file of a large cabinet costs more than writing a small file. Every name is taken with an
// exclusive create or link, so the names need only be unlikely to collide. The writer's process id
// comes first, so that a later run can tell a temporary that a killed run left from one that a
// running one is still writing.
std::string newTempName() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    char name[kTempNameMax];
    std::snprintf(name, sizeof name, ".brixamo-%ld-%016llx.tmp", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(rng()));
    return name;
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

// Removes, once per folder and process, the hidden temporaries that runs killed in the instant
// between naming a file and renaming it over its target left in folder: only files of our own
// pattern, owned by this user, whose writer is gone.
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

// A test build may be told to die where a kill leaves the most behind: a file linked under its
// hidden name, not yet renamed over the target.
void stopHereInTests() {
#ifdef BRIXAMO_TEST_HOOKS
    if (std::getenv("BRIXAMO_TEST_KILL_BEFORE_RENAME")) ::kill(::getpid(), SIGKILL);
#endif
}

// Whether name exists in folder as anything at all, a dangling link included.
bool existsIn(int folder, const char* name) {
    struct stat st {};
    return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::atomic<bool> emptyPathRefused{false};

// Gives the unnamed file fd the name `name` in folder; EEXIST when the name is taken. The direct
// form first, which current kernels allow for a file the process opened itself and which spares
// a walk through /proc; where it is refused, the path of the descriptor.
int linkUnnamed(int fd, int folder, const char* name) {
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

// A positioned read or write of the whole range, through short and interrupted calls: 0, or the
// errno of the failure (EIO for a read that meets the end).
template <typename Call, typename Byte>
int wholeRange(Call call, int fd, Byte* p, std::size_t n, std::uint64_t offset) {
    for (std::size_t at = 0; at < n;) {
        const ssize_t done = call(fd, p + at, n - at, static_cast<off_t>(offset + at));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return done == 0 ? EIO : errno;
        at += static_cast<std::size_t>(done);
    }
    return 0;
}

// part of folder, entered without following a link: an O_PATH descriptor, or -1 with errno.
int enterNoFollow(int folder, const std::string& part) {
    return ::openat(folder, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Why part of folder could not be entered with err: O_PATH with O_NOFOLLOW reports a link as no
// folder (ENOTDIR), which is told apart here as ELOOP. Asked of the same folder, so the answer only
// words the failure; what is refused was refused by the descriptor.
int whyNotEntered(int folder, const std::string& part, int err) {
    struct stat st {};
    if (err == ENOTDIR && ::fstatat(folder, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
        return ELOOP;
    return err;
}

// part of folder entered, made first where it is missing; -1 with errno (ELOOP for a link, EEXIST
// for anything else that is no folder, as making a folder over it reports). made tells whether this
// call created it.
int enterOrMake(int folder, const std::string& part, bool& made) {
    made = false;
    int fd = enterNoFollow(folder, part);
    if (fd >= 0) return fd;
    if (errno == ENOENT) {
        runTestHook(TestPoint::BeforeMakingFolder, folder, part);
        // The process's umask narrows the mode, as the default security of a new folder would. A
        // link planted at the name in the meantime is not followed: mkdirat fails on it.
        if (::mkdirat(folder, part.c_str(), 0777) == 0) {
            made = true;
        } else if (errno != EEXIST) {
            return -1;
        }
        fd = enterNoFollow(folder, part);  // what stands there now, made here or meanwhile
        if (fd >= 0) return fd;
    }
    const int err = whyNotEntered(folder, part, errno);
    errno = err == ENOTDIR ? EEXIST : err;
    return -1;
}

// The next folder of path from at: its name in part, and end where it ends in path; empty names
// and "." are passed over, since they enter nothing. False once path is used up.
bool nextPart(std::string_view path, std::size_t& at, std::string& part, std::size_t& end) {
    while (at < path.size()) {
        end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        part.assign(path.substr(at, end - at));
        at = end + 1;
        if (!part.empty() && part != ".") return true;
    }
    return false;
}

}  // namespace

// ---- Folders ------------------------------------------------------------------------------------

MadeFolders makeFoldersBeneath(int base, std::string_view relative) {
    MadeFolders result;
    result.folder.reset(::openat(base, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!result.folder.valid()) result.error = errno;
    std::size_t at = 0;
    std::size_t end = 0;
    std::string part;
    while (result.folder.valid() && nextPart(relative, at, part, end)) {
        bool made = false;
        const int next = part == ".." ? (errno = EXDEV, -1) : enterOrMake(result.folder.get(), part, made);
        const int err = errno;
        if (made) result.made.emplace_back(relative.substr(0, end));
        result.folder.reset(next);
        if (next < 0) {
            result.stoppedAt = std::string(relative.substr(0, end));
            result.error = err;
        }
    }
    return result;
}

bool removeFolderBeneath(int base, std::string_view relative) {
    std::string path(relative);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::string leaf = leafOf(path);
    if (leaf.empty() || leaf == "." || leaf == "..") {
        errno = EINVAL;
        return false;
    }
    const Fd parent(openFolderBeneath(base, folderOf(path)));
    return parent.valid() && ::unlinkat(parent.get(), leaf.c_str(), AT_REMOVEDIR) == 0;
}

int SourceFolders::open(std::string_view root, const std::string& relative) {
    const std::string_view folder = folderPart(relative);
    // The leaf is the end of relative, so it ends where relative does: no copy a file.
    const char* leaf = relative.c_str() + (relative.rfind('/') + 1);  // npos + 1 is 0
    failedOnFolder_ = true;
    if (!rootFolder_.valid() || root != root_) {
        lastFolder_.reset();
        root_ = root;
        rootFolder_.reset(::open(root_.empty() ? "." : root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!rootFolder_.valid()) return -1;
    }
    if (!lastFolder_.valid() || folder != folder_) {
        folder_ = folder;
        runTestHook(TestPoint::BeforeEnteringSource, rootFolder_.get(), folder_);
        lastFolder_.reset(openFolderBeneath(rootFolder_.get(), folder));
        if (!lastFolder_.valid()) return -1;
    }
    failedOnFolder_ = false;
    // O_NONBLOCK only affects the open and reads of special files; a regular file reads as usual.
    return ::openat(lastFolder_.get(), leaf, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

void setTestHook(std::function<void(TestPoint, int folder, const std::string& name)> hook) {
#ifdef BRIXAMO_TEST_HOOKS
    std::lock_guard lock(testHookMutex);
    testHook = std::move(hook);
#else
    (void)hook;
#endif
}

int openDestination(const std::string& given) {
    // "DOCS/" names the same folder as "DOCS", and would have the system follow the link unasked.
    std::string path = given;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::string leaf = leafOf(path);
    // ".", ".." and the root name no link of their own.
    if (leaf.empty() || leaf == "." || leaf == "..")
        return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    Fd folder(::open(folderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return -1;
    // The entry itself, link or not: what is checked is then what is followed, even if the name is
    // taken over meanwhile (a link's text never changes).
    Fd entry(::openat(folder.get(), leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!entry.valid() || ::fstat(entry.get(), &st) != 0) return -1;
    if (!S_ISLNK(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) return entry.release();
        errno = ENOTDIR;
        return -1;
    }
    // The kernel's rule for shared folders such as /tmp: a link there is followed only when it
    // belongs to the user or to the folder's owner, since anyone may plant one.
    struct stat in {};
    if (::fstat(folder.get(), &in) != 0) return -1;
    const bool shared = (in.st_mode & S_ISVTX) && (in.st_mode & S_IWOTH);
    if (shared && st.st_uid != ::geteuid() && st.st_uid != in.st_uid) {
        errno = ELOOP;
        return -1;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(entry.get(), "", target.data(), target.size());
    if (n < 0) return -1;
    if (static_cast<std::size_t>(n) >= target.size()) {
        errno = ENAMETOOLONG;
        return -1;
    }
    target.resize(static_cast<std::size_t>(n));
    // Resolved from the link's own folder, as the kernel resolves a relative link.
    return ::openat(folder.get(), target.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int openFolderBeneath(int base, std::string_view relative, int access) {
    if (relative.empty()) return ::openat(base, ".", access | O_DIRECTORY | O_CLOEXEC);
    const std::string path(relative);
    if (!openat2Missing.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(access | O_DIRECTORY | O_CLOEXEC);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        long fd = -1;
        // EAGAIN: a rename elsewhere raced the lookup; it is simply asked again.
        for (int attempt = 0; attempt < 8; ++attempt) {
            fd = ::syscall(SYS_openat2, base, path.c_str(), &how, sizeof how);
            if (fd >= 0 || errno != EAGAIN) break;
        }
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
        // An old kernel, or a sandbox that filters the call: one component at a time instead.
        openat2Missing.store(true, std::memory_order_relaxed);
    }
    Fd current(::openat(base, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::size_t at = 0;
    std::size_t end = 0;
    std::string part;
    while (current.valid() && nextPart(path, at, part, end)) {
        if (part == "..") {
            errno = EXDEV;
            return -1;
        }
        const int next = enterNoFollow(current.get(), part);
        const int err = next < 0 ? whyNotEntered(current.get(), part, errno) : 0;
        current.reset(next);
        errno = err;
    }
    if (!current.valid() || access == O_PATH) return current.release();
    return ::openat(current.get(), ".", access | O_DIRECTORY | O_CLOEXEC);
}

void takeInterruptAsCancel(void (*onInterrupt)()) {
    interruptAsCancel.store(onInterrupt);
    installSignalHandlers();
}

bool interruptTakenAsCancel() {
    return interruptTaken.load(std::memory_order_relaxed);
}

void setUnnamedTemporariesAllowed(bool allowed) {
    unnamedAllowed.store(allowed);
}

void setOpenat2Allowed(bool allowed) {
    openat2Missing.store(!allowed);
}

// ---- OutputFile ---------------------------------------------------------------------------------

OutputFile::~OutputFile() {
    abandon();
}

Error OutputFile::fail(int err) {
    abandon();
    errno_ = err;
    return Error::Io;
}

void OutputFile::abandon() {
    file_.reset();
    if (!tempName_.empty()) {
        ::unlinkat(folder_->get(), tempName_.c_str(), 0);
        tempName_.clear();
    }
    unregisterTemporary(registration_);
    folder_.reset();
    buffer_.clear();
    buffer_.shrink_to_fit();
    flushed_ = 0;
}

Error OutputFile::open(const std::string& target, Access access) {
    if (target.empty() || target.back() == '/') return fail(EISDIR);
    return open(folderOf(target), leafOf(target), access);
}

namespace {

// The folder of relative below destination, which is opened as the user gave it.
std::shared_ptr<const Fd> enterFolder(const std::string& destination, std::string_view relativeFolder) {
    Fd root(openDestination(destination.empty() ? "." : destination));
    if (!root.valid()) return nullptr;
    Fd folder = relativeFolder.empty() ? std::move(root) : Fd(openFolderBeneath(root.get(), relativeFolder));
    if (!folder.valid()) return nullptr;
    removeDeadTemporaries(folder.get());
    return std::make_shared<const Fd>(std::move(folder));
}

}  // namespace

std::shared_ptr<const Fd> FolderCache::open(const std::string& destination, std::string_view relative) {
    {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
            if (it->relative == relative && it->destination == destination) {
                std::shared_ptr<const Fd> folder = it->folder;
                if (it != entries_.rbegin()) {
                    Entry entry = std::move(*it);
                    entries_.erase(std::next(it).base());
                    entries_.push_back(std::move(entry));
                }
                return folder;
            }
        }
    }
    // Entered outside the lock: other threads go on with the folders they have.
    std::shared_ptr<const Fd> folder = enterFolder(destination, relative);
    if (!folder) return nullptr;
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kEntries) entries_.erase(entries_.begin());
    entries_.push_back({destination, std::string(relative), folder});
    return folder;
}

bool OutputFile::takeLeaf(const std::string& relative) {
    leaf_ = leafOf(relative);
    return !leaf_.empty() && leaf_ != "." && leaf_ != "..";
}

Error OutputFile::open(const std::string& destination, const std::string& relative, Access access) {
    abandon();
    errno_ = 0;
    if (!takeLeaf(relative)) return fail(EINVAL);
    std::shared_ptr<const Fd> folder = enterFolder(destination, folderPart(relative));
    if (!folder) return fail(errno);
    return create(std::move(folder), access);
}

Error OutputFile::open(FolderCache& folders, const std::string& destination, const std::string& relative,
                       Access access) {
    abandon();
    errno_ = 0;
    if (!takeLeaf(relative)) return fail(EINVAL);
    std::shared_ptr<const Fd> folder = folders.open(destination, folderPart(relative));
    if (!folder) return fail(errno);
    return create(std::move(folder), access);
}

Error OutputFile::create(std::shared_ptr<const Fd> folder, Access access) {
    folder_ = std::move(folder);
    const int dir = folder_->get();
    const int mode = access == Access::ReadWrite ? O_RDWR : O_WRONLY;
    if (unnamedAllowed.load(std::memory_order_relaxed)) {
        // Mode 0666 lets the umask decide, as for any new file.
        file_.reset(::openat(dir, ".", O_TMPFILE | mode | O_CLOEXEC, 0666));
        const int err = errno;
        // Only a file system without unnamed files falls back; any other refusal is the answer.
        if (!file_.valid() && err != EOPNOTSUPP && err != EISDIR && err != EINVAL) return fail(err);
    }
    for (int attempt = 0; !file_.valid() && attempt < kNameAttempts; ++attempt) {
        std::string name = newTempName();
        file_.reset(::openat(dir, name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | mode | O_CLOEXEC, 0666));
        if (file_.valid()) {
            tempName_ = std::move(name);
            registration_ = registerTemporary(dir, tempName_.c_str());
        } else if (errno != EEXIST) {
            return fail(errno);
        }
    }
    if (!file_.valid()) return fail(EEXIST);
    return Error::None;
}

Error OutputFile::flush() {
    if (!file_.valid()) return Error::Io;
    if (!writeAll(file_.get(), buffer_.data(), buffer_.size())) return fail(errno);
    flushed_ += buffer_.size();
    buffer_.clear();
    return Error::None;
}

Error OutputFile::readAt(std::span<std::uint8_t> bytes, std::uint64_t offset) {
    if (!file_.valid()) return Error::Io;
    const int err = wholeRange(::pread, file_.get(), bytes.data(), bytes.size(), offset);
    return err == 0 ? Error::None : fail(err);
}

Error OutputFile::writeAt(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    if (!file_.valid()) return Error::Io;
    const int err = wholeRange(::pwrite, file_.get(), bytes.data(), bytes.size(), offset);
    return err == 0 ? Error::None : fail(err);
}

Error OutputFile::write(std::span<const std::uint8_t> bytes) {
    if (!file_.valid()) return Error::Io;
    if (buffer_.empty() && bytes.size() >= kDirectWrite) {
        if (!writeAll(file_.get(), bytes.data(), bytes.size())) return fail(errno);
        flushed_ += bytes.size();
        return Error::None;
    }
    if (buffer_.size() + bytes.size() > kBufferSize) {
        CAB_TRY(flush());
        if (bytes.size() >= kBufferSize) {
            if (!writeAll(file_.get(), bytes.data(), bytes.size())) return fail(errno);
            flushed_ += bytes.size();
            return Error::None;
        }
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return Error::None;
}

Error OutputFile::openUnnamed(std::shared_ptr<const Fd> folder) {
    abandon();
    errno_ = 0;
    leaf_.clear();
    if (!folder) return fail(EBADF);
    if (!unnamedAllowed.load(std::memory_order_relaxed)) return fail(EOPNOTSUPP);
    folder_ = std::move(folder);
    file_.reset(::openat(folder_->get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    if (!file_.valid()) return fail(errno);
    return Error::None;
}

Error OutputFile::finishContent(const FileFinish& finish) {
    CAB_TRY(flush());
    // A file that waits for its name keeps no buffer meanwhile.
    buffer_.shrink_to_fit();
    const int fd = file_.get();
    if (finish.modified) {
        timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_NOW;
        times[1].tv_sec = *finish.modified;
        times[1].tv_nsec = 0;
        if (::futimens(fd, times) != 0) return fail(errno);
    }
    if (finish.readOnly || finish.executable) {
        // The mode the umask gave the new file, narrowed or widened as the finish asks.
        struct stat st {};
        if (::fstat(fd, &st) != 0) return fail(errno);
        mode_t mode = st.st_mode & 07777;
        if (finish.readOnly) mode &= ~static_cast<mode_t>(0222);
        if (finish.executable) mode |= (mode & 0444) >> 2;
        if (mode != (st.st_mode & 07777) && ::fchmod(fd, mode) != 0) return fail(errno);
    }
    return Error::None;
}

Error OutputFile::commit(const FileFinish& finish) {
    CAB_TRY(finishContent(finish));
    return placeAndClose(folder_, leaf_.c_str());
}

Error OutputFile::syncData() {
    CAB_TRY(flush());
    if (::fdatasync(file_.get()) != 0) return fail(errno);
    return Error::None;
}

Error OutputFile::place(std::shared_ptr<const Fd> folder, const char* leaf) {
    if (!file_.valid()) return Error::Io;
    const std::string_view name(leaf);
    if (!folder || name.empty() || name == "." || name == "..") return fail(EINVAL);
    return placeAndClose(std::move(folder), leaf);
}

Error OutputFile::placeAndClose(std::shared_ptr<const Fd> folder, const char* leaf) {
    CAB_TRY(flush());
    const Error placed = linkIntoPlace(folder, leaf);
    if (placed != Error::None && errno_ == EXDEV && tempName_.empty()) {
        CAB_TRY(copyInto(std::move(folder), leaf));
    } else if (placed != Error::None) {
        return placed;
    }
    const bool closed = file_.close();
    const int err = errno;
    folder_.reset();
    buffer_.clear();
    buffer_.shrink_to_fit();
    flushed_ = 0;
    // The file is in place; a close that fails now reports a late write-back error all the same.
    if (!closed) {
        errno_ = err;
        return Error::Io;
    }
    return Error::None;
}

// Where the target lies on another file system than the unnamed file (a mount below the
// destination), no link can reach it: its bytes, time and mode go into a new file there.
Error OutputFile::copyInto(std::shared_ptr<const Fd> folder, const char* leaf) {
    OutputFile copy;
    copy.leaf_ = leaf;
    if (copy.create(std::move(folder), Access::Write) != Error::None) return fail(copy.lastErrno());
    struct stat st {};
    if (::fstat(file_.get(), &st) != 0) return fail(errno);
    std::vector<std::uint8_t> chunk(std::min<std::uint64_t>(kBufferSize, std::max<off_t>(st.st_size, 1)));
    for (std::uint64_t at = 0; at < static_cast<std::uint64_t>(st.st_size);) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), st.st_size - at));
        if (const int err = wholeRange(::pread, file_.get(), chunk.data(), n, at)) return fail(err);
        if (copy.write({chunk.data(), n}) != Error::None) return fail(copy.lastErrno());
        at += n;
    }
    if (copy.flush() != Error::None) return fail(copy.lastErrno());
    const timespec times[2] = {{0, UTIME_NOW}, st.st_mtim};
    if (::futimens(copy.file_.get(), times) != 0 || ::fchmod(copy.file_.get(), st.st_mode & 07777) != 0)
        return fail(errno);
    if (copy.placeAndClose(copy.folder_, leaf) != Error::None) return fail(copy.lastErrno());
    return Error::None;
}

// A named temporary is renamed over the target. An unnamed one is linked under the target's name
// when that is free; a link cannot replace a name, so otherwise it is flushed, linked under a fresh
// hidden name and at once renamed over the target, which replaces the old file (or a link at its
// name) in one step. Between those two calls the hidden name is registered for the signal handler;
// only a SIGKILL in that instant can leave it, and a later run into the folder removes it once
// this process is gone. Whatever takes an existing name is flushed first.
Error OutputFile::linkIntoPlace(const std::shared_ptr<const Fd>& into, const char* leaf) {
    const int folder = into->get();
    replacedExisting_ = false;
    if (!tempName_.empty()) {
        replacedExisting_ = existsIn(folder, leaf);
        if (replacedExisting_ && ::fdatasync(file_.get()) != 0) return fail(errno);
        if (::renameat(folder_->get(), tempName_.c_str(), folder, leaf) != 0) return fail(errno);
        tempName_.clear();
        unregisterTemporary(registration_);
        return Error::None;
    }
    if (linkUnnamed(file_.get(), folder, leaf) == 0) return Error::None;
    if (errno != EEXIST) return failKeepingFile(errno);
    replacedExisting_ = true;
    if (::fdatasync(file_.get()) != 0) return fail(errno);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = newTempName();
        if (linkUnnamed(file_.get(), folder, name.c_str()) != 0) {
            if (errno == EEXIST) continue;
            return fail(errno);
        }
        tempName_ = std::move(name);
        folder_ = into;
        registration_ = registerTemporary(folder, tempName_.c_str());
        stopHereInTests();
        if (::renameat(folder, tempName_.c_str(), folder, leaf) != 0) return fail(errno);
        tempName_.clear();
        unregisterTemporary(registration_);
        return Error::None;
    }
    return fail(EEXIST);
}

// A link that another file system refuses leaves the file open for a copy.
Error OutputFile::failKeepingFile(int err) {
    if (err != EXDEV) return fail(err);
    errno_ = err;
    return Error::Io;
}

}  // namespace brixamo::cab
