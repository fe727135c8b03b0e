// SPDX-License-Identifier: MIT
#pragma once
// One folder's output as a stream of bytes: its data blocks read in order, checked and decoded,
// across the cabinets of a set when the folder runs on from one cabinet into the next.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/cab/common/Codec.h"
#include "platform/cab/common/Failure.h"
#include "platform/cab/read/Cabinet.h"

namespace brixamo::cab {

// One cabinet's part of a folder.
struct FolderSegment {
    Cabinet* cabinet = nullptr;
    std::size_t folder = 0;
};

// The parts of one folder, in set order. The walker appends a part when it opens the next cabinet.
struct FolderParts {
    std::vector<FolderSegment> segments;
};

class ByteSink {
  public:
    virtual ~ByteSink() = default;
    virtual Error write(std::span<const std::uint8_t> bytes) = 0;
};

// Self-contained (no globals), so that folders can be decoded on several threads at once. Between
// blocks it calls idle(), which runs the idle handler on the calling thread.

class FolderStream {
  public:
    // Called when the parts known so far are used up: appends the next one to parts, or leaves them
    // as they are when the folder ends there.
    using NeedMore = std::function<Error()>;

    FolderStream(const FolderParts& parts, NeedMore needMore);
    ~FolderStream();
    FolderStream(const FolderStream&) = delete;
    FolderStream& operator=(const FolderStream&) = delete;

    // Hands the folder's bytes [offset, offset + size) to sink. Reading on from where the last read
    // ended costs only the bytes between. The first read that goes back before the current block
    // decodes the folder once more from its start, this time keeping every block in an unnamed
    // temporary file, from which that read and every later one that goes back are served: a folder
    // is decoded at most twice, however its files are laid out.
    // Error::BadData when the folder's data ends first or is damaged; failure() then says where.
    // A sink's error is returned as it is, with failure() left empty.
    Error read(std::uint64_t offset, std::uint64_t size, ByteSink& sink);

    // Why the last failed read stopped.
    const Failure& failure() const { return failure_; }
    // Data blocks decoded so far, every restart included.
    std::uint64_t blocksDecoded() const { return blocksDecoded_; }
    // Gives back the read buffer while the stream waits; the next read takes a new one.
    void releaseBuffer();
    // The folder's output up to which every block decoded: after a failed read, the bytes before
    // this still come out of a new stream.
    std::uint64_t decodedEnd() const { return blockStart_ + blockLen_; }
    // Blocks that every stream sharing blocksLeft may still decode, restarts included: once they
    // are used up a read fails with Problem::TooScattered, so that the work stays bounded however
    // often the folder's reader is dropped and started again.
    void shareDecodeBudget(std::atomic<std::int64_t>* blocksLeft) { budget_ = blocksLeft; }

  private:
    Error restart();
    Error nextBlock();
    Error nextSegment();
    Error readBlockPart(const std::uint8_t*& data, std::size_t& cbData, std::size_t& cbUncomp);
    Error startSpill();
    Error readSpill(std::uint64_t& offset, std::uint64_t& size, ByteSink& sink);
    Error fail(Error error, Problem problem, int sysError = 0);
    Error openInput();

    const FolderParts& parts_;
    NeedMore needMore_;
    std::unique_ptr<Decompressor> decoder_;
    std::uint16_t typeCompress_ = 0;
    std::size_t segment_ = 0;
    std::size_t blockInSegment_ = 0;
    std::uint64_t filePos_ = 0;  // next CFDATA in the segment's cabinet
    std::vector<std::uint8_t> block_;
    std::uint64_t blockStart_ = 0;  // folder offset of block_[0]
    std::size_t blockLen_ = 0;
    std::vector<std::uint8_t> split_;  // the parts so far of a block split across cabinets
    Failure failure_;
    std::uint64_t blocksDecoded_ = 0;
    std::atomic<std::int64_t>* budget_ = nullptr;
    int spill_ = -1;              // the folder's output from its start, once a read went back
    std::uint64_t spillEnd_ = 0;  // folder offset up to which the spill holds it
    // The current segment's cabinet, read through a buffer of the stream's own, so that streams of
    // one cabinet's folders may run on different threads.
    std::unique_ptr<InputFile> input_;
};

}  // namespace brixamo::cab
