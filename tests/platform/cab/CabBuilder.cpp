// SPDX-License-Identifier: MIT
#include "CabBuilder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#include "encoders/LzxEncoder.h"
#include "encoders/QuantumTestEncoder.h"
#include "platform/cab/common/Checksum.h"
#include "platform/cab/common/Format.h"

namespace brixamo::test {

namespace {

using namespace brixamo::cab;

struct Block {
    QByteArray data;         // as stored
    std::size_t uncomp = 0;  // 0 for the first part of a split block
};

std::span<const std::uint8_t> bytesOf(const QByteArray& b) {
    return {reinterpret_cast<const std::uint8_t*>(b.constData()), static_cast<std::size_t>(b.size())};
}

// Each MSZIP block deflated with the folder's previous 32 KiB as its dictionary, as Microsoft's
// writers do, so that a reader which forgets the history fails on them.
QByteArray deflateBlock(z_stream& zs, const QByteArray& history, const QByteArray& in, int flush = Z_FINISH) {
    deflateReset(&zs);
    if (!history.isEmpty()) {
        deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(history.constData()),
                             static_cast<uInt>(history.size()));
    }
    QByteArray out(static_cast<qsizetype>(deflateBound(&zs, static_cast<uLong>(in.size())) + 2), '\0');
    out[0] = 'C';
    out[1] = 'K';
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + 2);
    zs.avail_out = static_cast<uInt>(out.size() - 2);
    deflate(&zs, flush);
    out.resize(static_cast<qsizetype>(out.size() - zs.avail_out));
    return out;
}

// LZX and Quantum through the test encoders, a 32 KiB frame a block as both formats want.
std::vector<Block> encodeWindowed(const QByteArray& folder, std::uint16_t typeCompress) {
    std::vector<Block> blocks;
    const std::span<const std::uint8_t> in = bytesOf(folder);
    if (compressionMethod(typeCompress) == kCompressQuantum) {
        QuantumTestEncoder encoder(windowBits(typeCompress));
        const std::vector<std::vector<std::uint8_t>> frames = encoder.encode(in);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const std::size_t uncomp =
                std::min<std::size_t>(kMaxBlockUncompressed, in.size() - i * kMaxBlockUncompressed);
            blocks.push_back({QByteArray(reinterpret_cast<const char*>(frames[i].data()),
                                         static_cast<qsizetype>(frames[i].size())),
                              uncomp});
        }
        return blocks;
    }
    const std::unique_ptr<Compressor> lzx = makeLzxCompressor(windowBits(typeCompress));
    std::vector<std::uint8_t> out;
    for (std::size_t at = 0; at < in.size(); at += kMaxBlockUncompressed) {
        const std::span<const std::uint8_t> block =
            in.subspan(at, std::min(kMaxBlockUncompressed, in.size() - at));
        lzx->encodeBlock(block, out);
        blocks.push_back(
            {QByteArray(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(out.size())),
             block.size()});
    }
    return blocks;
}

std::vector<Block> encodeFolder(const QByteArray& folder, const CabRecipe& recipe) {
    const std::uint16_t method = compressionMethod(recipe.typeCompress);
    if (method == kCompressLzx || method == kCompressQuantum)
        return encodeWindowed(folder, recipe.typeCompress);
    std::vector<Block> blocks;
    z_stream zs{};
    const bool mszip = (recipe.typeCompress & kCompressMask) == kCompressMszip;
    if (mszip) deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    for (qsizetype at = 0; at < folder.size(); at += static_cast<qsizetype>(recipe.blockSize)) {
        const QByteArray in = folder.mid(at, static_cast<qsizetype>(recipe.blockSize));
        const QByteArray history =
            folder.mid(std::max<qsizetype>(0, at - 32768), std::min<qsizetype>(at, 32768));
        blocks.push_back({mszip ? deflateBlock(zs, history, in) : in, static_cast<std::size_t>(in.size())});
    }
    if (mszip) deflateEnd(&zs);
    return blocks;
}

void append16(QByteArray& b, std::uint16_t v) {
    b.append(static_cast<char>(v & 0xFF));
    b.append(static_cast<char>(v >> 8));
}
void append32(QByteArray& b, std::uint32_t v) {
    append16(b, static_cast<std::uint16_t>(v));
    append16(b, static_cast<std::uint16_t>(v >> 16));
}

struct FileEntry {
    const CabFile* file;
    std::uint32_t offset;
    std::uint16_t iFolder;
};

struct CabLayout {
    std::vector<std::vector<Block>> folders;
    std::vector<FileEntry> files;
    std::string prev, next;
    std::uint16_t iCabinet = 0;
};

