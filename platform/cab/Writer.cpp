#include "platform/cab/Writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/cab/Checksum.h"
#include "platform/cab/DosTime.h"
#include "platform/cab/Endian.h"
#include "platform/cab/FileIo.h"
#include "platform/cab/Names.h"

namespace brixamo::cab {
namespace {

constexpr std::size_t kOutputBuffer = 1 << 20;
constexpr std::size_t kTempLeafMax = 200;  // keeps ".LEAF.XXXXXXXXXXXXXXXX.tmp" within NAME_MAX

// The outcome of one step: Error::None, or an error with its text for a person.
struct Status {
    Error error = Error::None;
    std::string text;
    bool ok() const { return error == Error::None; }
};

#define BRIXAMO_TRY(expr)                  \
    do {                                   \
        Status status_ = (expr);           \
        if (!status_.ok()) return status_; \
    } while (0)

std::string errnoText(int err) {
    return std::strerror(err);
}

// A file descriptor closed when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now, reporting the error a late write-back can surface only here.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int fd_;
};

// Sequential buffered output to one descriptor; errno tells why a call returned false.
class Output {
  public:
    void adopt(int fd) {
        fd_.reset(fd);
        buffer_.reserve(kOutputBuffer);
    }
    int fd() const { return fd_.get(); }
    std::uint64_t size() const { return flushed_ + buffer_.size(); }

    bool write(std::span<const std::uint8_t> bytes) {
        if (buffer_.size() + bytes.size() > kOutputBuffer && !flush()) return false;
        if (bytes.size() >= kOutputBuffer) {
            if (!writeAll(fd_.get(), bytes.data(), bytes.size())) return false;
            flushed_ += bytes.size();
            return true;
        }
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return true;
    }
    bool flush() {
        if (!writeAll(fd_.get(), buffer_.data(), buffer_.size())) return false;
        flushed_ += buffer_.size();
        buffer_.clear();
        return true;
    }
    bool close() { return fd_.close(); }

  private:
    Fd fd_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t flushed_ = 0;
};

std::string randomSuffix() {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t x =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(::getpid()) << 32) ^ (counter++ * 0x9E3779B97F4A7C15ull);
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    static const char digits[] = "0123456789abcdef";
    std::string s(16, '0');
    for (char& c : s) {
        c = digits[x & 15];
        x >>= 4;
    }
    return s;
}

