// SPDX-License-Identifier: MIT
#include "platform/cab/common/Fd.h"

#include <fcntl.h>
#include <unistd.h>

namespace brixamo::cab {

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

bool Fd::close() {
    const int fd = release();
    return fd < 0 || ::close(fd) == 0;
}

int openForReading(const std::string& path) {
    // O_NONBLOCK only affects the open and reads of special files; a regular file reads as usual.
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

bool writeAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t done = ::write(fd, p, n);
        if (done < 0 && errno == EINTR) continue;
        // A write of nothing for a non-empty request would loop forever: treat it as the failure it is.
        if (done <= 0) {
            if (done == 0) errno = EIO;
            return false;
        }
        p += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

}  // namespace brixamo::cab
