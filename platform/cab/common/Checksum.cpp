// SPDX-License-Identifier: MIT
#include "platform/cab/common/Checksum.h"

#include "platform/cab/common/Endian.h"
#include "platform/cab/common/Format.h"

namespace brixamo::cab {

std::uint32_t checksum(std::span<const std::uint8_t> bytes, std::uint32_t seed) {
    std::uint32_t sum = seed;
    const std::uint8_t* p = bytes.data();
    std::size_t words = bytes.size() / 4;
    for (; words > 0; --words, p += 4) sum ^= loadLE32(p);
    std::uint32_t tail = 0;
    switch (bytes.size() % 4) {
        case 3:
            tail |= static_cast<std::uint32_t>(*p++) << 16;
            [[fallthrough]];
        case 2:
            tail |= static_cast<std::uint32_t>(*p++) << 8;
            [[fallthrough]];
        case 1:
            tail |= *p;
            break;
        default:
            break;
    }
    return sum ^ tail;
}

std::uint32_t dataBlockChecksum(std::span<const std::uint8_t> headerAfterCsum,
                                std::span<const std::uint8_t> data) {
    return checksum(headerAfterCsum, checksum(data, 0));
}

bool dataBlockChecksumMatches(std::uint32_t csum, std::span<const std::uint8_t> headerAfterCsum,
                              std::span<const std::uint8_t> data) {
    const std::uint32_t ofData = checksum(data, 0);
    if (csum == checksum(headerAfterCsum, ofData)) return true;
    constexpr std::size_t sizes = kDataSize - kDataCbData;  // cbData and cbUncomp
    return headerAfterCsum.size() > sizes && csum == checksum(headerAfterCsum.first(sizes), ofData);
}

}  // namespace brixamo::cab