// A new file beside target under a hidden temporary name; -1 with errno on failure.
int createTempBeside(const std::string& target, int flags, std::string& tempPath) {
    const std::string stem = folderOf(target) + "/." + leafOf(target).substr(0, kTempLeafMax) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = stem + randomSuffix() + ".tmp";
        const int fd = ::open(tempPath.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// A file with no name in target's folder, gone when closed whatever happens to the process; where
// the file system cannot make one, a named file unlinked at once.
int createAnonymousBeside(const std::string& target) {
    const int fd = ::open(folderOf(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string path;
    const int named = createTempBeside(target, O_RDWR, path);
    if (named >= 0) ::unlink(path.c_str());
    return named;
}

// Appends size bytes of from, from its start, at to's position: in the kernel where it can.
bool copyAll(int from, int to, std::uint64_t size) {
    loff_t offset = 0;
    while (static_cast<std::uint64_t>(offset) < size) {
        const ssize_t n = ::copy_file_range(from, &offset, to, nullptr, size - offset, 0);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
        return false;
    }
    std::vector<std::uint8_t> buffer(kOutputBuffer);
    while (static_cast<std::uint64_t>(offset) < size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - offset));
        const ssize_t n = ::pread(from, buffer.data(), want, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        if (!writeAll(to, buffer.data(), static_cast<std::size_t>(n))) return false;
        offset += n;
    }
    return true;
}

std::uint16_t attributesOf(const struct stat& st, bool utf8Name) {
    std::uint16_t attribs = kAttribArchive;
    if (!(st.st_mode & S_IWUSR)) attribs |= kAttribReadOnly;
    if (st.st_mode & S_IXUSR) attribs |= kAttribExecute;
    if (utf8Name) attribs |= kAttribNameIsUtf8;
    return attribs;
}

bool isAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Collects a folder's input in whole blocks and encodes a batch of them at a time, on several
// threads when there are several blocks: each block is told its predecessor as history, so the
// output is the same for any number of threads and any order of work. Every block but a folder's
// last is full, so the last block of a batch is the whole history the next batch needs.
class BatchEncoder {
  public:
    static constexpr std::size_t kBlocksPerThread = 8;

    explicit BatchEncoder(unsigned threads)
        : threads_(std::max(1u, threads)),
          input_(threads_ * kBlocksPerThread * kMaxBlockUncompressed),
          packed_(threads_ * kBlocksPerThread),
          results_(packed_.size()) {}

    void newFolder() { history_.clear(); }
    // Where the next input goes; commit() says how much arrived.
    std::span<std::uint8_t> space() { return {input_.data() + fill_, input_.size() - fill_}; }
    void commit(std::size_t n) { fill_ += n; }
    bool full() const { return fill_ == input_.size(); }

    std::size_t blocks() const { return (fill_ + kMaxBlockUncompressed - 1) / kMaxBlockUncompressed; }
    std::span<const std::uint8_t> input(std::size_t b) const {
        const std::size_t at = b * kMaxBlockUncompressed;
        return {input_.data() + at, std::min(kMaxBlockUncompressed, fill_ - at)};
    }
    const std::vector<std::uint8_t>& packed(std::size_t b) const { return packed_[b]; }

    // Encodes every block collected; packed(b) then holds block b.
    Error encode() {
        const std::size_t n = blocks();
        const auto workers = static_cast<unsigned>(std::min<std::size_t>(threads_, n));
        while (codecs_.size() < workers) codecs_.push_back(makeMszipCompressor());
        // Blocks differ much in cost (text against noise), so each thread takes the next one free.
        std::atomic<std::size_t> next{0};
        const auto work = [this, n, &next](unsigned w) {
            for (std::size_t b; (b = next.fetch_add(1, std::memory_order_relaxed)) < n;) {
                codecs_[w]->setHistory(b == 0 ? std::span<const std::uint8_t>(history_) : input(b - 1));
                results_[b] = codecs_[w]->encodeBlock(input(b), packed_[b]);
            }
        };
        std::vector<std::thread> helpers;
        helpers.reserve(workers);
        try {
            for (unsigned w = 1; w < workers; ++w) helpers.emplace_back(work, w);
        } catch (const std::system_error&) {
            // No more threads to be had: those started, and this one, do all the blocks.
        }
        work(0);
        for (std::thread& t : helpers) t.join();
        for (std::size_t b = 0; b < n; ++b) {
            if (results_[b] != Error::None) return results_[b];
        }
        return Error::None;
    }

    // Empties the batch, keeping its last block as the next one's history.
    void clear() {
        if (fill_ > 0) {
            const auto last = input(blocks() - 1);
            history_.assign(last.begin(), last.end());
        }
        fill_ = 0;
    }

  private:
    unsigned threads_;
    std::vector<std::uint8_t> input_;
    std::size_t fill_ = 0;
    std::vector<std::uint8_t> history_;  // the block before the batch, empty at a folder's start
    std::vector<std::unique_ptr<Compressor>> codecs_;  // one a thread
    std::vector<std::vector<std::uint8_t>> packed_;    // one a block
    std::vector<Error> results_;
};

unsigned defaultThreads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
}

struct FileRecord {
    std::uint32_t size;
    std::uint32_t offset;  // uoffFolderStart
    std::uint16_t folder;
    DosDateTime time;
    std::uint16_t attribs;
    std::string name;  // as stored, "\" between folders
};

struct FolderRecord {
    std::uint64_t spillStart;  // where its first CFDATA is in the spill file
    std::uint32_t blocks = 0;
    std::uint64_t bytes = 0;  // uncompressed
};

}  // namespace

struct Writer::Cabinet {
    std::string target;
    std::string tempPath;
    Output out;    // the cabinet, under tempPath
    Output spill;  // the CFDATA records, in order
    std::vector<FileRecord> files;
    std::vector<FolderRecord> folders;
    std::uint64_t fileRecordBytes = 0;
    BatchEncoder encoder;
    bool renamed = false;

    explicit Cabinet(unsigned threads) : encoder(threads) {}

    ~Cabinet() {
        if (!renamed && !tempPath.empty()) ::unlink(tempPath.c_str());
    }

    std::uint64_t headerBytes() const { return kHeaderSize + folders.size() * kFolderSize + fileRecordBytes; }

    Status writeFailure() const {
        return {Error::Io, "Can't write the cabinet " + target + ": " + errnoText(errno)};
    }

    Status checkSize(const WriterLimits& limits) const {
        if (headerBytes() + spill.size() <= limits.cabinetSize) return {};
        return {Error::NoRoom, "The cabinet " + target + " would be larger than " +
                                   std::to_string(limits.cabinetSize) +
                                   " bytes, the most a cabinet can hold"};
    }

    Status startFolder(const WriterLimits& limits) {
        if (folders.size() >= limits.folders) {
            return {Error::NoRoom,
                    "A cabinet can't hold more than " + std::to_string(limits.folders) + " folders"};
        }
        BRIXAMO_TRY(finishFolder(limits));
        folders.push_back({spill.size()});
        encoder.newFolder();
        return {};
    }

    Status finishFolder(const WriterLimits& limits) { return flushBatch(limits); }

    // Encodes the blocks collected and appends each as one checksummed CFDATA.
    Status flushBatch(const WriterLimits& limits) {
        const std::size_t blocks = encoder.blocks();
        if (blocks == 0) return {};
        const Error e = encoder.encode();
        if (e != Error::None) return {e, "Can't compress the data for " + target};
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::vector<std::uint8_t>& packed = encoder.packed(b);
            std::uint8_t head[kDataSize];
            storeLE16(head + kDataCbData, static_cast<std::uint16_t>(packed.size()));
            storeLE16(head + kDataCbUncomp, static_cast<std::uint16_t>(encoder.input(b).size()));
            storeLE32(head + kDataCsum,
                      dataBlockChecksum({head + kDataCbData, kDataSize - kDataCbData}, packed));
            if (!spill.write(head) || !spill.write(packed)) return writeFailure();
        }
        folders.back().blocks += static_cast<std::uint32_t>(blocks);
        encoder.clear();
        return checkSize(limits);
    }

    // Reads exactly size bytes of fd into the current folder's blocks.
    Status consume(int fd, std::uint64_t size, const std::string& source, const WriterLimits& limits) {
        FolderRecord& folder = folders.back();
        for (std::uint64_t left = size; left > 0;) {
            const std::span<std::uint8_t> space = encoder.space();
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, space.size()));
            const ssize_t n = ::read(fd, space.data(), want);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return {Error::Io, "Can't read " + source + ": " + errnoText(errno)};
            if (n == 0) return {Error::Io, "The file " + source + " became shorter while it was being read"};
            encoder.commit(static_cast<std::size_t>(n));
            folder.bytes += static_cast<std::uint64_t>(n);
            left -= static_cast<std::uint64_t>(n);
            if (encoder.full()) BRIXAMO_TRY(flushBatch(limits));
        }
        return {};
    }

    // The header, the folder records and the file records, with the folders' data offsets final.
    std::vector<std::uint8_t> headerRecords() const {
        const std::uint64_t headerSize = headerBytes();
        std::vector<std::uint8_t> h(headerSize, 0);
        std::uint8_t* p = h.data();
        std::memcpy(p + kHdrSignature, kSignature, sizeof kSignature);
        storeLE32(p + kHdrCbCabinet, static_cast<std::uint32_t>(headerSize + spill.size()));
        storeLE32(p + kHdrCoffFiles, static_cast<std::uint32_t>(kHeaderSize + folders.size() * kFolderSize));
        p[kHdrVersionMinor] = kVersionMinor;
        p[kHdrVersionMajor] = kVersionMajor;
        storeLE16(p + kHdrCFolders, static_cast<std::uint16_t>(folders.size()));
        storeLE16(p + kHdrCFiles, static_cast<std::uint16_t>(files.size()));
        p += kHeaderSize;
        for (const FolderRecord& f : folders) {
            storeLE32(p + kFldCoffCabStart, static_cast<std::uint32_t>(headerSize + f.spillStart));
            storeLE16(p + kFldCCFData, static_cast<std::uint16_t>(f.blocks));
            storeLE16(p + kFldTypeCompress, kCompressMszip);
            p += kFolderSize;
        }
        const std::uint8_t* firstFile = p;
        for (const FileRecord& f : files) {
            storeLE32(p + kFileCbFile, f.size);
            storeLE32(p + kFileUoffFolderStart, f.offset);
            storeLE16(p + kFileIFolder, f.folder);
            storeLE16(p + kFileDate, f.time.date);
            storeLE16(p + kFileTime, f.time.time);
            storeLE16(p + kFileAttribs, f.attribs);
            std::memcpy(p + kFileSize, f.name.data(), f.name.size());
            p += kFileSize + f.name.size() + 1;
        }
        // The set id only tells cabinets of one set apart; deriving it from the file records keeps
        // the output the same for the same input.
        storeLE16(h.data() + kHdrSetId, setIdOf({firstFile, p}));
        return h;
    }

    static std::uint16_t setIdOf(std::span<const std::uint8_t> records) {
        std::uint32_t hash = 2166136261u;  // FNV-1a
        for (std::uint8_t b : records) hash = (hash ^ b) * 16777619u;
        return static_cast<std::uint16_t>(hash ^ (hash >> 16));
    }
};

