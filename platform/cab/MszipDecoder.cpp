// SPDX-License-Identifier: MIT
#include <zlib.h>

#include <array>
#include <cstring>

#include "platform/cab/Codec.h"
#include "platform/cab/Format.h"

namespace brixamo::cab {

namespace {

// Each MSZIP block is "CK" and a complete raw deflate stream that may refer back into the folder's
// previous 32 KiB of output, so one inflater is reset per block and primed with that history.
class MszipDecompressor final : public Decompressor {
  public:
    MszipDecompressor() { ready_ = inflateInit2(&zs_, -MAX_WBITS) == Z_OK; }
    ~MszipDecompressor() override {
        if (ready_) inflateEnd(&zs_);
    }
    MszipDecompressor(const MszipDecompressor&) = delete;
    MszipDecompressor& operator=(const MszipDecompressor&) = delete;

    Error decodeBlock(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
        if (!ready_) return Error::Io;
        if (in.size() < sizeof kMszipSignature ||
            std::memcmp(in.data(), kMszipSignature, sizeof kMszipSignature)) {
            return Error::BadData;
        }
        if (inflateReset(&zs_) != Z_OK) return Error::BadData;
        if (historyLen_ > 0 &&
            inflateSetDictionary(&zs_, history_.data(), static_cast<uInt>(historyLen_)) != Z_OK) {
            return Error::BadData;
        }
        zs_.next_in = const_cast<Bytef*>(in.data() + sizeof kMszipSignature);
        zs_.avail_in = static_cast<uInt>(in.size() - sizeof kMszipSignature);
        zs_.next_out = out.data();
        zs_.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&zs_, Z_FINISH);
        if (zs_.avail_out != 0) return Error::BadData;  // ended short, or failed
        if (rc != Z_STREAM_END && !endsWithoutMoreOutput()) return Error::BadData;
        remember(out);
        return Error::None;
    }

  private:
    // The output is full but the stream has not said it ended: the block is good only if the rest
    // of its input yields no further byte.
    bool endsWithoutMoreOutput() {
        std::uint8_t extra = 0;
        zs_.next_out = &extra;
        zs_.avail_out = 1;
        const int rc = inflate(&zs_, Z_FINISH);
        if (zs_.avail_out == 0) return false;
        // Some writers end the block's input without a final deflate block; what it gave is exact.
        return rc == Z_STREAM_END || (rc == Z_BUF_ERROR && zs_.avail_in == 0);
    }

    void remember(std::span<const std::uint8_t> out) {
        if (out.size() >= kMszipHistory) {
            std::memcpy(history_.data(), out.data() + out.size() - kMszipHistory, kMszipHistory);
            historyLen_ = kMszipHistory;
            return;
        }
        const std::size_t keep = std::min(historyLen_, kMszipHistory - out.size());
        std::memmove(history_.data(), history_.data() + historyLen_ - keep, keep);
        if (!out.empty()) std::memcpy(history_.data() + keep, out.data(), out.size());
        historyLen_ = keep + out.size();
    }

    z_stream zs_{};
    bool ready_ = false;
    std::array<std::uint8_t, kMszipHistory> history_{};
    std::size_t historyLen_ = 0;
};

}  // namespace

std::unique_ptr<Decompressor> makeMszipDecompressor() {
    return std::make_unique<MszipDecompressor>();
}

}  // namespace brixamo::cab
