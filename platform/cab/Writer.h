#pragma once
// A streaming cabinet writer: MSZIP folders, checksummed data blocks, files in the order added.
// The compressed blocks are written as they are made and the records put in front of them on
// close (CabinetOutput); memory stays bounded whatever the files' sizes, and the build needs no
// more room than the finished cabinet. The cabinet has no name until close() links it into place;
// a failure or an abandoned writer leaves nothing behind and any earlier file at the target as it
// was.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/cab/Codec.h"
#include "platform/cab/Format.h"

namespace brixamo::cab {

// What one cabinet may hold: the format's limits unless a test lowers them to reach the checks.
struct WriterLimits {
    std::size_t blocksPerFolder = kMaxBlocksPerFolder;  // a new folder starts before this is exceeded
    std::size_t files = kMaxFiles;
    std::size_t folders = kMaxFolders;
    std::uint64_t cabinetSize = kMaxCabinetSize;

    std::uint64_t folderCapacity() const { return std::uint64_t{blocksPerFolder} * kMaxBlockUncompressed; }
};

class Writer {
  public:
    // threads: how many compress a folder's blocks at once; 0 for one a processor (at most 16).
    // The cabinet is the same whatever the number.
    explicit Writer(WriterLimits limits = {}, unsigned threads = 0);
    ~Writer();  // abandons a cabinet still open
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Opens a new cabinet to be written at path (bytes as the file system takes them).
    Error create(const std::string& path);
    // Appends the regular file at sourcePath under name: UTF-8 with "/" between folders, stored with
    // "\" and flagged UTF-8 when it is not plain ASCII. The file's modification time (local DOS
    // time) and its owner's write and execute permissions go with it.
    Error addFile(const std::string& sourcePath, const std::string& name);
    // Completes the cabinet and renames it into place.
    Error close();
    // Drops the open cabinet and its temporary files; the target is left as it was.
    void abandon();

    bool isOpen() const { return cabinet_ != nullptr; }
    // The last failure, in words for a person. Every failure but a call out of order (create while
    // open, addFile or close with none open) also abandons the open cabinet.
    const std::string& lastError() const { return lastError_; }

  private:
    struct Cabinet;
    Error fail(Error error, std::string text);  // abandons the open cabinet
    Error refuse(std::string text);             // a call out of order; the open cabinet stays

    WriterLimits limits_;
    unsigned threads_;
    std::unique_ptr<Cabinet> cabinet_;
    std::string lastError_;
};

}  // namespace brixamo::cab
