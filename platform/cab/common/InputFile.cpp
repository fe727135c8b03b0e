// SPDX-License-Identifier: MIT
#include "platform/cab/common/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/cab/common/Endian.h"
#include "platform/cab/common/Fd.h"
#include "platform/cab/common/Format.h"

namespace brixamo::cab {

namespace {
// Big enough that sequential data blocks cost one read per several dozen blocks.
constexpr std::size_t kBufferSize = 512 * 1024;
static_assert(kBufferSize >= InputFile::kMaxView);
}  // namespace

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

Error InputFile::open(const std::string& path) {
    fd_ = openForReading(path);
    if (fd_ < 0) return Error::Io;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return Error::Io;
    size_ = static_cast<std::uint64_t>(st.st_size);
    return Error::None;
}

bool startsWithCabinetHeader(const std::string& path) {
    const int fd = openForReading(path);
    if (fd < 0) return false;
    struct stat st {};
    std::uint8_t head[kHeaderSize] = {};
    // One short read: a large plain file must not cost a whole buffer to be told apart.
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const ssize_t got = regular ? ::pread(fd, head, sizeof head, 0) : -1;
    ::close(fd);
    return got >= 0 && isCabinetHeaderStart({head, static_cast<std::size_t>(got)});
}

bool isCabinetHeaderStart(std::span<const std::uint8_t> head) {
    // The fields every cabinet has the same: the signature, the zero of the first reserved field,
    // and version 1.3. A text that happens to begin with the four letters has no zeros behind them.
    constexpr std::size_t kFixedUpTo = kHdrReserved1 + 4;
    if (head.size() < kFixedUpTo ||
        std::memcmp(head.data() + kHdrSignature, kSignature, sizeof kSignature) != 0)
        return false;
    if (loadLE32(head.data() + kHdrReserved1) != 0) return false;
    // A cabinet cut short is still one as far as its bytes go.
    if (head.size() > kHdrVersionMinor && head[kHdrVersionMinor] != kVersionMinor) return false;
    return head.size() <= kHdrVersionMajor || head[kHdrVersionMajor] == kVersionMajor;
}

Error InputFile::openSibling(const InputFile& other) {
    fd_ = ::fcntl(other.fd_, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) return Error::Io;
    size_ = other.size_;
    return Error::None;
}

Error InputFile::fill(std::uint64_t offset) {
    // No larger than the file: a small cabinet's run then touches a few pages, not a whole buffer.
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, size_));
    if (buffer_.size() != room) buffer_.resize(room);
    bufferStart_ = offset;
    bufferLen_ = 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, size_ - offset));
    while (bufferLen_ < want) {
        const ssize_t got = ::pread(fd_, buffer_.data() + bufferLen_, want - bufferLen_,
                                    static_cast<off_t>(offset + bufferLen_));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Error::Io;
        if (got == 0) break;  // the file shrank under us: what is missing reads as truncation
        bufferLen_ += static_cast<std::size_t>(got);
    }
    return Error::None;
}

Error InputFile::view(std::uint64_t offset, std::size_t n, const std::uint8_t*& out) {
    if (n > kMaxView || offset > size_ || n > size_ - offset) return Error::BadData;
    if (offset < bufferStart_ || offset + n > bufferStart_ + bufferLen_) {
        if (const Error e = fill(offset); e != Error::None) return e;
        if (n > bufferLen_) return Error::BadData;
    }
    out = buffer_.data() + (offset - bufferStart_);
    return Error::None;
}

Error InputFile::viewUpTo(std::uint64_t offset, std::size_t n, std::span<const std::uint8_t>& out) {
    if (offset >= size_) return Error::BadData;
    const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
    const std::uint8_t* p = nullptr;
    if (const Error e = view(offset, len, p); e != Error::None) return e;
    out = {p, len};
    return Error::None;
}

void InputFile::releaseBuffer() {
    std::vector<std::uint8_t>().swap(buffer_);
    bufferLen_ = 0;
}

}  // namespace brixamo::cab
