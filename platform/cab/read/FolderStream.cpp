// SPDX-License-Identifier: MIT
#include "platform/cab/read/FolderStream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/cab/common/Checksum.h"
#include "platform/cab/common/Endian.h"
#include "platform/cab/common/Fd.h"
#include "platform/cab/common/Format.h"
#include "platform/cab/common/Idle.h"
#include "platform/cab/common/Paths.h"
#include "platform/cab/common/Temporaries.h"
#include "platform/cab/read/Decoders.h"

namespace brixamo::cab {

// Turns a folder's compressed data blocks into byte ranges for a sink, holding one decoded block
// at a time. read serves from block_ while the offset lies inside it and otherwise calls
// nextBlock, which takes records from readBlockPart, crosses cabinets through nextSegment and
// decodes. A decoder may carry history from block to block, so blocks are decoded strictly in
// order, and going back means a restart with spill_ open or a read from that file. While the spill
// is open, spillEnd_ moves in step with blockStart_ + blockLen_.
FolderStream::FolderStream(const FolderParts& parts, NeedMore needMore)
    : parts_(parts), needMore_(std::move(needMore)), block_(kMaxBlockUncompressed) {}

FolderStream::~FolderStream() {
    if (spill_ >= 0) ::close(spill_);
}

// Takes the place of the failure from the stream's current position, so segment_ and typeCompress_
// must be up to date before the call. With no segment to point at, folder and cabinet keep their
// defaults.
Error FolderStream::fail(Error error, Problem problem, int sysError) {
    failure_ = {};
    failure_.error = error;
    failure_.problem = problem;
    failure_.sysError = sysError;
    failure_.typeCompress = typeCompress_;
    if (segment_ < parts_.segments.size()) {
        const FolderSegment& s = parts_.segments[segment_];
        failure_.folder = static_cast<std::uint32_t>(s.folder);
        failure_.cabinet = leafOf(s.cabinet->path());
    }
    // The block being read: readBlockPart counts it once its record checks out.
    failure_.block = static_cast<std::uint32_t>(blockInSegment_);
    return error;
}

Error FolderStream::restart() {
    segment_ = 0;
    blockInSegment_ = 0;
    if (parts_.segments.empty()) return fail(Error::BadData, Problem::FolderEnds);
    const FolderSegment& first = parts_.segments.front();
    const FolderRecord& folder = first.cabinet->folders()[first.folder];
    typeCompress_ = folder.typeCompress;
    // The decoder is kept only once the restart is complete: a restart cut short (by a failed
    // allocation) leaves none, so that the next read starts over rather than read a half-set folder.
    decoder_.reset();
    Error e = Error::None;
    std::unique_ptr<Decompressor> decoder = makeDecompressor(typeCompress_, e);
    if (!decoder) return fail(e, Problem::UnsupportedCompression);
    filePos_ = folder.coffCabStart;
    blockStart_ = 0;
    blockLen_ = 0;
    split_.clear();
    // ftruncate does not move the file position: without the lseek the first block decoded again
    // would land after a gap, and spill offsets would no longer equal folder offsets.
    if (spill_ >= 0 && (::ftruncate(spill_, 0) != 0 || ::lseek(spill_, 0, SEEK_SET) != 0))
        return fail(Error::Io, Problem::SpillFailed, errno);
    spillEnd_ = 0;
    CAB_TRY(openInput());
    decoder_ = std::move(decoder);
    return Error::None;
}

// If no scratch file opens, the decoder and its position are untouched, so reading forward can
// still go on.
Error FolderStream::startSpill() {
    spill_ = openScratchFile();
    if (spill_ < 0) return fail(Error::Io, Problem::SpillFailed, errno);
    return restart();
}

// Serves what the spill holds of [offset, offset + size), moving both past it.
Error FolderStream::readSpill(std::uint64_t& offset, std::uint64_t& size, ByteSink& sink) {
    std::vector<std::uint8_t> chunk(std::min<std::uint64_t>(size, InputFile::kMaxView));
    while (size > 0 && offset < spillEnd_) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>({size, spillEnd_ - offset, chunk.size()}));
        std::size_t got = 0;
        while (got < n) {
            // pread leaves the file position at the end of the spill, where nextBlock appends the
            // next block.
            const ssize_t r = ::pread(spill_, chunk.data() + got, n - got, static_cast<off_t>(offset + got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return fail(Error::Io, Problem::SpillFailed, r < 0 ? errno : EIO);
            got += static_cast<std::size_t>(r);
        }
        CAB_TRY(sink.write({chunk.data(), n}));
        offset += n;
        size -= n;
        idle();
    }
    return Error::None;
}

Error FolderStream::openInput() {
    input_ = std::make_unique<InputFile>();
    if (input_->openSibling(parts_.segments[segment_].cabinet->input()) != Error::None)
        return fail(Error::Io, Problem::ReadFailed, errno);
    return Error::None;
}

void FolderStream::releaseBuffer() {
    if (input_) input_->releaseBuffer();
}

Error FolderStream::read(std::uint64_t offset, std::uint64_t size, ByteSink& sink) {
    failure_ = {};
    if (size == 0) return Error::None;  // an empty file needs nothing of the folder
    if (decoder_ && offset < blockStart_) {
        if (spill_ < 0) {
            CAB_TRY(startSpill());
        } else {
            // With blockStart_ 32768 and spillEnd_ 65536, a read of 50000 bytes at 20000 takes
            // 45536 from the spill. That leaves offset 65536 and size 4464, and as offset is now
            // the current block's end, the loop below decodes on from there.
            CAB_TRY(readSpill(offset, size, sink));
        }
    }
    if (!decoder_) CAB_TRY(restart());
    while (size > 0) {
        idle();
        const std::uint64_t blockEnd = blockStart_ + blockLen_;
        if (offset < blockEnd) {
            const std::size_t from = static_cast<std::size_t>(offset - blockStart_);
            // For a 32768-byte block at 32768, a read of 30000 bytes at 40000 has from 7232 and n
            // 25536; the other 4464 come from the next block.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(blockLen_ - from, size));
            CAB_TRY(sink.write({block_.data() + from, n}));
            offset += n;
            size -= n;
        } else {
            CAB_TRY(nextBlock());
        }
    }
    return Error::None;
}

// Moves to the folder's part in the next cabinet, asking the walker for it when not known yet.
Error FolderStream::nextSegment() {
    if (segment_ + 1 >= parts_.segments.size()) {
        // Success with no part appended means the folder ends here. The call may grow
        // parts_.segments and so move its elements, which is why s is taken only afterwards.
        CAB_TRY(needMore_ ? needMore_() : Error::None);
        if (segment_ + 1 >= parts_.segments.size()) return fail(Error::BadData, Problem::FolderEnds);
    }
    ++segment_;
    blockInSegment_ = 0;
    CAB_TRY(openInput());
    const FolderSegment& s = parts_.segments[segment_];
    const FolderRecord& folder = s.cabinet->folders()[s.folder];
    // The decoder carries on into this cabinet and is not rebuilt, so both parts must name the
    // same compression.
    if (folder.typeCompress != typeCompress_) return fail(Error::BadData, Problem::DamagedRecords);
    filePos_ = folder.coffCabStart;
    return Error::None;
}

// Reads the next CFDATA of the current segment and checks its sizes and checksum.
Error FolderStream::readBlockPart(const std::uint8_t*& data, std::size_t& cbData, std::size_t& cbUncomp) {
    const FolderSegment& s = parts_.segments[segment_];
    InputFile& in = *input_;
    const std::size_t reserve = s.cabinet->header().cbCFData;
    const std::uint8_t* h = nullptr;
    const auto viewFailed = [this](Error e) {
        return e == Error::Io ? fail(e, Problem::ReadFailed, errno) : fail(e, Problem::DamagedBlock);
    };
    // The header, its reserve and the largest data a block may hold fit in one view.
    static_assert(kDataSize + kMaxDataReserve + kMaxBlockCompressed <= InputFile::kMaxView);
    if (const Error e = in.view(filePos_, kDataSize + reserve, h); e != Error::None) return viewFailed(e);
    const std::uint32_t csum = loadLE32(h + kDataCsum);
    cbData = loadLE16(h + kDataCbData);
    cbUncomp = loadLE16(h + kDataCbUncomp);
    // Keeps the output within block_ and the second view within kMaxView.
    if (cbData > kMaxBlockCompressed || cbUncomp > kMaxBlockUncompressed)
        return fail(Error::BadData, Problem::DamagedBlock);
    // Only the header tells how much data follows, hence a second view. It may set h to another
    // address, so data is worked out from the new one.
    if (const Error e = in.view(filePos_, kDataSize + reserve + cbData, h); e != Error::None)
        return viewFailed(e);
    data = h + kDataSize + reserve;
    // A stored checksum of 0 means none was recorded. The sum covers the data and the record from
    // cbData on, reserve included, but not the checksum field itself.
    if (csum != 0 && !dataBlockChecksumMatches(csum, {h + kDataCbData, kDataSize - kDataCbData + reserve},
                                               {data, cbData})) {
        return fail(Error::BadData, Problem::ChecksumMismatch);
    }
    filePos_ += kDataSize + reserve + cbData;
    ++blockInSegment_;
    return Error::None;
}

Error FolderStream::nextBlock() {
    // Steps past the old block before anything can fail: 32768 bytes at 32768 become an empty
    // block at 65536, so decodedEnd() stays right on an early return.
    blockStart_ += blockLen_;
    blockLen_ = 0;
    split_.clear();
    for (;;) {
        const FolderSegment& s = parts_.segments[segment_];
        if (blockInSegment_ >= s.cabinet->folders()[s.folder].cCFData) {
            CAB_TRY(nextSegment());
            continue;
        }
        const std::uint8_t* data = nullptr;
        std::size_t cbData = 0;
        std::size_t cbUncomp = 0;
        CAB_TRY(readBlockPart(data, cbData, cbUncomp));
        // The block at fault is the one just read, before blockInSegment_.
        const auto damaged = [this](Error e) {
            fail(e, Problem::DamagedBlock);
            --failure_.block;
            return e;
        };
        if (cbUncomp == 0) {
            // A block split across cabinets: its parts before the last say 0 and end their folder.
            if (blockInSegment_ != s.cabinet->folders()[s.folder].cCFData) return damaged(Error::BadData);
            if (split_.size() + cbData > kMaxBlockCompressed) return damaged(Error::BadData);
            // Copied because data points into the buffer of input_, which openInput replaces on
            // the way to the next cabinet.
            split_.insert(split_.end(), data, data + cbData);
            continue;
        }
        std::span<const std::uint8_t> in{data, cbData};
        if (!split_.empty()) {
            if (split_.size() + cbData > kMaxBlockCompressed) return damaged(Error::BadData);
            split_.insert(split_.end(), data, data + cbData);
            in = split_;
        }
        // fetch_sub returns the count before the subtraction: with 1 left this block still
        // decodes, and the next one fails. A split block costs one, as its earlier parts never get
        // here.
        if (budget_ && budget_->fetch_sub(1, std::memory_order_relaxed) <= 0)
            return fail(Error::BadData, Problem::TooScattered);
        if (const Error e = decoder_->decodeBlock(in, {block_.data(), cbUncomp}); e != Error::None)
            return damaged(e);
        ++blocksDecoded_;
        if (spill_ >= 0) {
            if (!writeAll(spill_, block_.data(), cbUncomp))
                return fail(Error::Io, Problem::SpillFailed, errno);
            spillEnd_ += cbUncomp;
        }
        // Set last, so that read and decodedEnd() count the block only once it is decoded and,
        // with a spill open, written there too.
        blockLen_ = cbUncomp;
        idle();
        return Error::None;
    }
}

}  // namespace brixamo::cab
