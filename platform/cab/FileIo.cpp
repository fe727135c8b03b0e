#include "platform/cab/FileIo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace brixamo::cab {

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string leafOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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
        if (done <= 0) return false;
        p += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

}  // namespace brixamo::cab
