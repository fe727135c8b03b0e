// SPDX-License-Identifier: MIT
#pragma once
// File descriptors: one owned descriptor, and the whole reads and writes every file of the program
// goes through.

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace brixamo::cab {

// One file descriptor, closed when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);
    // Closes now, reporting the error a late write-back can surface only here.
    bool close();

  private:
    int fd_;
};

// Opens path for reading without waiting: a FIFO with no writer or a device opens at once, for
// the caller's fstat to refuse it as no regular file. -1 with errno on failure.
int openForReading(const std::string& path);
// Writes all n bytes, through short writes and interrupted calls; false with errno on failure.
bool writeAll(int fd, const std::uint8_t* p, std::size_t n);

// A positioned read or write of the whole range, through short and interrupted calls: 0, or the
// errno of the failure (EIO for a read that meets the end).
template <typename Call, typename Byte>
int wholeRange(Call call, int fd, Byte* p, std::size_t n, std::uint64_t offset) {
    for (std::size_t at = 0; at < n;) {
        const ssize_t done = call(fd, p + at, n - at, static_cast<off_t>(offset + at));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return done == 0 ? EIO : errno;
        at += static_cast<std::size_t>(done);
    }
    return 0;
}

}  // namespace brixamo::cab
