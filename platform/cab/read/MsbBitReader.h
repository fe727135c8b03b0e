// SPDX-License-Identifier: MIT
#pragma once
// Reading a byte range from the most significant bit of each byte: Quantum's bit order, and LZX's
// once the two bytes of each 16-bit word are swapped.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace brixamo::cab {

inline std::uint64_t loadBE64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

// The buffer holds count_ valid bits at its top; the bits below them are zero or already the next
// bits of the stream, so that a refill may OR the same bits in again.
class MsbBitReader {
  public:
    MsbBitReader(const std::uint8_t* begin, const std::uint8_t* end)
        : next_(begin), begin_(begin), end_(end) {}

    // Tops the buffer up to at least 56 bits without a branch, loading the 8 bytes at next(): the
    // caller guarantees they are readable (LZX keeps zero slack after its input).
    void refillUnchecked() {
        buf_ |= loadBE64(next_) >> count_;
        next_ += (63 - count_) >> 3;
        count_ |= 56;
    }
    // The same within the range; past its end, zero bytes, counted so that a caller can tell a
    // truncated stream from a valid one.
    void refill() {
        if (end_ - next_ >= 8) {
            refillUnchecked();
            return;
        }
        while (count_ <= 56) {
            std::uint64_t byte = 0;
            if (next_ < end_) {
                byte = *next_++;
            } else {
                ++padding_;
            }
            buf_ |= byte << (56 - count_);
            count_ += 8;
        }
    }

    // The buffer holds at least n bits, 1 <= n <= 32.
    std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(buf_ >> (64 - n)); }
    void consume(unsigned n) {
        buf_ <<= n;
        count_ -= n;
    }
    // Takes n bits, 0 <= n <= 32, refilling first when the buffer holds fewer.
    template <bool Checked = true>
    std::uint32_t take(unsigned n) {
        if (n == 0) return 0;
        if (count_ < n) {
            if constexpr (Checked) {
                refill();
            } else {
                refillUnchecked();
            }
        }
        const std::uint32_t v = peek(n);
        consume(n);
        return v;
    }

    // Bits taken past the end of the range.
    std::size_t overreadBits() const {
        const std::size_t supplied = padding_ * 8;
        return supplied > count_ ? supplied - count_ : 0;
    }
    // Bits taken since the start of the range, those past its end included.
    std::size_t consumedBits() const {
        return static_cast<std::size_t>(next_ - begin_ + padding_) * 8 - count_;
    }

    // The first byte not yet in the buffer.
    const std::uint8_t* next() const { return next_; }
    const std::uint8_t* begin() const { return begin_; }
    const std::uint8_t* end() const { return end_; }
    // Drops the buffer and goes on from byte p: the stream leaves bit mode there, or resumes it.
    void restartAt(const std::uint8_t* p) {
        next_ = p;
        buf_ = 0;
        count_ = 0;
    }

  private:
    const std::uint8_t* next_;
    const std::uint8_t* begin_;
    const std::uint8_t* end_;
    std::uint64_t buf_ = 0;
    unsigned count_ = 0;
    std::size_t padding_ = 0;  // zero bytes supplied past the end
};

}  // namespace brixamo::cab
