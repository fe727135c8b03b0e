// SPDX-License-Identifier: MIT
#include "platform/cab/common/OutputFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>

#include "platform/cab/common/FolderAccess.h"
#include "platform/cab/common/Paths.h"

namespace brixamo::cab {

namespace {

constexpr std::size_t kBufferSize = 1024 * 1024;
constexpr std::size_t kDirectWrite = 256 * 1024;  // a piece this large goes to the file unbuffered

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

}  // namespace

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
    named_.remove();
    folder_.reset();
    buffer_.clear();
    buffer_.shrink_to_fit();
    flushed_ = 0;
}

Error OutputFile::open(const std::string& target, Access access) {
    if (target.empty() || target.back() == '/') return fail(EISDIR);
    return open(folderOf(target), leafOf(target), access);
}

bool OutputFile::takeLeaf(std::string_view relative) {
    leaf_ = relative.substr(relative.rfind('/') + 1);  // npos + 1 is 0
    return !leaf_.empty() && leaf_ != "." && leaf_ != "..";
}

Error OutputFile::open(const std::string& destination, const std::string& relative, Access access) {
    FolderCache once;  // this file's alone
    return open(once, destination, relative, access);
}

Error OutputFile::open(FolderCache& folders, std::string_view destination, std::string_view relative,
                       Access access) {
    abandon();
    errno_ = 0;
    if (!takeLeaf(relative)) return fail(EINVAL);
    const std::size_t slash = relative.rfind('/');
    std::shared_ptr<const Fd> folder = folders.open(
        destination, slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash));
    if (!folder) return fail(errno);
    return create(std::move(folder), access);
}

Error OutputFile::create(std::shared_ptr<const Fd> folder, Access access) {
    folder_ = std::move(folder);
    const int dir = folder_->get();
    const int mode = access == Access::ReadWrite ? O_RDWR : O_WRONLY;
    file_.reset(makeUnnamedFile(dir, mode));
    if (file_.valid()) return Error::None;
    // Only a file system without unnamed files falls back; any other refusal is the answer.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail(errno);
    file_.reset(named_.create(dir, mode));
    return file_.valid() ? Error::None : fail(errno);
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
    folder_ = std::move(folder);
    file_.reset(makeUnnamedFile(folder_->get(), O_RDWR));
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

namespace {

bool namesAFile(std::string_view leaf) {
    return !leaf.empty() && leaf != "." && leaf != "..";
}

}  // namespace

Error OutputFile::place(std::shared_ptr<const Fd> folder, const char* leaf) {
    if (!file_.valid()) return Error::Io;
    if (!folder || !namesAFile(leaf)) return fail(EINVAL);
    return placeAndClose(std::move(folder), leaf);
}

Error OutputFile::placeLeavingOpen(std::shared_ptr<const Fd> folder, const char* leaf) {
    if (!file_.valid()) return Error::Io;
    if (!folder || !namesAFile(leaf)) return fail(EINVAL);
    return placeKeepingOpen(std::move(folder), leaf);
}

Error OutputFile::placeAndClose(std::shared_ptr<const Fd> folder, const char* leaf) {
    CAB_TRY(placeKeepingOpen(std::move(folder), leaf));
    return closePlaced();
}

Error OutputFile::placeKeepingOpen(std::shared_ptr<const Fd> folder, const char* leaf) {
    CAB_TRY(flush());
    const Error placed = linkIntoPlace(folder, leaf);
    if (placed != Error::None && errno_ == EXDEV && !named_.named()) {
        CAB_TRY(copyInto(std::move(folder), leaf));
    } else if (placed != Error::None) {
        return placed;
    }
    folder_.reset();
    buffer_.clear();
    buffer_.shrink_to_fit();
    flushed_ = 0;
    return Error::None;
}

Error OutputFile::closePlaced() {
    const bool closed = file_.close();
    const int err = errno;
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
    if (!file_.valid()) return fail(EBADF);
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
    replacedExisting_ = copy.replacedExisting_;
    return Error::None;
}

// A named temporary is renamed over the target. An unnamed one is linked under the target's name
// when that is free; a link cannot replace a name, so otherwise it is flushed, linked under a fresh
// hidden name and at once renamed over the target, which replaces the old file (or a link at its
// name) in one step. The hidden name is registered for the signal handler before it exists; only
// a SIGKILL in that instant can leave it, and a later run into the folder removes it once this
// process is gone. Whatever takes an existing name is flushed first. Where into lies on another
// file system, either link fails with EXDEV and the file stays open, for the caller to copy.
Error OutputFile::linkIntoPlace(const std::shared_ptr<const Fd>& into, const char* leaf) {
    const int folder = into->get();
    replacedExisting_ = false;
    if (named_.named()) {
        replacedExisting_ = existsIn(folder, leaf);
        if (replacedExisting_ && ::fdatasync(file_.get()) != 0) return fail(errno);
        if (::renameat(named_.folder(), named_.name(), folder, leaf) != 0) return fail(errno);
        named_.forget();
        return Error::None;
    }
    if (linkUnnamedFile(file_.get(), folder, leaf) == 0) return Error::None;
    if (errno != EEXIST) return failKeepingFile(errno);
    replacedExisting_ = true;
    if (::fdatasync(file_.get()) != 0) return fail(errno);
    if (!named_.link(file_.get(), folder)) return failKeepingFile(errno);
    folder_ = into;
    stopHereInTests();
    if (::renameat(folder, named_.name(), folder, leaf) != 0) return fail(errno);
    named_.forget();
    return Error::None;
}

// A link that another file system refuses leaves the file open for a copy.
Error OutputFile::failKeepingFile(int err) {
    if (err != EXDEV) return fail(err);
    errno_ = err;
    return Error::Io;
}

}  // namespace brixamo::cab
