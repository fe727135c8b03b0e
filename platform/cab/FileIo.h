#pragma once
// Small POSIX pieces that the reader's file writes and the cabinet writer share.

#include <cstddef>
#include <cstdint>
#include <string>

namespace brixamo::cab {

// The folder of path ("." when it has none, "/" for a file at the root).
std::string folderOf(const std::string& path);
// The last component of path.
std::string leafOf(const std::string& path);
// Opens path for reading without waiting: a FIFO with no writer or a device opens at once, for
// the caller's fstat to refuse it as no regular file. -1 with errno on failure.
int openForReading(const std::string& path);
// Writes all n bytes, through short writes and interrupted calls; false with errno on failure.
bool writeAll(int fd, const std::uint8_t* p, std::size_t n);

}  // namespace brixamo::cab
