// SPDX-License-Identifier: MIT
#pragma once
// A fuzz entry point for the writer: a tree of the fuzzer's choosing (names and contents) packed by
// cab::Writer and read back by our reader. Shared by the libFuzzer target and the test suite.

#include <cstddef>
#include <cstdint>
#include <string>

namespace brixamo::fuzz {

// Empty when the writer kept its promises, else what broke. The first byte chooses the threads and
// how many blocks a folder may hold; then each file is [name length][name][size: 2][repeats][bytes],
// its contents the bytes repeated. A cabinet that closes must read back with every name and every
// byte as added; a failure must leave nothing behind but the sources, and only a name the format
// cannot hold (empty, with a zero byte, too long) may fail.
std::string writeAndReadBack(const std::uint8_t* data, std::size_t size);

}  // namespace brixamo::fuzz
