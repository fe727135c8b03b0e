#include "platform/cab/FolderStream.h"

#include <algorithm>

#include "platform/cab/Checksum.h"
#include "platform/cab/Endian.h"
#include "platform/cab/Format.h"

namespace brixamo::cab {

FolderStream::FolderStream(const FolderParts& parts, NeedMore needMore)
    : parts_(parts), needMore_(std::move(needMore)), block_(kMaxBlockUncompressed) {}

Error FolderStream::restart() {
    if (parts_.segments.empty()) return Error::BadData;
    const FolderSegment& first = parts_.segments.front();
    const FolderRecord& folder = first.cabinet->folders()[first.folder];
    typeCompress_ = folder.typeCompress;
    Error e = Error::None;
    decoder_ = makeDecompressor(typeCompress_, e);
    if (!decoder_) return e;
    segment_ = 0;
    blockInSegment_ = 0;
    filePos_ = folder.coffCabStart;
    blockStart_ = 0;
    blockLen_ = 0;
    split_.clear();
    return openInput();
}

Error FolderStream::openInput() {
    input_ = std::make_unique<InputFile>();
    return input_->openSibling(parts_.segments[segment_].cabinet->input());
}

void FolderStream::releaseBuffer() {
    if (input_) input_->releaseBuffer();
}

Error FolderStream::read(std::uint64_t offset, std::uint64_t size, ByteSink& sink) {
    if (size == 0) return Error::None;  // an empty file needs nothing of the folder
    if (!decoder_ || offset < blockStart_) CAB_TRY(restart());
    while (size > 0) {
        const std::uint64_t blockEnd = blockStart_ + blockLen_;
        if (offset < blockEnd) {
            const std::size_t from = static_cast<std::size_t>(offset - blockStart_);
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
        CAB_TRY(needMore_ ? needMore_() : Error::None);
        if (segment_ + 1 >= parts_.segments.size()) return Error::BadData;  // the folder's data ended
    }
    ++segment_;
    CAB_TRY(openInput());
    const FolderSegment& s = parts_.segments[segment_];
    const FolderRecord& folder = s.cabinet->folders()[s.folder];
    if (folder.typeCompress != typeCompress_) return Error::BadData;
    blockInSegment_ = 0;
    filePos_ = folder.coffCabStart;
    return Error::None;
}

// Reads the next CFDATA of the current segment and checks its sizes and checksum.
Error FolderStream::readBlockPart(const std::uint8_t*& data, std::size_t& cbData, std::size_t& cbUncomp) {
    const FolderSegment& s = parts_.segments[segment_];
    InputFile& in = *input_;
    const std::size_t reserve = s.cabinet->header().cbCFData;
    const std::uint8_t* h = nullptr;
    // The header, its reserve and the largest data a block may hold fit in one view.
    static_assert(kDataSize + kMaxDataReserve + kMaxBlockCompressed <= InputFile::kMaxView);
    CAB_TRY(in.view(filePos_, kDataSize + reserve, h));
    const std::uint32_t csum = loadLE32(h + kDataCsum);
    cbData = loadLE16(h + kDataCbData);
    cbUncomp = loadLE16(h + kDataCbUncomp);
    if (cbData > kMaxBlockCompressed || cbUncomp > kMaxBlockUncompressed) return Error::BadData;
    CAB_TRY(in.view(filePos_, kDataSize + reserve + cbData, h));
    data = h + kDataSize + reserve;
    if (csum != 0 &&
        csum != dataBlockChecksum({h + kDataCbData, kDataSize - kDataCbData + reserve}, {data, cbData})) {
        return Error::BadData;
    }
    filePos_ += kDataSize + reserve + cbData;
    ++blockInSegment_;
    return Error::None;
}

Error FolderStream::nextBlock() {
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
        if (cbUncomp == 0) {
            // A block split across cabinets: its parts before the last say 0 and end their folder.
            if (blockInSegment_ != s.cabinet->folders()[s.folder].cCFData) return Error::BadData;
            if (split_.size() + cbData > kMaxBlockCompressed) return Error::BadData;
            split_.insert(split_.end(), data, data + cbData);
            continue;
        }
        std::span<const std::uint8_t> in{data, cbData};
        if (!split_.empty()) {
            if (split_.size() + cbData > kMaxBlockCompressed) return Error::BadData;
            split_.insert(split_.end(), data, data + cbData);
            in = split_;
        }
        CAB_TRY(decoder_->decodeBlock(in, {block_.data(), cbUncomp}));
        blockLen_ = cbUncomp;
        return Error::None;
    }
}

}  // namespace brixamo::cab
