// SPDX-License-Identifier: MIT
#pragma once
// Fuzz entry points for the decoders, one per compression method, through the codec seam: raw block
// streams of the fuzzer's choosing, and round trips of its bytes through an encoder of the method.
// Shared by the libFuzzer targets and the seed replay in the test suite.

#include <cstddef>
#include <cstdint>
#include <string>

namespace brixamo::fuzz {

// Empty when the decoder kept its promises, else what broke. method is kCompressMszip, kCompressLzx
// or kCompressQuantum. The first byte chooses the mode (its top bit: a round trip) and the method's
// parameters. A raw stream is then a series of blocks, each [cbUncomp - 1: 2][cbData: 2][data]
// (little-endian; cbUncomp taken modulo 32 KiB): decoding it must end in an error or in exactly the
// sizes asked for, read and write only inside the block's buffers, and give the same bytes and
// errors a second time. A round trip repeats the rest (the second byte's low six bits say how
// often; the repeats stop at two blocks, or, when its top four bits are set, at the method's
// window and a block more) and must decode to it exactly.
std::string decodeStream(std::uint16_t method, const std::uint8_t* data, std::size_t size);

}  // namespace brixamo::fuzz