Writer::Writer(WriterLimits limits, unsigned threads)
    : limits_(limits), threads_(threads > 0 ? threads : defaultThreads()) {}

Writer::~Writer() = default;

void Writer::abandon() {
    cabinet_.reset();
}

Error Writer::fail(Error error, std::string text) {
    lastError_ = std::move(text);
    abandon();
    return error;
}

Error Writer::refuse(std::string text) {
    lastError_ = std::move(text);
    return Error::Unsupported;
}

Error Writer::create(const std::string& path) {
    if (isOpen()) return refuse("A cabinet is already open");
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return fail(Error::Io, "Can't create the cabinet " + path + ": it is a folder");
    }
    auto cabinet = std::make_unique<Cabinet>(threads_);
    cabinet->target = path;
    const int fd = createTempBeside(path, O_WRONLY, cabinet->tempPath);
    if (fd < 0) {
        cabinet->tempPath.clear();
        return fail(Error::Io, "Can't create the cabinet " + path + ": " + errnoText(errno));
    }
    cabinet->out.adopt(fd);
    const int spill = createAnonymousBeside(path);
    if (spill < 0) return fail(Error::Io, "Can't create the cabinet " + path + ": " + errnoText(errno));
    cabinet->spill.adopt(spill);
    cabinet_ = std::move(cabinet);
    return Error::None;
}

