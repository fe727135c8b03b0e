// SPDX-License-Identifier: MIT
#pragma once
// One fuzz entry point for the reader: the bytes as a cabinet, walked by the extraction engine with
// every file extracted. Shared by the libFuzzer target and the seed replay in the test suite.

#include <cstddef>
#include <cstdint>
#include <string>

namespace brixamo::fuzz {

// Empty when the walk kept its promises: whatever the bytes, nothing lands outside the target, no
// temporary is left, a successful walk wrote each file at its announced size, and a failed one says
// why. Else what broke.
std::string walkCabinetBytes(const std::uint8_t* data, std::size_t size);

}  // namespace brixamo::fuzz