BuiltCab assemble(const CabRecipe& recipe, const CabLayout& layout) {
    BuiltCab out;
    QByteArray& b = out.bytes;
    const bool reserve = recipe.cbCFHeader || recipe.cbCFFolder || recipe.cbCFData;
    std::uint16_t flags = 0;
    if (!layout.prev.empty()) flags |= kFlagPrevCabinet;
    if (!layout.next.empty()) flags |= kFlagNextCabinet;
    if (reserve) flags |= kFlagReservePresent;
    if (recipe.emptyNeighbourNames) flags |= kFlagPrevCabinet | kFlagNextCabinet;
    b.append("MSCF", 4);
    append32(b, 0);  // reserved1
    append32(b, 0);  // cbCabinet, patched at the end
    append32(b, 0);  // reserved2
    append32(b, 0);  // coffFiles, patched below
    append32(b, 0);  // reserved3
    b.append(static_cast<char>(kVersionMinor));
    b.append(static_cast<char>(kVersionMajor));
    append16(b, static_cast<std::uint16_t>(layout.folders.size()));
    append16(b, static_cast<std::uint16_t>(layout.files.size()));
    append16(b, flags);
    append16(b, recipe.setId);
    append16(b, layout.iCabinet);
    if (reserve) {
        append16(b, recipe.cbCFHeader);
        b.append(static_cast<char>(recipe.cbCFFolder));
        b.append(static_cast<char>(recipe.cbCFData));
        b.append(QByteArray(recipe.cbCFHeader, '\x5A'));  // reserved bytes a reader must skip
    }
    auto appendString = [&b](const std::string& s) {
        b.append(s.data(), static_cast<qsizetype>(s.size())).append('\0');
    };
    if (flags & kFlagPrevCabinet) appendString(layout.prev), appendString(layout.prev.empty() ? "" : "disk");
    if (flags & kFlagNextCabinet) appendString(layout.next), appendString(layout.next.empty() ? "" : "disk");
    out.folderRecords = static_cast<std::size_t>(b.size());
    for (std::size_t f = 0; f < layout.folders.size(); ++f) {
        append32(b, 0);  // coffCabStart, patched below
        append16(b, static_cast<std::uint16_t>(layout.folders[f].size()));
        append16(b, recipe.typeCompress);
        b.append(QByteArray(recipe.cbCFFolder, '\x5B'));
    }
    put32(b, kHdrCoffFiles, static_cast<std::uint32_t>(b.size()));
    for (const FileEntry& e : layout.files) {
        out.fileRecords.push_back(static_cast<std::size_t>(b.size()));
        append32(b, static_cast<std::uint32_t>(e.file->data.size()));
        append32(b, e.offset);
        append16(b, e.iFolder);
        append16(b, e.file->date);
        append16(b, e.file->time);
        append16(b, e.file->attribs);
        appendString(e.file->name);
    }
    for (std::size_t f = 0; f < layout.folders.size(); ++f) {
        put32(b, out.folderRecords + f * (kFolderSize + recipe.cbCFFolder),
              static_cast<std::uint32_t>(b.size()));
        for (const Block& blk : layout.folders[f]) {
            const std::size_t at = static_cast<std::size_t>(b.size());
            out.dataBlocks.push_back(at);
            append32(b, 0);
            append16(b, static_cast<std::uint16_t>(blk.data.size()));
            append16(b, static_cast<std::uint16_t>(blk.uncomp));
            b.append(QByteArray(recipe.cbCFData, '\x5C'));
            b.append(blk.data);
            if (recipe.checksums) fixChecksum(b, at, recipe.cbCFData, !recipe.checksumsLeaveOutReserve);
        }
    }
    put32(b, kHdrCbCabinet, static_cast<std::uint32_t>(b.size()));
    return out;
}

QByteArray folderData(const CabRecipe& recipe, std::uint16_t folder, std::vector<std::uint32_t>& offsets) {
    QByteArray data;
    for (const CabFile& f : recipe.files) {
        offsets.push_back(static_cast<std::uint32_t>(f.folder == folder ? data.size() : 0));
        if (f.folder == folder) data.append(f.data);
    }
    return data;
}

}  // namespace

void put16(QByteArray& b, std::size_t at, std::uint16_t v) {
    b[static_cast<qsizetype>(at)] = static_cast<char>(v & 0xFF);
    b[static_cast<qsizetype>(at + 1)] = static_cast<char>(v >> 8);
}
void put32(QByteArray& b, std::size_t at, std::uint32_t v) {
    put16(b, at, static_cast<std::uint16_t>(v));
    put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}
std::uint16_t get16(const QByteArray& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[static_cast<qsizetype>(at)]) |
                                      (static_cast<std::uint8_t>(b[static_cast<qsizetype>(at + 1)]) << 8));
}

