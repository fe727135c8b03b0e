#include "platform/cab/Codec.h"

#include <cstring>

#include "platform/cab/Format.h"

namespace brixamo::cab {

const char* errorName(Error e) {
    switch (e) {
        case Error::None:
            return "none";
        case Error::BadData:
            return "bad data";
        case Error::Unsupported:
            return "unsupported";
        case Error::NoRoom:
            return "no room";
        case Error::Io:
            return "i/o error";
        case Error::Cancelled:
            return "cancelled";
        case Error::BadName:
            return "bad file name";
    }
    return "unknown";
}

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

std::unique_ptr<Decompressor> unsupported(Error& error) {
    error = Error::Unsupported;
    return nullptr;
}

}  // namespace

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
        case kCompressLzx: {
            const unsigned bits = windowBits(typeCompress);
            if (bits < kLzxMinWindowBits || bits > kLzxMaxWindowBits) return unsupported(error);
            d = makeLzxDecompressor(bits);
            break;
        }
        case kCompressQuantum: {
            const unsigned bits = windowBits(typeCompress);
            const unsigned level = quantumLevel(typeCompress);
            if (bits < kQuantumMinWindowBits || bits > kQuantumMaxWindowBits) return unsupported(error);
            if (level < kQuantumMinLevel || level > kQuantumMaxLevel) return unsupported(error);
            d = makeQuantumDecompressor(level, bits);
            break;
        }
        default:
            return unsupported(error);
    }
    // A method whose decoder is not built in yet is as unsupported as an unknown one.
    if (!d) return unsupported(error);
    return d;
}

}  // namespace brixamo::cab
