// SPDX-License-Identifier: MIT
#include "platform/cab/read/Cabinet.h"

#include <cerrno>
#include <cstring>

#include "platform/cab/common/Endian.h"
#include "platform/cab/common/Format.h"
#include "platform/cab/common/Paths.h"

namespace brixamo::cab {

namespace {

// A zero-terminated string of at most kMaxNameBytes bytes, its zero included; pos moves past it.
Error readString(InputFile& in, std::uint64_t& pos, std::string& out) {
    std::span<const std::uint8_t> bytes;
    CAB_TRY(in.viewUpTo(pos, kMaxNameBytes, bytes));
    const void* zero = std::memchr(bytes.data(), 0, bytes.size());
    if (!zero) return Error::BadData;  // unterminated, or longer than any name may be
    const std::size_t len = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - bytes.data());
    out.assign(reinterpret_cast<const char*>(bytes.data()), len);
    pos += len + 1;
    return Error::None;
}

}  // namespace

std::unique_ptr<Cabinet> Cabinet::open(const std::string& path, Error& error) {
    Failure failure;
    std::unique_ptr<Cabinet> cab = open(path, failure);
    error = failure.error;
    return cab;
}

std::unique_ptr<Cabinet> Cabinet::open(const std::string& path, Failure& failure) {
    failure = {};
    std::unique_ptr<Cabinet> cab(new Cabinet);
    cab->path_ = path;
    const auto failed = [&](Error e, Problem p, int sysError) {
        failure.error = e;
        failure.problem = p;
        failure.sysError = sysError;
        failure.name = leafOf(path);
        return nullptr;
    };
    errno = 0;
    if (const Error e = cab->input_.open(path); e != Error::None) {
        // Opened, but no regular file: nothing that could be a cabinet.
        if (errno == 0) return failed(Error::BadData, Problem::NotCabinet, 0);
        return failed(e, Problem::CannotOpen, errno);
    }
    if (const Error e = cab->parse(); e != Error::None) {
        if (e == Error::Io) return failed(e, Problem::ReadFailed, errno);
        return failed(e, cab->notCabinet_ ? Problem::NotCabinet : Problem::DamagedRecords, 0);
    }
    cab->input_.releaseBuffer();  // the data blocks are read later, perhaps never
    return cab;
}

Error Cabinet::notCabinet() {
    notCabinet_ = true;
    return Error::BadData;
}

Error Cabinet::parse() {
    std::uint64_t pos = 0;
    CAB_TRY(parseHeader(pos));
    CAB_TRY(parseFolders(pos));
    return parseFiles();
}

Error Cabinet::parseHeader(std::uint64_t& pos) {
    const std::uint8_t* h = nullptr;
    if (const Error e = input_.view(0, kHeaderSize, h); e != Error::None)
        return e == Error::BadData ? notCabinet() : e;
    if (std::memcmp(h + kHdrSignature, kSignature, sizeof kSignature) != 0) return notCabinet();
    CabinetHeader& hd = header_;
    hd.cbCabinet = loadLE32(h + kHdrCbCabinet);
    hd.coffFiles = loadLE32(h + kHdrCoffFiles);
    hd.versionMinor = h[kHdrVersionMinor];
    hd.versionMajor = h[kHdrVersionMajor];
    const std::uint16_t cFolders = loadLE16(h + kHdrCFolders);
    const std::uint16_t cFiles = loadLE16(h + kHdrCFiles);
    hd.flags = loadLE16(h + kHdrFlags);
    hd.setId = loadLE16(h + kHdrSetId);
    hd.iCabinet = loadLE16(h + kHdrICabinet);
    // A cabinet holds at least one file in at least one folder; anything else is no cabinet here.
    if (cFolders == 0 || cFolders > kMaxFolders || cFiles == 0) return notCabinet();
    folders_.resize(cFolders);
    files_.resize(cFiles);
    pos = kHeaderSize;
    if (hd.flags & kFlagReservePresent) {
        const std::uint8_t* r = nullptr;
        CAB_TRY(input_.view(pos, kHeaderReserveFieldsSize, r));
        hd.cbCFHeader = loadLE16(r);
        hd.cbCFFolder = r[2];
        hd.cbCFData = r[3];
        pos += kHeaderReserveFieldsSize + hd.cbCFHeader;
    }
    if (hd.flags & kFlagPrevCabinet) {
        CAB_TRY(readString(input_, pos, hd.prevCabinet));
        CAB_TRY(readString(input_, pos, hd.prevDisk));
    }
    if (hd.flags & kFlagNextCabinet) {
        CAB_TRY(readString(input_, pos, hd.nextCabinet));
        CAB_TRY(readString(input_, pos, hd.nextDisk));
    }
    return Error::None;
}

Error Cabinet::parseFolders(std::uint64_t& pos) {
    const std::size_t stride = kFolderSize + header_.cbCFFolder;
    for (FolderRecord& f : folders_) {
        const std::uint8_t* p = nullptr;
        CAB_TRY(input_.view(pos, kFolderSize, p));
        f.coffCabStart = loadLE32(p + kFldCoffCabStart);
        f.cCFData = loadLE16(p + kFldCCFData);
        f.typeCompress = loadLE16(p + kFldTypeCompress);
        pos += stride;
    }
    return Error::None;
}

// The file records are read where the header says, not assumed to follow the folders.
Error Cabinet::parseFiles() {
    std::uint64_t pos = header_.coffFiles;
    for (FileRecord& f : files_) {
        const std::uint8_t* p = nullptr;
        CAB_TRY(input_.view(pos, kFileSize, p));
        f.cbFile = loadLE32(p + kFileCbFile);
        f.uoffFolderStart = loadLE32(p + kFileUoffFolderStart);
        f.iFolder = loadLE16(p + kFileIFolder);
        f.date = loadLE16(p + kFileDate);
        f.time = loadLE16(p + kFileTime);
        f.attribs = loadLE16(p + kFileAttribs);
        pos += kFileSize;
        CAB_TRY(readString(input_, pos, f.name));
        if (f.name.empty()) return Error::BadData;
        const bool continued = f.iFolder >= kIFoldContinuedFromPrev;
        if (!continued && f.iFolder >= folders_.size()) return Error::BadData;
        // Only a cabinet's one folder can both begin earlier and run on into the next cabinet.
        if (f.iFolder == kIFoldContinuedPrevAndNext && folders_.size() != 1) return Error::BadData;
    }
    return Error::None;
}

std::size_t Cabinet::folderOf(const FileRecord& f) const {
    if (f.iFolder == kIFoldContinuedFromPrev) return 0;
    if (f.iFolder == kIFoldContinuedToNext) return folders_.size() - 1;
    if (f.iFolder == kIFoldContinuedPrevAndNext) return 0;  // the only folder
    return f.iFolder;
}

bool Cabinet::continuesToNextCabinet() const {
    for (const FileRecord& f : files_) {
        if (continuesToNext(f)) return true;
    }
    return false;
}

}  // namespace brixamo::cab
