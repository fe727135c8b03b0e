// SPDX-License-Identifier: MIT
#pragma once
// The one file-writing layer: every file the program creates, an extracted file or a cabinet, is
// written here, beside its target, under no name at all (O_TMPFILE) and linked into place only once
// it is complete, so a failed, cancelled or killed run leaves nothing behind and an earlier file at
// the target is replaced only by a complete one. Where the file system cannot make a file without a
// name, the temporary is a hidden ".brixamo-<pid>-<hex>.tmp" beside the target, removed on SIGINT,
// SIGTERM, SIGHUP and SIGPIPE (and by any failure or abandon); only SIGKILL can leave one of those,
// and the first run that enters the folder after that process is gone removes it.
//
// Durability, for every file written here: a file is flushed to disk (fdatasync) before it takes
// the place of a file that already exists, so a crash can never trade a complete old file for an
// empty new one; a file under a new name is not flushed, since a crash can then cost only this
// run's own output, which the user runs again.
//
// Links: the destination the caller names may itself be a link the user made (but not one another
// user planted in a shared folder: openDestination); below it, no folder is ever entered through a
// symbolic link (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or one O_NOFOLLOW step a
// folder where the kernel lacks it), and a link at the final name is replaced, never written
// through. The same rule makes the folders below a destination (makeFoldersBeneath) and reads a
// tree for packing (SourceFolders), so it is written here alone.
//
// Objects are independent: several threads may write files at once; the only shared state is the
// registry of named temporaries that the signal handler reads.

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cab/common/Error.h"

namespace brixamo::cab {

// The folder of path ("." when it has none, "/" for a file at the root).
std::string folderOf(const std::string& path);
// The last component of path.
std::string leafOf(const std::string& path);
// The folder part of a relative name: "" for a bare name.
std::string_view folderPart(const std::string& relative);
// Where path is a root folder, "/" and then name (a packed tree's file, a destination's target):
// the position of that "/"; std::string::npos otherwise.
std::size_t rootBefore(const std::string& path, const std::string& name);
// Opens path for reading without waiting: a FIFO with no writer or a device opens at once, for
// the caller's fstat to refuse it as no regular file. -1 with errno on failure.
int openForReading(const std::string& path);
// Writes all n bytes, through short writes and interrupted calls; false with errno on failure.
bool writeAll(int fd, const std::uint8_t* p, std::size_t n);

// One file descriptor, closed when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);
    // Closes now, reporting the error a late write-back can surface only here.
    bool close();

  private:
    int fd_;
};

// The destination folder given, which may be a link the user made: the kernel's rule for shared
// folders applies to it, so a link in a sticky, world-writable folder (/tmp) is followed only when
// it belongs to the user or to that folder's owner. An O_PATH descriptor, or -1 with errno (ELOOP
// for a link not followed, ENOTDIR for a file).
int openDestination(const std::string& given);

// The folder `relative` below the open folder `base`, entered one component at a time without
// following any symbolic link; "" gives base itself. A descriptor opened with access (O_PATH, or
// O_RDONLY to list the folder), or -1 with errno (ELOOP where a link stands in the way, ENOTDIR
// where a file does, EXDEV for a ".." component).
int openFolderBeneath(int base, std::string_view relative, int access = O_PATH);

// What makeFoldersBeneath did: the deepest folder entered, or where and why it stopped.
struct MadeFolders {
    Fd folder;                      // the deepest folder (O_PATH); invalid on failure
    std::vector<std::string> made;  // each folder created, relative to base, outermost first
    std::string stoppedAt;          // on failure: relative up to the component that failed
    int error = 0;                  // on failure: ELOOP where a symbolic link stands, else the errno
};

// Makes every missing folder of `relative` below the open folder base, the rule a file's folder
// below a destination is entered by: one component at a time, each entered with O_NOFOLLOW, and
// one that is missing made with mkdirat in the folder entered before it and then entered the same
// way, so a link planted at its name meanwhile fails the walk and nothing is made through it.
// Empty and "." components are skipped; ".." fails with EXDEV.
MadeFolders makeFoldersBeneath(int base, std::string_view relative);

// Removes the empty folder `relative` below base, entering the folders above it without following
// a symbolic link, so that a link put in place of one of them cannot have a folder elsewhere taken
// away. false with errno on failure.
bool removeFolderBeneath(int base, std::string_view relative);

// Files read for packing, opened through the folders of the tree they were listed in. The folders
// below the tree's root are entered without following a symbolic link, since the listing entered
// none: a link there now was put in after the folder was listed, and whatever it leads to is no
// part of the tree. A link at the file's own name is followed, as the listing follows it. The
// last folder stays open, since a tree's files come folder by folder: a file then costs one openat.
class SourceFolders {
  public:
    // The file relative (components between "/") below root, which is opened as the user gave it;
    // without waiting, as openForReading. -1 with errno on failure.
    int open(std::string_view root, const std::string& relative);
    // Whether the last open that failed did so on the way to the file's folder, not at its name.
    bool failedOnFolder() const { return failedOnFolder_; }

  private:
    std::string root_;
    Fd rootFolder_;
    std::string folder_;  // relative to root_, "" for the root itself
    Fd lastFolder_;
    bool failedOnFolder_ = false;
};

// The folders a run writes its files into, each entered once (as OutputFile::open enters it) and
// shared by every file written there: a cabinet's files come folder by folder, and entering the
// destination and the folders below it again for each small file costs more system calls than
// writing the file. A folder stays the one that was entered, whatever is renamed or planted at its
// path later. Safe for several threads.
class FolderCache {
  public:
    // The folder relative (its components, "" for the destination itself) below destination;
    // nullptr with errno on failure.
    std::shared_ptr<const Fd> open(const std::string& destination, std::string_view relative);

