// SPDX-License-Identifier: MIT
#pragma once
// A compressor for the tests that watch the writer at work: MSZIP, counting the input it has
// encoded, and taking its time over each block when asked to.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "platform/cab/common/Codec.h"
#include "platform/cab/write/Encoders.h"
#include "platform/cab/write/Writer.h"

namespace brixamo::cab::test {

class CountingCompressor final : public Compressor {
  public:
    CountingCompressor(std::atomic<std::uint64_t>& encoded, std::chrono::milliseconds perBlock)
        : inner_(makeMszipCompressor()), encoded_(encoded), perBlock_(perBlock) {}
    std::uint16_t typeCompress() const override { return inner_->typeCompress(); }
    bool independentBlocks() const override { return inner_->independentBlocks(); }
    void setHistory(std::span<const std::uint8_t> previous) override { inner_->setHistory(previous); }
    Error encodeBlock(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) override {
        if (perBlock_.count() > 0) std::this_thread::sleep_for(perBlock_);
        const Error e = inner_->encodeBlock(in, out);
        encoded_ += in.size();
        return e;
    }

  private:
    std::unique_ptr<Compressor> inner_;
    std::atomic<std::uint64_t>& encoded_;
    std::chrono::milliseconds perBlock_;
};

inline CompressorFactory counting(std::atomic<std::uint64_t>& encoded,
                                  std::chrono::milliseconds perBlock = {}) {
    return [&encoded, perBlock] { return std::make_unique<CountingCompressor>(encoded, perBlock); };
}

}  // namespace brixamo::cab::test
