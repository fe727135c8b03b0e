// SPDX-License-Identifier: MIT
#pragma once
// A cabinet of one folder holding one file, made from data blocks a test encoder produced: what
// tests and benchmarks need for a method the product's writer does not write.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace brixamo::cab {

struct EncodedBlock {
    std::vector<std::uint8_t> data;  // one CFDATA's compressed bytes
    std::uint16_t uncompressed = 0;
};

// Checksums written; the file dated 2021-06-15 with the archive attribute.
std::vector<std::uint8_t> oneFolderCabinet(std::uint16_t typeCompress, const std::string& name,
                                           std::uint32_t fileSize, std::span<const EncodedBlock> blocks);

}  // namespace brixamo::cab
