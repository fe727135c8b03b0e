// SPDX-License-Identifier: MIT
#pragma once
// A small Quantum encoder for the tests: it codes a given list of literals and matches, one frame per
// data block, so that tests can build streams with exactly the features they need, valid or not.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/cab/common/QuantumModel.h"

namespace brixamo::test {

struct QuantumToken {
    unsigned length = 0;  // 0 for a literal
    unsigned offset = 0;  // distance back, 1 for the previous byte
    std::uint8_t literal = 0;

    static QuantumToken lit(std::uint8_t byte) { return {0, 0, byte}; }
    static QuantumToken match(unsigned length, unsigned offset) { return {length, offset, 0}; }
};

class QuantumTestEncoder {
  public:
    explicit QuantumTestEncoder(unsigned windowBits);

    // Codes one frame. A match of 3 or 4 bytes uses its own selector; longer ones the long-match
    // selector. Nothing is checked against the window: tests use this to build damaged streams.
    std::vector<std::uint8_t> encodeFrame(std::span<const QuantumToken> tokens);

    // Splits data into frames of 32 KiB and codes each with greedily found matches.
    std::vector<std::vector<std::uint8_t>> encode(std::span<const std::uint8_t> data);

  private:
    void encodeSymbol(cab::quantum::Model& model, unsigned symbol);
    void encodeMatch(const QuantumToken& token);
    void putRaw(std::uint32_t value, unsigned bits);
    void putCodeBit(unsigned bit);
    std::vector<std::uint8_t> finishFrame();

    unsigned windowBits_;
    cab::quantum::Models models_;
    std::uint32_t low_ = 0, high_ = 0;
    unsigned pending_ = 0;  // underflow bits whose value the next settled bit decides
    unsigned shifts_ = 0;   // coder bits settled or pending in this frame
    std::vector<std::uint8_t> codeBits_;
    struct Raw {
        unsigned beforeCodeBit;  // the decoder reads these once it has taken this many coder bits
        std::uint32_t value;
        unsigned bits;
    };
    std::vector<Raw> raws_;
};

// The literals and matches a greedy search finds, frame by frame: matches stay inside their frame
// and reach back at most the window.
std::vector<std::vector<QuantumToken>> findQuantumTokens(std::span<const std::uint8_t> data,
                                                         unsigned windowBits);

// A cabinet of one Quantum folder holding one file, the folder made of the given frames.
std::vector<std::uint8_t> quantumCabinet(unsigned level, unsigned windowBits,
                                         const std::vector<std::vector<std::uint8_t>>& frames,
                                         std::size_t fileSize, const std::string& name);

}  // namespace brixamo::test
