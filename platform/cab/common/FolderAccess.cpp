// SPDX-License-Identifier: MIT
#include "platform/cab/common/FolderAccess.h"

#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <mutex>

#include "platform/cab/common/Paths.h"

namespace brixamo::cab {

namespace {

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

std::atomic<bool> openat2Missing{false};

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

MadeFolders makeFoldersBeneath(int base, std::string_view relative) {
    MadeFolders result;
    Fd folder;  // the level entered last; base itself until the first one is
    std::size_t at = 0;
    std::size_t end = 0;
    std::string part;
    while (nextPart(relative, at, part, end)) {
        bool made = false;
        const int above = folder.valid() ? folder.get() : base;
        const int next = part == ".." ? (errno = EXDEV, -1) : enterOrMake(above, part, made);
        const int err = errno;
        if (made) result.made.emplace_back(relative.substr(0, end));
        folder.reset(next);
        if (next < 0) {
            result.stoppedAt = std::string(relative.substr(0, end));
            result.error = err;
            return result;
        }
    }
    if (!folder.valid()) folder.reset(::openat(base, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        result.error = errno;
        return result;
    }
    result.folder = std::make_shared<const Fd>(std::move(folder));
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

void setOpenat2Allowed(bool allowed) {
    openat2Missing.store(!allowed);
}

}  // namespace brixamo::cab
