// SPDX-License-Identifier: MIT
#pragma once
// The Microsoft Cabinet format: every constant, limit and record layout, named once.
// All multi-byte fields are little-endian; records are packed with no padding.

#include <cstddef>
#include <cstdint>
#include <string>

namespace brixamo::cab {

// --- CFHEADER: the cabinet header ---------------------------------------------------------------
inline constexpr std::uint8_t kSignature[4] = {'M', 'S', 'C', 'F'};
inline constexpr std::size_t kHeaderSize = 36;              // fixed part, up to and including iCabinet
inline constexpr std::size_t kHeaderReserveFieldsSize = 4;  // cbCFHeader, cbCFFolder, cbCFData
inline constexpr std::uint8_t kVersionMinor = 3;            // format version 1.3, what every writer emits
inline constexpr std::uint8_t kVersionMajor = 1;

// Offsets inside the fixed header.
inline constexpr std::size_t kHdrSignature = 0;
inline constexpr std::size_t kHdrReserved1 = 4;
inline constexpr std::size_t kHdrCbCabinet = 8;  // total size of this cabinet file
inline constexpr std::size_t kHdrReserved2 = 12;
inline constexpr std::size_t kHdrCoffFiles = 16;  // offset of the first CFFILE
inline constexpr std::size_t kHdrReserved3 = 20;
inline constexpr std::size_t kHdrVersionMinor = 24;
inline constexpr std::size_t kHdrVersionMajor = 25;
inline constexpr std::size_t kHdrCFolders = 26;
inline constexpr std::size_t kHdrCFiles = 28;
inline constexpr std::size_t kHdrFlags = 30;
inline constexpr std::size_t kHdrSetId = 32;
inline constexpr std::size_t kHdrICabinet = 34;  // number of this cabinet in its set, from 0

// Header flags.
inline constexpr std::uint16_t kFlagPrevCabinet = 0x0001;     // szCabinetPrev and szDiskPrev follow
inline constexpr std::uint16_t kFlagNextCabinet = 0x0002;     // szCabinetNext and szDiskNext follow
inline constexpr std::uint16_t kFlagReservePresent = 0x0004;  // the reserve size fields follow

inline constexpr std::size_t kMaxHeaderReserve = 60000;  // cbCFHeader
inline constexpr std::size_t kMaxFolderReserve = 255;    // cbCFFolder
inline constexpr std::size_t kMaxDataReserve = 255;      // cbCFData
inline constexpr std::size_t kMaxNameBytes = 256;        // any stored string, its terminating zero included
inline constexpr std::size_t kMaxNameLength = kMaxNameBytes - 1;  // so at most 255 bytes of text

// --- CFFOLDER: one compressed stream ------------------------------------------------------------
inline constexpr std::size_t kFolderSize = 8;  // coffCabStart u32, cCFData u16, typeCompress u16
inline constexpr std::size_t kFldCoffCabStart = 0;
inline constexpr std::size_t kFldCCFData = 4;
inline constexpr std::size_t kFldTypeCompress = 6;

// typeCompress: the method in the low nibble, its parameters above.
inline constexpr std::uint16_t kCompressMask = 0x000F;
inline constexpr std::uint16_t kCompressNone = 0;
inline constexpr std::uint16_t kCompressMszip = 1;
inline constexpr std::uint16_t kCompressQuantum = 2;
inline constexpr std::uint16_t kCompressLzx = 3;
// Every method the format defines, in the order of their numbers: what a reader may meet.
inline constexpr std::uint16_t kCompressMethods[] = {kCompressNone, kCompressMszip, kCompressQuantum,
                                                     kCompressLzx};
inline constexpr std::uint16_t kQuantumLevelMask = 0x00F0;  // Quantum level, 1..7
inline constexpr unsigned kQuantumLevelShift = 4;
inline constexpr std::uint16_t kWindowBitsMask = 0x1F00;  // LZX and Quantum window, log2 of its size
inline constexpr unsigned kWindowBitsShift = 8;
inline constexpr unsigned kLzxMinWindowBits = 15;
inline constexpr unsigned kLzxMaxWindowBits = 21;
inline constexpr unsigned kQuantumMinWindowBits = 10;
inline constexpr unsigned kQuantumMaxWindowBits = 21;
inline constexpr unsigned kQuantumMinLevel = 1;
inline constexpr unsigned kQuantumMaxLevel = 7;

inline constexpr std::uint16_t compressionMethod(std::uint16_t typeCompress) {
    return typeCompress & kCompressMask;
}
inline constexpr unsigned windowBits(std::uint16_t typeCompress) {
    return (typeCompress & kWindowBitsMask) >> kWindowBitsShift;
}
inline constexpr unsigned quantumLevel(std::uint16_t typeCompress) {
    return (typeCompress & kQuantumLevelMask) >> kQuantumLevelShift;
}
inline constexpr bool isCompressionMethod(unsigned method) {
    for (const std::uint16_t known : kCompressMethods)
        if (method == known) return true;
    return false;
}
inline constexpr bool lzxWindowValid(unsigned windowBits) {
    return windowBits >= kLzxMinWindowBits && windowBits <= kLzxMaxWindowBits;
}
inline constexpr bool quantumParametersValid(unsigned level, unsigned windowBits) {
    return level >= kQuantumMinLevel && level <= kQuantumMaxLevel && windowBits >= kQuantumMinWindowBits &&
           windowBits <= kQuantumMaxWindowBits;
}
inline constexpr std::uint16_t lzxType(unsigned windowBits) {
    return static_cast<std::uint16_t>(kCompressLzx | (windowBits << kWindowBitsShift));
}

// --- CFFILE: one stored file ---------------------------------------------------------------------
inline constexpr std::size_t kFileSize = 16;  // fixed part, followed by szName
inline constexpr std::size_t kFileCbFile = 0;
inline constexpr std::size_t kFileUoffFolderStart = 4;
inline constexpr std::size_t kFileIFolder = 8;
inline constexpr std::size_t kFileDate = 10;
inline constexpr std::size_t kFileTime = 12;
inline constexpr std::size_t kFileAttribs = 14;

// iFolder values that name a folder shared with a neighbouring cabinet of a set: the first folder,
// begun in the previous cabinet; the last, continued in the next; the only one, both.
inline constexpr std::uint16_t kIFoldContinuedFromPrev = 0xFFFD;
inline constexpr std::uint16_t kIFoldContinuedToNext = 0xFFFE;
inline constexpr std::uint16_t kIFoldContinuedPrevAndNext = 0xFFFF;

// File attributes.
inline constexpr std::uint16_t kAttribReadOnly = 0x01;
inline constexpr std::uint16_t kAttribHidden = 0x02;
inline constexpr std::uint16_t kAttribSystem = 0x04;
inline constexpr std::uint16_t kAttribArchive = 0x20;
inline constexpr std::uint16_t kAttribExecute = 0x40;
inline constexpr std::uint16_t kAttribNameIsUtf8 = 0x80;  // szName is UTF-8, else the writer's code page

// --- CFDATA: one data block -----------------------------------------------------------------------
inline constexpr std::size_t kDataSize = 8;  // csum u32, cbData u16, cbUncomp u16, then reserve and data
inline constexpr std::size_t kDataCsum = 0;
inline constexpr std::size_t kDataCbData = 4;
inline constexpr std::size_t kDataCbUncomp = 6;
inline constexpr std::size_t kMaxBlockUncompressed = 32768;  // one block decodes to at most 32 KiB
// A compressed block may grow a little past its input (MSZIP's stored blocks, LZX's uncompressed
// blocks); readers accept up to this much, as other readers do.
inline constexpr std::size_t kMaxBlockCompressed = kMaxBlockUncompressed + 6144;

// MSZIP: each block is "CK" followed by a raw deflate stream whose dictionary is the previous block.
inline constexpr std::uint8_t kMszipSignature[2] = {'C', 'K'};
inline constexpr std::size_t kMszipHistory = 32768;

// --- Limits of the format -------------------------------------------------------------------------
inline constexpr std::size_t kMaxBlocksPerFolder = 0xFFFF;  // cCFData is 16 bits
inline constexpr std::uint64_t kMaxFolderUncompressed =
    kMaxBlocksPerFolder * kMaxBlockUncompressed;                         // 0x7FFF8000
inline constexpr std::size_t kMaxFiles = 0xFFFF;                         // cFiles is 16 bits
inline constexpr std::size_t kMaxFolders = kIFoldContinuedFromPrev - 1;  // below the continuation values
inline constexpr std::uint64_t kMaxCabinetSize = 0x7FFFFFFF;
static_assert(kMaxFolderUncompressed == 0x7FFF8000);

// --- DOS date and time ------------------------------------------------------------------------------
// date: bits 15-9 year since 1980, 8-5 month, 4-0 day; time: 15-11 hour, 10-5 minute, 4-0 seconds / 2.
struct DosDateTime {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
};

}  // namespace brixamo::cab
