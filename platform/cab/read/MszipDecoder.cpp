// SPDX-License-Identifier: MIT
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "platform/cab/common/Codec.h"
#include "platform/cab/common/Format.h"
#include "platform/cab/read/Decoders.h"

namespace brixamo::cab {

namespace {

// Each MSZIP block is "CK" and a complete raw deflate stream that may refer back into the folder's
// previous 32 KiB of output, so one inflater is reset per block and primed with that history.
// Inflating is most of the time a cabinet of one folder takes, which one thread must decode in
// order: ISA-L's inflater does it two to three times faster than zlib's (bench/run, unpack B).
class MszipDecompressor final : public Decompressor {
  public:
    MszipDecompressor() : state_(std::make_unique<inflate_state>()) {}

    Error decodeBlock(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) override {
        if (in.size() < sizeof kMszipSignature ||
            std::memcmp(in.data(), kMszipSignature, sizeof kMszipSignature)) {
            return Error::BadData;
        }
        inflate_state& st = *state_;
        isal_inflate_init(&st);
        st.crc_flag = ISAL_DEFLATE;  // raw deflate: no header, no check value
        if (historyLen_ > 0 &&
            isal_inflate_set_dict(&st, history_.data(), static_cast<std::uint32_t>(historyLen_)) != COMP_OK) {
            return Error::BadData;
        }
        st.next_in = const_cast<std::uint8_t*>(in.data() + sizeof kMszipSignature);
        st.avail_in = static_cast<std::uint32_t>(in.size() - sizeof kMszipSignature);
        st.next_out = out.data();
        st.avail_out = static_cast<std::uint32_t>(out.size());
        if (isal_inflate(&st) < 0 || st.avail_out != 0) return Error::BadData;  // failed, or ended short
        if (st.block_state != ISAL_BLOCK_FINISH && !finishesWithoutMoreOutput()) return Error::BadData;
        if (!endsAtBlockEnd()) return Error::BadData;
        remember(out);
        return Error::None;
    }

  private:
    // The output is full but the stream has not said it ended: the block is good only if its
    // final deflate block ends there, without a further byte. A stream that runs out of input
    // first is damaged, whatever it gave: a changed bit can make a good-looking block of the
    // right size, and only the missing end tells.
    bool finishesWithoutMoreOutput() {
        inflate_state& st = *state_;
        std::uint8_t extra = 0;
        st.next_out = &extra;
        st.avail_out = 1;
        return isal_inflate(&st) >= 0 && st.avail_out == 1 && st.block_state == ISAL_BLOCK_FINISH;
    }

    // The final deflate block ends with the block's data: no whole byte is left over, in the
    // input or in the bits the inflater has read ahead (at most 7 are the last byte's padding).
    bool endsAtBlockEnd() const {
        const inflate_state& st = *state_;
        return st.avail_in == 0 && st.read_in_length < 8;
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

    std::unique_ptr<inflate_state> state_;  // large: tables and a window of its own
    std::array<std::uint8_t, kMszipHistory> history_{};
    std::size_t historyLen_ = 0;
};

}  // namespace

std::unique_ptr<Decompressor> makeMszipDecompressor() {
    return std::make_unique<MszipDecompressor>();
}

}  // namespace brixamo::cab