Error Writer::addFile(const std::string& sourcePath, const std::string& name) {
    if (!isOpen()) return refuse("No cabinet is open");
    Cabinet& cab = *cabinet_;
    std::string stored = name;
    std::replace(stored.begin(), stored.end(), '/', '\\');
    if (stored.empty() || stored.find('\0') != std::string::npos) {
        return fail(Error::Unsupported, "The name \"" + name + "\" can't be stored in a cabinet");
    }
    if (stored.size() > kMaxNameBytes) {
        return fail(Error::NoRoom, "The name " + name + " is longer than " + std::to_string(kMaxNameBytes) +
                                       " bytes, the most a cabinet can hold");
    }
    if (cab.files.size() >= limits_.files) {
        return fail(Error::NoRoom,
                    "A cabinet can't hold more than " + std::to_string(limits_.files) + " files");
    }
    Fd source(::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) return fail(Error::Io, "Can't open " + sourcePath + ": " + errnoText(errno));
    struct stat st {};
    if (::fstat(source.get(), &st) != 0)
        return fail(Error::Io, "Can't read " + sourcePath + ": " + errnoText(errno));
    if (!S_ISREG(st.st_mode))
        return fail(Error::Io, "Can't add " + sourcePath + ": it is not a regular file");
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > limits_.folderCapacity()) {
        return fail(Error::NoRoom, "The file " + sourcePath + " is too large for a cabinet (more than " +
                                       std::to_string(limits_.folderCapacity()) + " bytes)");
    }
    if (cab.folders.empty() || cab.folders.back().bytes + size > limits_.folderCapacity()) {
        if (Status s = cab.startFolder(limits_); !s.ok()) return fail(s.error, std::move(s.text));
    }
    cab.files.push_back({static_cast<std::uint32_t>(size),
                         static_cast<std::uint32_t>(cab.folders.back().bytes),
                         static_cast<std::uint16_t>(cab.folders.size() - 1), toDosDateTime(st.st_mtime),
                         attributesOf(st, !isAscii(stored) && isValidUtf8(stored)), std::move(stored)});
    cab.fileRecordBytes += kFileSize + cab.files.back().name.size() + 1;
    ::posix_fadvise(source.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Status s = cab.checkSize(limits_);
    if (s.ok()) s = cab.consume(source.get(), size, sourcePath, limits_);
    if (!s.ok()) return fail(s.error, std::move(s.text));
    return Error::None;
}

Error Writer::close() {
    if (!isOpen()) return refuse("No cabinet is open");
    Cabinet& cab = *cabinet_;
    Status s;
    if (!cab.folders.empty()) s = cab.finishFolder(limits_);
    if (s.ok()) s = cab.checkSize(limits_);
    if (!s.ok()) return fail(s.error, std::move(s.text));
    const std::vector<std::uint8_t> header = cab.headerRecords();
    const bool written = cab.spill.flush() && cab.out.write(header) && cab.out.flush() &&
                         copyAll(cab.spill.fd(), cab.out.fd(), cab.spill.size()) &&
                         ::fsync(cab.out.fd()) == 0 && cab.out.close();
    if (!written) return fail(Error::Io, cab.writeFailure().text);
    if (::rename(cab.tempPath.c_str(), cab.target.c_str()) != 0) {
        return fail(Error::Io, "Can't create the cabinet " + cab.target + ": " + errnoText(errno));
    }
    cab.renamed = true;
    cabinet_.reset();
    return Error::None;
}

}  // namespace brixamo::cab
