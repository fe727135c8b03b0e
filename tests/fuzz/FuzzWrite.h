// SPDX-License-Identifier: MIT
#pragma once
// A fuzz entry point for the writer: a tree of the fuzzer's choosing (names and contents) packed by
// cab::Writer and read back by our reader. Shared by the libFuzzer target and the test suite.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/cab/common/Failure.h"

namespace brixamo::fuzz {

// Empty when the writer kept its promises, else what broke. The first byte chooses the threads and
// how many blocks a folder may hold; then each file is [name length][name][size: 2][repeats][bytes],
// its contents the bytes repeated. A cabinet that closes must read back with every name and every
// byte as added, each under a name of its own; a failure must leave nothing behind but the sources,
// and must be a refusal whose reason holds (wrongRefusal).
std::string writeAndReadBack(const std::uint8_t* data, std::size_t size);

// Why the writer was wrong to refuse the file `name` of size bytes with f, judged from the input
// and from the names it took before: "" when the reason holds (a name the format cannot hold, one
// no reader can put back as a file of its own, a file larger than a folder), else what is wrong.
std::string wrongRefusal(const cab::Failure& f, const std::string& name, std::uint64_t size,
                         const std::vector<std::string>& acceptedBefore, std::uint64_t folderCapacity);

}  // namespace brixamo::fuzz
