// SPDX-License-Identifier: MIT
#pragma once
// A cabinet of one folder holding one file, made from data blocks a test encoder produced: what the
// Quantum tests and benchmark need, whose frames (damaged ones too) are coded from given tokens
// rather than through the writer's codec seam.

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
