// SPDX-License-Identifier: MIT
#pragma once
// Reading a cabinet: its header, folder and file records, parsed from the file's first byte and
// checked against the file's real size, so that nothing later reads outside it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/cab/common/Error.h"
#include "platform/cab/common/Failure.h"
#include "platform/cab/common/Format.h"
#include "platform/cab/common/InputFile.h"

namespace brixamo::cab {

struct CabinetHeader {
    std::uint32_t cbCabinet = 0;
    std::uint32_t coffFiles = 0;
    std::uint8_t versionMinor = 0;
    std::uint8_t versionMajor = 0;
    std::uint16_t flags = 0;
    std::uint16_t setId = 0;
    std::uint16_t iCabinet = 0;
    std::uint16_t cbCFHeader = 0;  // the reserve sizes, 0 unless kFlagReservePresent
    std::uint8_t cbCFFolder = 0;
    std::uint8_t cbCFData = 0;
    // Neighbours of a set; an empty name means none, whatever the flags say.
    std::string prevCabinet, prevDisk, nextCabinet, nextDisk;
};

struct FolderRecord {
    std::uint32_t coffCabStart = 0;  // first CFDATA
    std::uint16_t cCFData = 0;
    std::uint16_t typeCompress = 0;
};

struct FileRecord {
    std::uint32_t cbFile = 0;
    std::uint32_t uoffFolderStart = 0;  // in the folder's whole output, across cabinets of a set
    std::uint16_t iFolder = 0;
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    std::uint16_t attribs = 0;
    std::string name;  // as stored: bytes of the writer's code page, or UTF-8
};

// True when the file's data begins in an earlier cabinet of the set.
inline bool continuesFromPrevious(const FileRecord& f) {
    return f.iFolder == kIFoldContinuedFromPrev || f.iFolder == kIFoldContinuedPrevAndNext;
}
// True when the file's data runs on into the next cabinet of the set.
inline bool continuesToNext(const FileRecord& f) {
    return f.iFolder == kIFoldContinuedToNext || f.iFolder == kIFoldContinuedPrevAndNext;
}

class Cabinet {
  public:
    // The cabinet at path; Error::Io when it cannot be opened, Error::BadData when it is no cabinet
    // or its records are damaged.
    static std::unique_ptr<Cabinet> open(const std::string& path, Error& error);
    // The same, saying why it failed: CannotOpen or ReadFailed (with errno), NotCabinet, or
    // DamagedRecords, the cabinet's file name in failure.name.
    static std::unique_ptr<Cabinet> open(const std::string& path, Failure& failure);

    const std::string& path() const { return path_; }
    const CabinetHeader& header() const { return header_; }
    const std::vector<FolderRecord>& folders() const { return folders_; }
    const std::vector<FileRecord>& files() const { return files_; }
    // Index into folders() of a file's folder: its own, or the first or last for a continued one.
    std::size_t folderOf(const FileRecord& f) const;
    // True when the last folder runs on into the next cabinet.
    bool continuesToNextCabinet() const;
    InputFile& input() { return input_; }

  private:
    Error parse();
    Error parseHeader(std::uint64_t& pos);
    Error parseFolders(std::uint64_t& pos);
    Error parseFiles();
    Error notCabinet();

    std::string path_;
    InputFile input_;
    CabinetHeader header_;
    std::vector<FolderRecord> folders_;
    std::vector<FileRecord> files_;
    bool notCabinet_ = false;  // what failed was the test of being a cabinet at all
};

}  // namespace brixamo::cab
