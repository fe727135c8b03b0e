// SPDX-License-Identifier: MIT
#pragma once
// A streaming cabinet writer: MSZIP folders (or another codec's), checksummed data blocks, files in
// the order added. A new folder starts at a file boundary every few MiB, so that folders can be
// decoded independently. Packing runs as a pipeline, started once the files added hold enough data
// to use its threads (a few small files are read and encoded by close() itself, into the same
// blocks): addFile() opens the file and queues it; a reader thread fills 128 KiB segments of a folder's
// input, a pool of compressors encodes segments as they come, and a writer thread appends the finished blocks
// in order. Each MSZIP block is encoded with the 32 KiB of input before it as history; a codec whose blocks
// carry state is given a folder's segments in turn on one compressor, folders side by side. Either way the
// cabinet is the same for any number of threads. Memory stays bounded whatever the files' sizes, and the
// build needs no more room than the finished cabinet (CabinetOutput). The cabinet has no name
// until close() links it into place; a failure or an abandoned writer leaves nothing behind and
// any earlier file at the target as it was.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/cab/common/Codec.h"
#include "platform/cab/common/Failure.h"
#include "platform/cab/common/Format.h"
#include "platform/cab/write/Encoders.h"

namespace brixamo::cab {

// A folder is closed at the next file boundary once it holds this much input: small enough for a
// cabinet of a few dozen MiB to give every core a folder to decode, large enough that restarting
// the history costs MSZIP next to nothing (bench/pack-levels.sh).
inline constexpr std::uint64_t kFolderTarget = 4 << 20;

// Below this much added data a cabinet is packed without starting a thread.
inline constexpr std::uint64_t kThreadsFromBytes = 256 << 10;

// Input added but not yet compressed and written, for each compressor: addFile() waits while more
// is outstanding. One compressor encodes MSZIP (level 6) at 7 MB/s on text and 12 MB/s on
// binaries on a busy shared CPU, faster on an idle one, so the compressors finish what is
// outstanding within about 0.15 s whatever their number: the file being added is the one being
// compressed, a cancel between files costs little work, and close() has no more than that left to
// do. It is still several times the segments in flight, so the compressors never run dry between
// two files. A codec whose blocks carry state encodes a folder on one compressor, which then
// needs a whole folder outstanding.
inline constexpr std::uint64_t kOutstandingPerCompressor = 1 << 20;

// What one cabinet may hold: the format's limits unless a test lowers them to reach the checks.
struct WriterLimits {
    std::size_t blocksPerFolder = kMaxBlocksPerFolder;  // a new folder starts before this is exceeded
    std::size_t files = kMaxFiles;
    std::size_t folders = kMaxFolders;
    std::uint64_t cabinetSize = kMaxCabinetSize;
    std::uint64_t folderTarget = kFolderTarget;
    // Files holding less data than this are packed on the calling thread at close(): below it the
    // pipeline's threads cost more than they save. The cabinet is the same either way.
    std::uint64_t threadsFromBytes = kThreadsFromBytes;

    std::uint64_t folderCapacity() const { return std::uint64_t{blocksPerFolder} * kMaxBlockUncompressed; }
};

// Makes a compressor: one for each compressor thread, and for a codec whose blocks carry state, one
// for each folder. Every compressor it makes writes the same typeCompress.
using CompressorFactory = std::function<std::unique_ptr<Compressor>()>;

// Where addFile reads a file from: a path opened as given, or the root of a tree being packed, below
// which the file lies under its name in the cabinet.
struct SourceFile {
    std::string path;
    bool treeRoot = false;  // path is the tree's root, and the file is the name added below it
};

class Writer {
  public:
    // threads: how many compress at once; 0 for one a processor the process may run on.
    // The cabinet is the same whatever the number. makeCompressor: the encoder each of them uses.
    explicit Writer(WriterLimits limits = {}, unsigned threads = 0,
                    CompressorFactory makeCompressor = makeMszipCompressor);
    ~Writer();  // abandons a cabinet still open
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Opens a new cabinet to be written at path (bytes as the file system takes them).
    Error create(const std::string& path);
    // Appends the regular file at sourcePath under name: UTF-8 with "/" between folders, stored with
    // "\" and flagged UTF-8 when it is not plain ASCII. What would not come back as its own file is
    // refused: a name holding "\", one over 255 bytes, one whose first folder reads as a drive
    // ("c:/"), and one that reads back as a name already added (as our reader reads it: names
    // that are not UTF-8 as Windows-1252, made safe). The file's modification time (local DOS
    // time) and its owner's write and execute permissions go with it. The source is the file
    // at source.path, opened as given, or for a file of a tree packed (source.treeRoot) name below
    // that root, whose folders are entered without following a symbolic link: one put in place of
    // a folder fails. The file is read after the call returns: a failure to read it fails a later
    // addFile() or close(). The call waits while more input is outstanding than the compressors
    // finish in a moment (kOutstandingPerCompressor), so the file just added is the one being
    // compressed and close() has little left to do; while it waits, idle() runs on the calling
    // thread.
    Error addFile(const SourceFile& source, const std::string& name);
    // The file at sourcePath, opened as given.
    Error addFile(const std::string& sourcePath, const std::string& name) {
        return addFile(SourceFile{sourcePath, false}, name);
    }
    // Waits for every file to be packed, completes the cabinet and puts it in place.
    Error close();
    // Drops the open cabinet and its temporary files; the target is left as it was.
    void abandon();

    bool isOpen() const { return cabinet_ != nullptr; }
    // What the last failure was. Every failure but a call out of order (create while open, addFile
    // or close with none open) also abandons the open cabinet.
    const Failure& lastFailure() const { return lastFailure_; }

    // The threads a writer made with threads = 0 compresses on.
    static unsigned defaultThreads();

  private:
    struct PendingCabinet;
    Error fail(Failure failure);  // abandons the open cabinet
    Error refuse();               // a call out of order; the open cabinet stays

    WriterLimits limits_;
    unsigned threads_;
    CompressorFactory makeCompressor_;
    std::unique_ptr<PendingCabinet> cabinet_;
    Failure lastFailure_;
};

}  // namespace brixamo::cab
