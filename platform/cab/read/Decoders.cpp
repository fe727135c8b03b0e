// SPDX-License-Identifier: MIT
#include "platform/cab/read/Decoders.h"

#include <cstring>

#include "platform/cab/common/Format.h"

namespace brixamo::cab {

namespace {

// A stored block is its own output, byte for byte.
class StoredDecompressor final : public Decompressor {
  public:
    Error decodeBlock(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
        if (in.size() != out.size()) return Error::BadData;
        if (!in.empty()) std::memcpy(out.data(), in.data(), in.size());
        return Error::None;
    }
};

}  // namespace

std::unique_ptr<Decompressor> makeStoredDecompressor() {
    return std::make_unique<StoredDecompressor>();
}

std::unique_ptr<Decompressor> makeDecompressor(std::uint16_t typeCompress, Error& error) {
    std::unique_ptr<Decompressor> d;
    // Stored and MSZIP carry no parameters; writers leave the upper bits as they please. The
    // decoders with parameters check them themselves and give none for what the format forbids.
    switch (compressionMethod(typeCompress)) {
        case kCompressNone:
            d = makeStoredDecompressor();
            break;
        case kCompressMszip:
            d = makeMszipDecompressor();
            break;
        case kCompressLzx:
            d = makeLzxDecompressor(windowBits(typeCompress));
            break;
        case kCompressQuantum:
            d = makeQuantumDecompressor(quantumLevel(typeCompress), windowBits(typeCompress));
            break;
        default:
            break;
    }
    error = d ? Error::None : Error::Unsupported;
    return d;
}

}  // namespace brixamo::cab
