// SPDX-License-Identifier: MIT
#include "platform/cab/write/CabinetOutput.h"

#include <algorithm>
#include <vector>

#include "platform/cab/common/Idle.h"

namespace brixamo::cab {
namespace {

// The move's unit: large enough that its reads and writes stream, small enough to stay within the
// writer's bounded memory and to be the only room the move needs beyond the finished cabinet.
constexpr std::size_t kMoveChunk = 1 << 20;  // 4 MiB took packing on one CPU past 32 MiB

}  // namespace

Error CabinetOutput::create(const std::string& target) {
    return file_.open(target, OutputFile::Access::ReadWrite);
}

Error CabinetOutput::appendData(std::span<const std::uint8_t> bytes) {
    return file_.write(bytes);
}

// From the end down, so that every chunk is read before the chunk below it is written over it;
// each write lands at most `by` bytes past what the file already holds, so the file only ever
// grows to its final size.
Error CabinetOutput::moveDataUp(std::uint64_t by) {
    const std::uint64_t size = file_.size();
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(size, kMoveChunk)));
    for (std::uint64_t end = size; end > 0;) {
        const std::uint64_t start = end > chunk.size() ? end - chunk.size() : 0;
        const std::span<std::uint8_t> part(chunk.data(), static_cast<std::size_t>(end - start));
        CAB_TRY(file_.readAt(part, start));
        CAB_TRY(file_.writeAt(part, start + by));
        end = start;
        idle();
    }
    return Error::None;
}

Error CabinetOutput::finish(std::span<const std::uint8_t> head) {
    CAB_TRY(file_.flush());
    if (!head.empty()) {
        CAB_TRY(moveDataUp(head.size()));
        CAB_TRY(file_.writeAt(head, 0));
    }
    return file_.commit();
}

}  // namespace brixamo::cab
