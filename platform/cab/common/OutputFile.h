// SPDX-License-Identifier: MIT
#pragma once
// The output file: every file the program creates, an extracted file or a cabinet, is written
// here, beside its target, as a temporary (Temporaries.h) and linked into place only once it is
// complete, so a failed, cancelled or killed run leaves nothing behind and an earlier file at the
// target is replaced only by a complete one. A link at the final name is replaced, never written
// through; the folders on the way are entered as FolderAccess.h says.
//
// Durability, for every file written here: a file is flushed to disk (fdatasync) before it takes
// the place of a file that already exists, so a crash can never trade a complete old file for an
// empty new one; a file under a new name is not flushed, since a crash can then cost only this
// run's own output, which the user runs again.
//
// Objects are independent: several threads may write files at once; the only shared state is the
// registry of named temporaries that the signal handler reads.

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cab/common/Error.h"
#include "platform/cab/common/Fd.h"
#include "platform/cab/common/FolderCache.h"
#include "platform/cab/common/Temporaries.h"

namespace brixamo::cab {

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
    Error open(FolderCache& folders, std::string_view destination, std::string_view relative,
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
    // The same, but the file stays open under its name until closePlaced(), so that whoever
    // gives names in order need not wait for the close as well.
    Error placeLeavingOpen(std::shared_ptr<const Fd> folder, const char* leaf);
    // Closes a file placed by placeLeavingOpen(), reporting a late write-back error.
    Error closePlaced();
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
    bool takeLeaf(std::string_view relative);
    // Makes the temporary in folder, where the target lies.
    Error create(std::shared_ptr<const Fd> folder, Access access);
    Error placeAndClose(std::shared_ptr<const Fd> folder, const char* leaf);
    Error placeKeepingOpen(std::shared_ptr<const Fd> folder, const char* leaf);
    Error linkIntoPlace(const std::shared_ptr<const Fd>& into, const char* leaf);
    Error copyInto(std::shared_ptr<const Fd> folder, const char* leaf);
    Error failKeepingFile(int err);

    std::shared_ptr<const Fd> folder_;  // where the target lies
    Fd file_;                           // the temporary
    std::string leaf_;                  // the target's name in folder_
    NamedTemporary named_;              // the file's hidden name in folder_, when it has one
    std::vector<std::uint8_t> buffer_;
    std::uint64_t flushed_ = 0;
    int errno_ = 0;
    bool replacedExisting_ = false;
};

}  // namespace brixamo::cab