void fixChecksum(QByteArray& cab, std::size_t at, std::size_t reserve, bool overReserve) {
    const auto all = bytesOf(cab);
    const std::size_t cbData = get16(cab, at + kDataCbData);
    const auto header = all.subspan(at + kDataCbData, kDataSize - kDataCbData + (overReserve ? reserve : 0));
    const auto data = all.subspan(at + kDataSize + reserve, cbData);
    put32(cab, at, dataBlockChecksum(header, data));
}

BuiltCab buildCabinet(const CabRecipe& recipe) {
    CabLayout layout;
    std::vector<std::vector<std::uint32_t>> offsets(recipe.folders);
    for (std::uint16_t f = 0; f < recipe.folders; ++f) {
        layout.folders.push_back(encodeFolder(folderData(recipe, f, offsets[f]), recipe));
    }
    for (std::size_t i = 0; i < recipe.files.size(); ++i) {
        const CabFile& file = recipe.files[i];
        layout.files.push_back({&file, offsets[file.folder][i], file.folder});
    }
    return assemble(recipe, layout);
}

std::vector<BuiltCab> buildSet(const CabRecipe& recipe, const std::vector<std::string>& names,
                               bool splitBlocks) {
    std::vector<std::uint32_t> offsets;
    const std::vector<Block> blocks = encodeFolder(folderData(recipe, 0, offsets), recipe);
    const std::size_t parts = names.size();
    std::vector<CabLayout> layouts(parts);
    // Cabinet k holds blocks [first[k], first[k+1]); its output begins at start[k].
    std::vector<std::size_t> first(parts + 1), start(parts + 1);
    for (std::size_t k = 0; k <= parts; ++k) first[k] = blocks.size() * k / parts;
    for (std::size_t k = 0, u = 0, i = 0; k <= parts; ++k) {
        for (; i < first[k]; ++i) u += blocks[i].uncomp;
        start[k] = u;
    }
    for (std::size_t k = 0; k < parts; ++k) {
        CabLayout& l = layouts[k];
        l.iCabinet = static_cast<std::uint16_t>(k);
        if (k > 0) l.prev = names[k - 1];
        if (k + 1 < parts) l.next = names[k + 1];
        l.folders.emplace_back(blocks.begin() + static_cast<std::ptrdiff_t>(first[k]),
                               blocks.begin() + static_cast<std::ptrdiff_t>(first[k + 1]));
    }
    if (splitBlocks) {
        // The last block of each cabinet but the last ends the next cabinet's first block instead.
        for (std::size_t k = 0; k + 1 < parts; ++k) {
            std::vector<Block>& mine = layouts[k].folders[0];
            if (mine.empty()) continue;
            Block whole = mine.back();
            const qsizetype cut = whole.data.size() / 2;
            mine.back() = {whole.data.left(cut), 0};
            layouts[k + 1].folders[0].insert(layouts[k + 1].folders[0].begin(),
                                             {whole.data.mid(cut), whole.uncomp});
            start[k + 1] -= whole.uncomp;
        }
    }
    for (std::size_t i = 0; i < recipe.files.size(); ++i) {
        const std::size_t from = offsets[i];
        const std::size_t to = from + static_cast<std::size_t>(recipe.files[i].data.size());
        for (std::size_t k = 0; k < parts; ++k) {
            // A file is listed in every cabinet its bytes touch; an empty one where it begins.
            const bool begins = from >= start[k] && (from < start[k + 1] || k + 1 == parts);
            const bool touches = from < start[k + 1] && to > start[k];
            if (!begins && !touches) continue;
            if (recipe.files[i].leftOutOfPart == static_cast<int>(k)) continue;
            const bool fromPrev = from < start[k];
            const bool toNext = k + 1 < parts && to > start[k + 1];
            const std::uint16_t iFolder = fromPrev && toNext ? kIFoldContinuedPrevAndNext
                                          : fromPrev         ? kIFoldContinuedFromPrev
                                          : toNext           ? kIFoldContinuedToNext
                                                             : 0;
            layouts[k].files.push_back({&recipe.files[i], static_cast<std::uint32_t>(from), iFolder});
        }
    }
    std::vector<BuiltCab> out;
    out.reserve(layouts.size());
    for (const CabLayout& l : layouts) out.push_back(assemble(recipe, l));
    return out;
}

QByteArray mszipBlockData(const QByteArray& in, bool finalBlock) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out = deflateBlock(zs, {}, in, finalBlock ? Z_FINISH : Z_SYNC_FLUSH);
    deflateEnd(&zs);
    return out;
}

}  // namespace brixamo::test
