// SPDX-License-Identifier: MIT
#pragma once
// Small cabinets made by the tests themselves: stored or MSZIP folders, reserve areas, checksums,
// and sets whose one folder runs across several cabinets. The offsets of every record are kept so
// that a test can damage exactly the field it means.

#include <QByteArray>
#include <cstdint>
#include <string>
#include <vector>

namespace brixamo::test {

struct CabFile {
    std::string name;  // stored as given: "\" between folders, bytes of any encoding
    QByteArray data;
    std::uint16_t folder = 0;
    std::uint16_t attribs = 0x20;
    std::uint16_t date = (41 << 9) | (6 << 5) | 15;    // 2021-06-15
    std::uint16_t time = (12 << 11) | (34 << 5) | 28;  // 12:34:56
    int leftOutOfPart = -1;  // in a set: the part whose records leave it out, as some writers do
};

struct CabRecipe {
    std::vector<CabFile> files;
    std::uint16_t folders = 1;
    std::uint16_t typeCompress = 0;  // for every folder
    bool checksums = true;
    std::size_t blockSize = 32768;                               // uncompressed bytes a data block holds
    std::uint16_t cbCFHeader = 0, cbCFFolder = 0, cbCFData = 0;  // any non-zero sets the reserve flag
    std::uint16_t setId = 0x1234;
    bool emptyNeighbourNames = false;       // both neighbour flags set, every name empty
    bool checksumsLeaveOutReserve = false;  // each block's checksum over cbData and cbUncomp alone
};

struct BuiltCab {
    QByteArray bytes;
    std::size_t folderRecords = 0;         // offset of the first CFFOLDER
    std::vector<std::size_t> fileRecords;  // offset of each CFFILE
    std::vector<std::size_t> dataBlocks;   // offset of each CFDATA, folders in order
};

BuiltCab buildCabinet(const CabRecipe& recipe);

// One folder of the recipe's files (recipe.folders must be 1), spread over parts cabinets named
// names[i], with roughly equal shares of its data blocks. With splitBlocks, the block at each
// boundary is cut in two, its first part in the earlier cabinet with cbUncomp 0.
std::vector<BuiltCab> buildSet(const CabRecipe& recipe, const std::vector<std::string>& names,
                               bool splitBlocks);

// The data of one MSZIP block of in, without history: "CK" and a raw deflate stream that ends with
// its final block, or, without finalBlock, stops after a flush as no well-made block does.
QByteArray mszipBlockData(const QByteArray& in, bool finalBlock = true);

// Recomputes the checksum of the data block at offset after a test changed it: over its reserve
// of reserve bytes as well, unless the checksum is to leave it out.
void fixChecksum(QByteArray& cab, std::size_t at, std::size_t reserve = 0, bool overReserve = true);

void put16(QByteArray& b, std::size_t at, std::uint16_t v);
void put32(QByteArray& b, std::size_t at, std::uint32_t v);
std::uint16_t get16(const QByteArray& b, std::size_t at);

}  // namespace brixamo::test
