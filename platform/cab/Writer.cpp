#include "platform/cab/Writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/cab/CabinetOutput.h"
#include "platform/cab/Checksum.h"
#include "platform/cab/DosTime.h"
#include "platform/cab/Endian.h"
#include "platform/cab/FileIo.h"

namespace brixamo::cab {
namespace {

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
    std::uint64_t dataStart;  // where its first CFDATA is in the data, behind the head
    std::uint32_t blocks = 0;
    std::uint64_t bytes = 0;  // uncompressed
};

}  // namespace

struct Writer::Cabinet {
    std::string target;
    CabinetOutput output;  // the CFDATA records, in order, until the head goes in front
    std::vector<FileRecord> files;
    std::vector<FolderRecord> folders;
    std::uint64_t fileRecordBytes = 0;
    BatchEncoder encoder;

    explicit Cabinet(unsigned threads) : encoder(threads) {}

    std::uint64_t headerBytes() const { return kHeaderSize + folders.size() * kFolderSize + fileRecordBytes; }

    Status writeFailure() const {
        return {Error::Io, "Can't write the cabinet " + target + ": " + errnoText(output.lastErrno())};
    }

    Status checkSize(const WriterLimits& limits) const {
        if (headerBytes() + output.dataSize() <= limits.cabinetSize) return {};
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
        folders.push_back({output.dataSize()});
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
            if (output.appendData(head) != Error::None || output.appendData(packed) != Error::None)
                return writeFailure();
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
        storeLE32(p + kHdrCbCabinet, static_cast<std::uint32_t>(headerSize + output.dataSize()));
        storeLE32(p + kHdrCoffFiles, static_cast<std::uint32_t>(kHeaderSize + folders.size() * kFolderSize));
        p[kHdrVersionMinor] = kVersionMinor;
        p[kHdrVersionMajor] = kVersionMajor;
        storeLE16(p + kHdrCFolders, static_cast<std::uint16_t>(folders.size()));
        storeLE16(p + kHdrCFiles, static_cast<std::uint16_t>(files.size()));
        p += kHeaderSize;
        for (const FolderRecord& f : folders) {
            storeLE32(p + kFldCoffCabStart, static_cast<std::uint32_t>(headerSize + f.dataStart));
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
    if (cabinet->output.create(path) != Error::None) {
        return fail(Error::Io,
                    "Can't create the cabinet " + path + ": " + errnoText(cabinet->output.lastErrno()));
    }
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
                         attributesOf(st, !isAscii(stored)), std::move(stored)});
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
    if (cab.output.finish(header) != Error::None) return fail(Error::Io, cab.writeFailure().text);
    cabinet_.reset();
    return Error::None;
}

}  // namespace brixamo::cab
