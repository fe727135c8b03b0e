// SPDX-License-Identifier: MIT
#include "FuzzDecode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "encoders/LzxEncoder.h"
#include "encoders/QuantumTestEncoder.h"
#include "platform/cab/common/Codec.h"
#include "platform/cab/common/Format.h"
#include "platform/cab/read/Decoders.h"
#include "platform/cab/write/Encoders.h"

namespace brixamo::fuzz {

namespace {

struct Params {
    unsigned windowBits = 0;
    unsigned level = 0;
};

Params paramsOf(std::uint16_t method, std::uint8_t b) {
    switch (method) {
        case cab::kCompressLzx:
            return {
                cab::kLzxMinWindowBits + (b & 0x0F) % (cab::kLzxMaxWindowBits - cab::kLzxMinWindowBits + 1),
                0};
        case cab::kCompressQuantum:
            return {cab::kQuantumMinWindowBits +
                        (b & 0x0F) % (cab::kQuantumMaxWindowBits - cab::kQuantumMinWindowBits + 1),
                    cab::kQuantumMinLevel + ((b >> 4) & 7) % cab::kQuantumMaxLevel};
        default:
            return {};
    }
}

std::unique_ptr<cab::Decompressor> decoderFor(std::uint16_t method, const Params& p) {
    switch (method) {
        case cab::kCompressMszip:
            return cab::makeMszipDecompressor();
        case cab::kCompressLzx:
            return cab::makeLzxDecompressor(p.windowBits);
        case cab::kCompressQuantum:
            return cab::makeQuantumDecompressor(p.level, p.windowBits);
        default:
            return nullptr;
    }
}

// One data block as the folder stream hands it over: its own buffers of exactly the block's sizes,
// so that the sanitizers see any read or write past either end.
struct Block {
    std::vector<std::uint8_t> in;
    std::size_t uncompressed = 0;
};

struct Decoded {
    std::vector<std::vector<std::uint8_t>> outputs;
    cab::Error last = cab::Error::None;
};

Decoded decodeAll(std::uint16_t method, const Params& p, const std::vector<Block>& blocks) {
    Decoded d;
    std::unique_ptr<cab::Decompressor> decoder = decoderFor(method, p);
    for (const Block& b : blocks) {
        auto in = std::make_unique<std::uint8_t[]>(b.in.size());
        std::copy(b.in.begin(), b.in.end(), in.get());
        std::vector<std::uint8_t> out(b.uncompressed);
        d.last = decoder->decodeBlock({in.get(), b.in.size()}, out);
        if (d.last != cab::Error::None) break;  // the folder stream stops at the first bad block
        d.outputs.push_back(std::move(out));
    }
    return d;
}

std::vector<Block> rawBlocks(const std::uint8_t* data, std::size_t size) {
    std::vector<Block> blocks;
    std::size_t pos = 0;
    while (pos + 4 <= size) {
        const std::size_t uncompressed = 1 + (data[pos] | (data[pos + 1] << 8)) % cab::kMaxBlockUncompressed;
        std::size_t cbData = data[pos + 2] | (data[pos + 3] << 8);
        pos += 4;
        cbData = std::min({cbData, size - pos, cab::kMaxBlockCompressed});
        blocks.push_back({std::vector<std::uint8_t>(data + pos, data + pos + cbData), uncompressed});
        pos += cbData;
    }
    return blocks;
}

std::vector<Block> encodeBlocks(std::uint16_t method, const Params& p, std::span<const std::uint8_t> input) {
    std::vector<Block> blocks;
    switch (method) {
        case cab::kCompressMszip:
        case cab::kCompressLzx: {
            const std::unique_ptr<cab::Compressor> enc = method == cab::kCompressMszip
                                                             ? cab::makeMszipCompressor()
                                                             : cab::makeLzxCompressor(p.windowBits);
            for (std::size_t at = 0; at < input.size(); at += cab::kMaxBlockUncompressed) {
                const auto part = input.subspan(at, std::min(cab::kMaxBlockUncompressed, input.size() - at));
                Block b;
                if (enc->encodeBlock(part, b.in) != cab::Error::None) return {};
                b.uncompressed = part.size();
                blocks.push_back(std::move(b));
            }
            break;
        }
        case cab::kCompressQuantum: {
            test::QuantumTestEncoder enc(p.windowBits);
            std::size_t at = 0;
            for (std::vector<std::uint8_t>& frame : enc.encode(input)) {
                const std::size_t n = std::min(cab::kMaxBlockUncompressed, input.size() - at);
                blocks.push_back({std::move(frame), n});
                at += n;
            }
            break;
        }
    }
    return blocks;
}

std::string roundTrip(std::uint16_t method, const Params& p, const std::uint8_t* data, std::size_t size) {
    if (size < 2) return {};
    // Repeats reach across blocks and to the far end of the window, where the history is kept.
    const std::size_t repeats = 1 + data[0] % 64;
    std::vector<std::uint8_t> input;
    for (std::size_t i = 0; i < repeats; ++i) input.insert(input.end(), data + 1, data + size);
    const std::vector<Block> blocks = encodeBlocks(method, p, input);
    if (blocks.empty() && !input.empty()) return "the encoder failed on its own input\n";
    const Decoded d = decodeAll(method, p, blocks);
    if (d.last != cab::Error::None)
        return std::string("an encoded stream fails to decode: ") + cab::errorName(d.last) + "\n";
    std::vector<std::uint8_t> output;
    for (const auto& o : d.outputs) output.insert(output.end(), o.begin(), o.end());
    if (output != input) return "an encoded stream decodes to other bytes\n";
    return {};
}

}  // namespace

std::string decodeStream(std::uint16_t method, const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    const Params p = paramsOf(method, data[0]);
    if (data[0] & 0x80) return roundTrip(method, p, data + 1, size - 1);
    const std::vector<Block> blocks = rawBlocks(data + 1, size - 1);
    const Decoded first = decodeAll(method, p, blocks);
    const Decoded again = decodeAll(method, p, blocks);
    // Anything but the block's bytes and the history (such as memory left over from before) would
    // show as a difference between two fresh decoders.
    if (first.last != again.last || first.outputs != again.outputs)
        return "the same stream decodes differently a second time\n";
    return {};
}

}  // namespace brixamo::fuzz

#ifdef BRIXAMO_FUZZ_METHOD
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string broken = brixamo::fuzz::decodeStream(BRIXAMO_FUZZ_METHOD, data, size);
    if (!broken.empty()) {
        std::fputs(broken.c_str(), stderr);
        std::abort();
    }
    return 0;
}
#endif
