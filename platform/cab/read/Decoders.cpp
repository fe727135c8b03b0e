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

// Parameters outside the format: every block of the folder is damaged.
class RejectingDecompressor final : public Decompressor {
  public:
    Error decodeBlock(std::span<const std::uint8_t>, std::span<std::uint8_t>) override {
        return Error::BadData;
    }
};

std::unique_ptr<Decompressor> unsupported(Error& error) {
    error = Error::Unsupported;
    return nullptr;
}

}  // namespace

std::unique_ptr<Decompressor> makeRejectingDecompressor() {
    return std::make_unique<RejectingDecompressor>();
}

std::unique_ptr<Decompressor> makeStoredDecompressor() {
    return std::make_unique<StoredDecompressor>();
}

std::unique_ptr<Decompressor> makeDecompressor(std::uint16_t typeCompress, Error& error) {
    error = Error::None;
    std::unique_ptr<Decompressor> d;
    // Stored and MSZIP carry no parameters; writers leave the upper bits as they please.
    switch (compressionMethod(typeCompress)) {
        case kCompressNone:
            d = makeStoredDecompressor();
            break;
        case kCompressMszip:
            d = makeMszipDecompressor();
            break;
        case kCompressLzx:
            if (!lzxWindowValid(windowBits(typeCompress))) return unsupported(error);
            d = makeLzxDecompressor(windowBits(typeCompress));
            break;
        case kCompressQuantum:
            if (!quantumParametersValid(quantumLevel(typeCompress), windowBits(typeCompress)))
                return unsupported(error);
            d = makeQuantumDecompressor(quantumLevel(typeCompress), windowBits(typeCompress));
            break;
        default:
            return unsupported(error);
    }
    return d;
}

}  // namespace brixamo::cab