  private:
    struct Entry {
        std::string destination;
        std::string relative;
        std::shared_ptr<const Fd> folder;
    };
    static constexpr std::size_t kEntries = 32;  // folders kept open; the oldest goes first

    std::mutex mutex_;
    std::vector<Entry> entries_;  // the most recently used last
};

// What a finished file gets besides its bytes.
struct FileFinish {
    std::optional<std::time_t> modified;  // left as now when absent
    bool readOnly = false;                // clears every write bit
    bool executable = false;              // adds x wherever r is set
};

// One file being written beside its target, linked into place by commit(). Every call returns
// Error::Io on failure, with lastErrno() telling why; a failed call abandons the file.
class OutputFile {
  public:
    enum class Access { Write, ReadWrite };  // ReadWrite lets the owner read back what it wrote

    OutputFile() = default;
    ~OutputFile();  // abandons a file not committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The file destination + "/" + relative. The destination is opened as given (it may be a link
    // the user made) and must exist; every folder of relative is entered without following links
    // and must exist too. relative's last component is the file's name.
    Error open(const std::string& destination, const std::string& relative, Access access = Access::Write);
    // The same, with the folder taken from (or entered once into) folders.
    Error open(FolderCache& folders, const std::string& destination, const std::string& relative,
               Access access = Access::Write);
    // The file at target, whose folder is the destination: only the final name is protected.
    Error open(const std::string& target, Access access = Access::Write);

    // Appends bytes, buffered.
    Error write(std::span<const std::uint8_t> bytes);
    // Writes out what is buffered, so that positioned reads and writes see every byte appended.
    Error flush();
    // Positioned reads (with Access::ReadWrite) and writes of exactly bytes.size() bytes; they
    // leave what write() appends next where it was.
    Error readAt(std::span<std::uint8_t> bytes, std::uint64_t offset);
    Error writeAt(std::span<const std::uint8_t> bytes, std::uint64_t offset);
    // Bytes appended so far.
    std::uint64_t size() const { return flushed_ + buffer_.size(); }

    // Writes what is buffered, applies times and mode, and puts the file in place of its target.
    Error commit(const FileFinish& finish = {});

    // A file that is written before its name is known: unnamed (O_TMPFILE) in folder, which may
    // be any folder of the target's file system. Error::Io with EOPNOTSUPP where the file system
    // cannot make one (no named temporary is made instead: it would be seen, and left by a kill).
    Error openUnnamed(std::shared_ptr<const Fd> folder);
    // Writes what is buffered and applies times and mode; the file stays open and unnamed.
    Error finishContent(const FileFinish& finish);
    // Gives the finished file its name leaf in folder, replacing what is there, and closes it.
    // Where folder lies on another file system, the bytes are copied there instead.
    Error place(std::shared_ptr<const Fd> folder, const char* leaf);
    // Drops the file; the target stays as it was.
    void abandon();

    // Flushes the data written so far to the disk now, ahead of a place() that will replace a file.
    Error syncData();
    // Whether the last commit or place took the place of a file that was there.
    bool replacedExisting() const { return replacedExisting_; }

    bool isOpen() const { return file_.valid(); }
    // errno of the system call that failed last, 0 when none did.
    int lastErrno() const { return errno_; }

  private:
    Error fail(int err);
    // Takes the target's name from relative; false when it names no file.
    bool takeLeaf(const std::string& relative);
    // Makes the temporary in folder, where the target lies.
    Error create(std::shared_ptr<const Fd> folder, Access access);
    Error placeAndClose(std::shared_ptr<const Fd> folder, const char* leaf);
    Error linkIntoPlace(const std::shared_ptr<const Fd>& into, const char* leaf);
    Error copyInto(std::shared_ptr<const Fd> folder, const char* leaf);
    Error failKeepingFile(int err);

    std::shared_ptr<const Fd> folder_;  // where the target lies
    Fd file_;                           // the temporary
    std::string leaf_;                  // the target's name in folder_
    std::string tempName_;              // the named temporary in folder_, when unnamed ones are not to be had
    int registration_ = -1;             // its slot in the signal registry, -1 for none
    std::vector<std::uint8_t> buffer_;
    std::uint64_t flushed_ = 0;
    int errno_ = 0;
    bool replacedExisting_ = false;
};

// The first SIGINT from now on is taken as a Cancel: onInterrupt runs inside the signal handler (so
// it may only do what a handler may, such as write to a pipe) and the run goes on; the next SIGINT
// ends the process, removing named temporaries, as every SIGINT does without this.
void takeInterruptAsCancel(void (*onInterrupt)());
// Whether an interrupt was taken as a Cancel: whoever processes events between files should do so
// at once, not at their usual pace.
bool interruptTakenAsCancel();

// For tests: a test build calls the hook at these points, with the folder descriptor and the name
// (or the path below it) about to be made or entered, so that a test can change the tree in the
// instant the walk is most exposed; a release build never calls it. An empty hook removes it.
enum class TestPoint {
    BeforeMakingFolder,    // makeFoldersBeneath found name missing in folder and is about to make it
    BeforeEnteringSource,  // SourceFolders is about to enter name below the tree's root folder
};
void setTestHook(std::function<void(TestPoint, int folder, const std::string& name)> hook);

// For tests: false makes every new temporary a named one, as on a file system without O_TMPFILE.
void setUnnamedTemporariesAllowed(bool allowed);
// For tests: false enters folders one O_NOFOLLOW step at a time, as on a kernel without openat2.
void setOpenat2Allowed(bool allowed);

}  // namespace brixamo::cab
