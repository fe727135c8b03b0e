// SPDX-License-Identifier: MIT
#pragma once
// A cabinet file opened for reading: one descriptor, read through a buffer with large positioned
// reads, so that parsing records and streaming data blocks costs few system calls.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/cab/common/Error.h"

namespace brixamo::cab {

class InputFile {
  public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Error::Io when the file cannot be opened, or is no regular file. Never blocks: a FIFO or a
    // device is refused, not waited on.
    Error open(const std::string& path);
    // The same open file read through a buffer of its own, so that several threads can each read
    // a part of one cabinet.
    Error openSibling(const InputFile& other);
    std::uint64_t size() const { return size_; }

    // Points out at n bytes from offset, valid until the next call; n at most kMaxView.
    // Error::BadData when the range runs past the end of the file.
    Error view(std::uint64_t offset, std::size_t n, const std::uint8_t*& out);
    // Up to n bytes from offset (fewer at the end of the file), for strings of unknown length.
    Error viewUpTo(std::uint64_t offset, std::size_t n, std::span<const std::uint8_t>& out);
    // Gives back the buffer while the file is not being read; the next read takes a new one.
    void releaseBuffer();

    static constexpr std::size_t kMaxView = 64 * 1024;

  private:
    Error fill(std::uint64_t offset);

    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t bufferStart_ = 0;
    std::size_t bufferLen_ = 0;
};

// True when path is a regular file that begins as a cabinet header does, damaged or not: the
// signature, a zero reserved field, and the version 1.3 when the file is that long.
bool startsWithCabinetHeader(const std::string& path);
// The same for the file's first bytes (up to a fixed header's worth).
bool isCabinetHeaderStart(std::span<const std::uint8_t> head);

}  // namespace brixamo::cab
