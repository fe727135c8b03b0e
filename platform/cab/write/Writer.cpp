// SPDX-License-Identifier: MIT
#include "platform/cab/write/Writer.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/cab/common/Checksum.h"
#include "platform/cab/common/DosTime.h"
#include "platform/cab/common/Endian.h"
#include "platform/cab/common/FolderAccess.h"
#include "platform/cab/common/Idle.h"
#include "platform/cab/common/Names.h"
#include "platform/cab/common/Threads.h"
#include "platform/cab/write/CabinetOutput.h"

namespace brixamo::cab {
namespace {

// The unit of work of the compressors: whole blocks of one folder's input, with the 32 KiB before
// them as history. Large enough that handing one over costs nothing next to encoding it, small
// enough that threads + 4 of them in flight keep packing on one CPU under 32 MiB.
constexpr std::size_t kSegmentBlocks = 4;
constexpr std::size_t kSegmentBytes = kSegmentBlocks * kMaxBlockUncompressed;
// Segments in flight beyond one a compressor: the reader's next one and the writer's current one,
// and a little slack so that a slow segment does not stall the others.
constexpr std::size_t kSpareSegments = 4;
// Files queued behind the reader, each holding its descriptor open: enough to keep the reader busy
// on small files, and a small share of what the process may open, so queueing never makes an open
// fail that would succeed one file at a time.
constexpr std::size_t kMaxQueuedFiles = 256;
constexpr std::size_t kQueuedShareOfDescriptors = 8;
// The reader is woken for a batch of small files, not for each: a wake-up costs the calling
// thread more than queueing a small file does.
constexpr std::size_t kWakeReaderFiles = 16;

std::size_t queuedFilesAllowed() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxQueuedFiles;
    return std::clamp<std::size_t>(limit.rlim_cur / kQueuedShareOfDescriptors, 1, kMaxQueuedFiles);
}
// How long the calling thread waits on the pipeline before it lets the window breathe.
constexpr auto kWaitSlice = std::chrono::milliseconds(20);
static_assert(kOutstandingPerCompressor >= (1 + kSpareSegments) * kSegmentBytes,
              "one compressor's share must cover it and the spare segments in flight");

// A codec whose blocks carry state encodes a folder on one compressor: each needs a folder of its
// own outstanding to be busy.
std::uint64_t outstandingAllowed(unsigned compressors, bool independentBlocks, std::uint64_t folderTarget) {
    const std::uint64_t share =
        independentBlocks ? kOutstandingPerCompressor : std::max(kOutstandingPerCompressor, folderTarget);
    return std::uint64_t{compressors} * share;
}

// The outcome of one step: empty, or what went wrong.
using Status = Failure;
using P = Problem;

Status problem(Error error, P what, std::string name = {}, std::uint64_t limit = 0, int sysError = 0,
               std::string detail = {}) {
    Status f;
    f.error = error;
    f.problem = what;
    f.name = std::move(name);
    f.limit = limit;
    f.sysError = sysError;
    f.detail = std::move(detail);
    return f;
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

// A name that is UTF-8 but not plain ASCII says so; any other is stored as the bytes the file
// system gave, unflagged, for readers to take in the code page of writers that never flag.
bool flaggedUtf8(const std::string& stored) {
    return !isAscii(stored) && isValidUtf8(stored);
}

// Appends a file's CFFILE record, its name (as stored, "\\" between folders) and the name's ending
// zero: the cabinet's head holds nothing else of a file, so neither does the writer until close().
void appendFileRecord(std::vector<std::uint8_t>& records, std::uint32_t size, std::uint32_t offset,
                      std::uint16_t folder, DosDateTime time, std::uint16_t attribs,
                      const std::string& name) {
    std::uint8_t r[kFileSize];
    storeLE32(r + kFileCbFile, size);
    storeLE32(r + kFileUoffFolderStart, offset);
    storeLE16(r + kFileIFolder, folder);
    storeLE16(r + kFileDate, time.date);
    storeLE16(r + kFileTime, time.time);
    storeLE16(r + kFileAttribs, attribs);
    records.insert(records.end(), r, r + kFileSize);
    records.insert(records.end(), name.begin(), name.end());
    records.push_back(0);
}

// Opens the file added under name: a tree's file through its folders below the root, without
// following a link (SourceFolders); any other as given.
int openSource(SourceFolders& sources, const SourceFile& source, const std::string& name) {
    return source.treeRoot ? sources.open(source.path, name) : openForReading(source.path);
}

struct PendingFolder {
    std::uint64_t dataStart = 0;  // where its first CFDATA is among the data
    std::uint32_t blocks = 0;
};

// A file opened by addFile(), waiting for the reader.
struct FileJob {
    Fd fd;
    std::uint64_t size = 0;
    std::uint16_t folder = 0;
    std::string name;  // the file's name in the cabinet, for a failure to read it
};

// Appends to input the next bytes of job's file, at most want of them, through interrupted reads;
// got is how many came. A file that ends before the size it had when added has shrunk.
Status readSome(FileJob& job, std::vector<std::uint8_t>& input, std::size_t want, std::size_t& got) {
    const std::size_t at = input.size();
    input.resize(at + want);
    ssize_t n = 0;
    do {
        n = ::read(job.fd.get(), input.data() + at, want);
    } while (n < 0 && errno == EINTR);
    const int err = errno;
    input.resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0) return problem(Error::Io, P::SourceReadFailed, job.name, 0, err);
    if (n == 0) return problem(Error::Io, P::FileShrank, job.name);
    got = static_cast<std::size_t>(n);
    return {};
}

// A run of whole blocks of one folder's input and, once encoded, their CFDATA records.
struct Segment {
    std::uint16_t folder = 0;
    std::vector<std::uint8_t> input;  // the history, then the segment's own input
    std::size_t history = 0;
    std::vector<std::uint32_t> starts;  // where each file's input begins in input, in order
    std::vector<std::uint8_t> records;
    std::uint32_t blocks = 0;
    Status status;
    bool encoded = false;

    Segment() {
        input.reserve(kMszipHistory + kSegmentBytes);
        records.reserve(kSegmentBytes +
                        kSegmentBlocks * (kDataSize + kMaxBlockCompressed - kMaxBlockUncompressed));
    }
    std::size_t fill() const { return input.size() - history; }
};

// Encodes a segment's blocks into CFDATA records; every block but a folder's last is full, so the
// blocks are the same wherever a segment starts.
Status encodeSegment(Segment& s, Compressor& codec, std::vector<std::uint8_t>& packed) {
    if (codec.independentBlocks()) codec.setHistory({s.input.data(), s.history});
    s.records.clear();
    s.blocks = 0;
    std::vector<std::uint32_t> starts;
    auto nextStart = s.starts.begin();
    for (std::size_t at = s.history; at < s.input.size(); at += kMaxBlockUncompressed) {
        const std::span<const std::uint8_t> block(s.input.data() + at,
                                                  std::min(kMaxBlockUncompressed, s.input.size() - at));
        starts.clear();
        for (; nextStart != s.starts.end() && *nextStart < at + block.size(); ++nextStart)
            if (*nextStart > at) starts.push_back(static_cast<std::uint32_t>(*nextStart - at));
        codec.setFileStarts(starts);
        if (const Error e = codec.encodeBlock(block, packed); e != Error::None)
            return problem(e, P::CompressFailed);
        std::uint8_t head[kDataSize];
        storeLE16(head + kDataCbData, static_cast<std::uint16_t>(packed.size()));
        storeLE16(head + kDataCbUncomp, static_cast<std::uint16_t>(block.size()));
        storeLE32(head + kDataCsum, dataBlockChecksum({head + kDataCbData, kDataSize - kDataCbData}, packed));
        s.records.insert(s.records.end(), head, head + kDataSize);
        s.records.insert(s.records.end(), packed.begin(), packed.end());
        ++s.blocks;
    }
    return {};
}

// The threads behind one cabinet: a reader filling segments from the queued files, compressors
// encoding them (in any order, or a folder's in turn where the codec's blocks carry state), and a
// writer appending them in the order read. Made with the cabinet and joined when it goes, on every
// path; the first failure anywhere stops them all and is handed to the caller by the next submit()
// or finish().
class Pipeline {
  public:
    Pipeline(unsigned compressors, CompressorFactory makeCompressor, CabinetOutput& output,
             const WriterLimits& limits, const std::string& target)
        : makeCompressor_(std::move(makeCompressor)),
          output_(output),
          limits_(limits),
          target_(target),
          onFolder_(compressors, kNoFolder) {
        const std::unique_ptr<Compressor> probe = makeCompressor_();
        typeCompress_ = probe->typeCompress();
        independent_ = probe->independentBlocks();
        maxOutstanding_ = outstandingAllowed(compressors, independent_, limits.folderTarget);
        slots_.resize(compressors + kSpareSegments);
        for (Segment& s : slots_) free_.push_back(&s);
        try {
            // When the system has no more threads to give, the pipeline works with those it has, as
            // long as every stage has one.
            const bool started = threads_.spawn(ThreadRole::PackReader, [this] {
                guarded([this] { readLoop(); });
            }) && threads_.spawn(ThreadRole::CabinetWriter, [this] { guarded([this] { writeLoop(); }); });
            for (unsigned i = 0; started && i < compressors; ++i) {
                if (!threads_.spawn(ThreadRole::Compressor,
                                    [this, i] { guarded([this, i] { encodeLoop(i); }); }))
                    break;
            }
            if (threads_.size() < 3)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        } catch (...) {
            stop();  // no destructor runs for a constructor that throws
            throw;
        }
    }
    ~Pipeline() { stop(); }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // The head's size so far, for the writer's check of the cabinet's size.
    void setHeadBytes(std::uint64_t bytes) { headBytes_.store(bytes, std::memory_order_relaxed); }
    std::uint64_t dataBytes() const { return dataBytes_.load(std::memory_order_relaxed); }
    std::uint16_t typeCompress() const { return typeCompress_; }

    // Queues a file for the reader; waits while the queue is full, and then while more input is
    // outstanding than the compressors finish in a moment.
    Status submit(FileJob job) {
        std::unique_lock lock(mutex_);
        waitWithIdle(lock, [this] { return failed_ || jobs_.size() < maxQueued_; });
        if (failed_) return failure();
        queuedBytes_ += job.size;
        addedBytes_ += job.size;
        jobs_.push_back(std::move(job));
        if (jobs_.size() >= std::min(kWakeReaderFiles, maxQueued_) || queuedBytes_ >= kSegmentBytes) {
            readerCv_.notify_one();
        }
        return waitForCompressors(lock);
    }

    // Waits until every file queued is read, encoded and written; folders then tells where each
    // folder's blocks are.
    Status finish(std::vector<PendingFolder>& folders) {
        std::unique_lock lock(mutex_);
        inputDone_ = true;
        readerCv_.notify_one();
        waitWithIdle(lock, [this] { return failed_ || written_; });
        if (failed_) return failure();
        folders = folders_;
        return {};
    }

  private:
    bool withinOutstanding() const { return addedBytes_ - writtenBytes_ <= maxOutstanding_; }

    Status waitForCompressors(std::unique_lock<std::mutex>& lock) {
        if (withinOutstanding()) return {};
        readerCv_.notify_one();  // whatever is queued counts: the reader must not sleep on it
        waitWithIdle(lock, [this] { return failed_ || withinOutstanding(); });
        if (failed_) return failure();
        return {};
    }

    template <class Ready>
    void waitWithIdle(std::unique_lock<std::mutex>& lock, Ready ready) {
        while (!callerCv_.wait_for(lock, kWaitSlice, ready)) {
            lock.unlock();
            idle();
            lock.lock();
        }
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            wakeAll();
        }
        threads_.join();
    }

    // The first failure wins; every stage then stops at its next step. Running out of memory is
    // only marked here, and worded by the caller's thread, where a failed allocation is caught.
    void failWith(Status status, bool outOfMemory = false) {
        std::lock_guard lock(mutex_);
        if (!failed_) {
            failed_ = true;
            outOfMemory_ = outOfMemory;
            failure_ = std::move(status);
        }
        wakeAll();
    }
    Status failure() const {
        if (outOfMemory_) return problem(Error::OutOfMemory, P::CompressOutOfMemory, target_);
        return failure_;
    }
    bool running() const { return !failed_ && !stopping_; }
    void wakeAll() {
        readerCv_.notify_all();
        encoderCv_.notify_all();
        writerCv_.notify_all();
        callerCv_.notify_all();
    }

    // A thread's body: nothing it throws may escape the thread, not even while its failure is worded.
    template <class Loop>
    void guarded(Loop loop) {
        try {
            try {
                loop();
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception& e) {
                failWith(problem(Error::Io, P::CompressFailed, target_, 0, 0, e.what()));
            } catch (...) {
                failWith(problem(Error::Io, P::CompressFailed, target_));
            }
        } catch (...) {
            failWith({}, true);
        }
    }

    // Reader: fills segments from the files in turn, so that compressors always have work queued.
    void readLoop() {
        Segment* current = nullptr;
        std::vector<std::uint8_t> tail;  // the last 32 KiB of the folder's input so far
        std::uint16_t folder = 0;
        const auto submit = [this, &current, &tail] {
            if (!current || current->fill() == 0) return;
            const std::size_t keep = std::min(kMszipHistory, current->input.size());
            tail.assign(current->input.end() - static_cast<std::ptrdiff_t>(keep), current->input.end());
            std::lock_guard lock(mutex_);
            current->encoded = false;
            toEncode_.push_back(current);
            inOrder_.push_back(current);
            current = nullptr;
            // Where folders belong to compressors, only some may take it: all of them look.
            if (independent_) {
                encoderCv_.notify_one();
            } else {
                encoderCv_.notify_all();
            }
        };
        for (;;) {
            FileJob job;
            {
                std::unique_lock lock(mutex_);
                readerCv_.wait(lock, [this] { return !running() || !jobs_.empty() || inputDone_; });
                if (!running()) return;
                if (jobs_.empty()) break;
                job = std::move(jobs_.front());
                jobs_.pop_front();
                queuedBytes_ -= job.size;
                callerCv_.notify_one();
            }
            if (job.folder != folder) {
                submit();
                tail.clear();
                folder = job.folder;
            }
            bool fileStart = true;
            for (std::uint64_t left = job.size; left > 0;) {
                if (!current) {
                    std::unique_lock lock(mutex_);
                    readerCv_.wait(lock, [this] { return !running() || !free_.empty(); });
                    if (!running()) return;
                    current = free_.front();
                    free_.pop_front();
                    lock.unlock();
                    current->folder = folder;
                    current->input.assign(tail.begin(), tail.end());
                    current->history = tail.size();
                    current->starts.clear();
                }
                if (fileStart) current->starts.push_back(static_cast<std::uint32_t>(current->input.size()));
                fileStart = false;
                const std::size_t room = kSegmentBytes - current->fill();
                const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, room));
                std::size_t got = 0;
                if (Status st = readSome(job, current->input, want, got)) {
                    failWith(std::move(st));
                    return;
                }
                left -= got;
                if (current->fill() == kSegmentBytes) submit();
            }
        }
        submit();
        std::lock_guard lock(mutex_);
        readDone_ = true;
        writerCv_.notify_one();
    }

    // Compressor self: encodes the segments it may take, with a fresh codec for each folder where the
    // codec's blocks carry state.
    void encodeLoop(unsigned self) {
        std::unique_ptr<Compressor> codec;
        int codecFolder = kNoFolder;
        std::vector<std::uint8_t> packed;
        for (;;) {
            Segment* s;
            {
                std::unique_lock lock(mutex_);
                auto next = toEncode_.end();
                encoderCv_.wait(lock,
                                [&] { return !running() || (next = nextFor(self)) != toEncode_.end(); });
                if (!running()) return;
                s = *next;
                toEncode_.erase(next);
                onFolder_[self] = s->folder;
            }
            if (!codec || (!independent_ && s->folder != codecFolder)) {
                codec = makeCompressor_();
                codecFolder = s->folder;
            }
            s->status = encodeSegment(*s, *codec, packed);
            if (s->status) s->status.name = target_;
            std::lock_guard lock(mutex_);
            s->encoded = true;
            if (s == inOrder_.front()) writerCv_.notify_one();
        }
    }

    // The segment compressor self takes next. Independent blocks: the oldest. Otherwise a folder
    // belongs to the compressor that took its first segment, so that its segments are encoded in
    // turn on one codec: the oldest segment of self's folder or of a folder no other compressor is
    // on. Segments are queued in folder order, so a compressor moves on to a later folder only once
    // every segment of its own is taken, and no other one ever needs the folder it leaves.
    std::deque<Segment*>::iterator nextFor(unsigned self) {
        if (independent_) return toEncode_.begin();
        return std::find_if(toEncode_.begin(), toEncode_.end(), [this, self](const Segment* s) {
            if (s->folder == onFolder_[self]) return true;
            return std::find(onFolder_.begin(), onFolder_.end(), s->folder) == onFolder_.end();
        });
    }

    // Writer: appends each segment's records once it and every one before it are encoded.
    void writeLoop() {
        for (;;) {
            Segment* s;
            {
                std::unique_lock lock(mutex_);
                writerCv_.wait(lock, [this] {
                    return !running() || (!inOrder_.empty() && inOrder_.front()->encoded) ||
                           (readDone_ && inOrder_.empty());
                });
                if (!running()) return;
                if (inOrder_.empty()) {
                    written_ = true;
                    callerCv_.notify_one();
                    return;
                }
                s = inOrder_.front();
                inOrder_.pop_front();
            }
            if (s->status) return failWith(std::move(s->status));
            while (folders_.size() <= s->folder) folders_.push_back({output_.dataSize(), 0});
            folders_[s->folder].blocks += s->blocks;
            if (output_.appendData(s->records) != Error::None) {
                return failWith(problem(Error::Io, P::CabinetWriteFailed, target_, 0, output_.lastErrno()));
            }
            dataBytes_.store(output_.dataSize(), std::memory_order_relaxed);
            if (headBytes_.load(std::memory_order_relaxed) + output_.dataSize() > limits_.cabinetSize) {
                return failWith(tooLarge(target_, limits_));
            }
            std::lock_guard lock(mutex_);
            writtenBytes_ += s->fill();
            callerCv_.notify_one();
            free_.push_back(s);
            readerCv_.notify_one();
        }
    }

  public:
    static Status tooLarge(const std::string& target, const WriterLimits& limits) {
        return problem(Error::NoRoom, P::CabinetTooLarge, target, limits.cabinetSize);
    }

  private:
    static constexpr int kNoFolder = -1;

    const CompressorFactory makeCompressor_;
    CabinetOutput& output_;
    const WriterLimits limits_;
    const std::string target_;
    const std::size_t maxQueued_ = queuedFilesAllowed();
    std::atomic<std::uint64_t> headBytes_{0};
    std::atomic<std::uint64_t> dataBytes_{0};

    std::mutex mutex_;
    // One a waiting party, so that each change wakes only the thread it concerns.
    std::condition_variable readerCv_;   // a file queued, a segment free, the input complete
    std::condition_variable encoderCv_;  // a segment to encode
    std::condition_variable writerCv_;   // the next segment in order encoded, or the last read
    std::condition_variable callerCv_;   // room in the queue, input written, everything written
    // Every wait also ends on a failure or on stop().
    std::deque<FileJob> jobs_;
    std::uint64_t queuedBytes_ = 0;  // of the files in jobs_
    // Input of every file queued so far, and of it what is compressed and written: addFile() waits
    // while the difference is above maxOutstanding_.
    std::uint64_t addedBytes_ = 0;
    std::uint64_t writtenBytes_ = 0;
    std::uint64_t maxOutstanding_ = 0;
    std::vector<Segment> slots_;
    std::deque<Segment*> free_;
    std::deque<Segment*> toEncode_;
    std::deque<Segment*> inOrder_;        // read, not yet written
    std::vector<PendingFolder> folders_;  // the writer's
    std::uint16_t typeCompress_ = 0;      // of every folder
    bool independent_ = true;             // the codec's blocks: Compressor::independentBlocks()
    std::vector<int> onFolder_;           // the folder each compressor last took a segment of
    bool inputDone_ = false;
    bool readDone_ = false;
    bool written_ = false;
    bool failed_ = false;
    bool outOfMemory_ = false;
    bool stopping_ = false;
    Status failure_;

    ThreadGroup threads_;  // last: joined before the state above goes
};

// Reads a queued file whole into input: what the pipeline's reader does, on the calling thread.
Status readWhole(FileJob& job, std::vector<std::uint8_t>& input) {
    for (std::uint64_t left = job.size; left > 0;) {
        std::size_t got = 0;
        if (Status st = readSome(job, input, static_cast<std::size_t>(left), got)) return st;
        left -= got;
    }
    return {};
}

// Packs a few small files without a thread: each folder's input is read whole and encoded as one
// run of blocks, which gives the blocks the pipeline would, since every block but a folder's last is
// full and sees the 32 KiB before it.
Status packInline(std::vector<FileJob>& jobs, CabinetOutput& output, const CompressorFactory& makeCompressor,
                  const std::string& target, std::vector<PendingFolder>& folders) {
    std::vector<std::uint8_t> packed;
    for (std::size_t at = 0; at < jobs.size();) {
        Segment s;
        s.folder = jobs[at].folder;
        for (; at < jobs.size() && jobs[at].folder == s.folder; ++at) {
            s.starts.push_back(static_cast<std::uint32_t>(s.input.size()));
            if (Status st = readWhole(jobs[at], s.input)) return st;
        }
        const std::unique_ptr<Compressor> codec = makeCompressor();
        if (Status st = encodeSegment(s, *codec, packed)) {
            st.name = target;
            return st;
        }
        while (folders.size() <= s.folder) folders.push_back({output.dataSize(), 0});
        folders[s.folder].blocks += s.blocks;
        if (output.appendData(s.records) != Error::None)
            return problem(Error::Io, P::CabinetWriteFailed, target, 0, output.lastErrno());
    }
    return {};
}

// The name a file comes back under: as our reader reads the stored bytes (UTF-8 as they are,
// others as Windows-1252) and makes them safe. Two files with one read-back name would be
// extracted to one target, the second over the first.
std::string readBackName(const std::string& stored) {
    return safeRelativePath(storedNameToUtf8(stored, flaggedUtf8(stored)));
}

// A top-level "x:" folder reads back as a drive, and its files would land one level up.
bool startsWithDrive(const std::string& stored) {
    if (stored.size() < 3 || stored[1] != ':' || stored[2] != '\\') return false;
    const char c = stored[0];
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// What no reader can put back as it was: a name with a "\" of its own, one too long for the
// format, one that reads back as a drive path, or one that leaves nothing once made safe.
// readBack is then the name as the reader will give it.
Status refuseName(const std::string& name, const std::string& stored, std::string& readBack) {
    // Inside a cabinet "\" separates folders: a Linux name holding one would come back as another
    // path, onto another file or, for other extractors, outside the destination.
    if (name.find('\\') != std::string::npos) return problem(Error::Unsupported, P::NameHasBackslash, name);
    if (stored.empty() || stored.find('\0') != std::string::npos)
        return problem(Error::Unsupported, P::NameUnstorable, name);
    if (stored.size() > kMaxNameLength) return problem(Error::NoRoom, P::NameTooLong, name, kMaxNameLength);
    if (startsWithDrive(stored)) return problem(Error::Unsupported, P::NameIsDrivePath, name);
    readBack = readBackName(stored);
    if (readBack.empty()) return problem(Error::Unsupported, P::NameUnstorable, name);
    return {};
}

// The read-back names of a cabinet's files, a few bytes a file for up to 65,535 of them: an
// open-addressed table of record indices tagged with 32 bits of the name's hash. Only on a tag
// match are names compared, the record's stored name read back again.
class ReadBackNames {
  public:
    using Hash = std::uint64_t;
    static Hash hashOf(const std::string& readBack) { return std::hash<std::string>{}(readBack); }

    // The record already read back as readBack, if any; storedOf(i) gives record i's stored name.
    template <class StoredOf>
    std::optional<std::uint32_t> find(const std::string& readBack, Hash hash, StoredOf storedOf) const {
        if (slots_.empty()) return std::nullopt;
        for (std::size_t at = tagOf(hash) & mask();; at = (at + 1) & mask()) {
            const Slot& s = slots_[at];
            if (s.record == kEmpty) return std::nullopt;
            if (s.tag == tagOf(hash) && readBackName(storedOf(s.record)) == readBack) return s.record;
        }
    }

    void insert(Hash hash, std::uint32_t record) {
        if ((used_ + 1) * 2 > slots_.size()) grow();
        place({record, tagOf(hash)});
        ++used_;
    }

  private:
    struct Slot {
        std::uint32_t record;
        std::uint32_t tag;  // places the slot too, so that growing needs no name again
    };
    static constexpr std::uint32_t kEmpty = UINT32_MAX;
    static constexpr std::size_t kFirstSlots = 64;

    static std::uint32_t tagOf(Hash hash) { return static_cast<std::uint32_t>(hash >> 32); }
    std::size_t mask() const { return slots_.size() - 1; }
    void place(Slot slot) {
        std::size_t at = slot.tag & mask();
        while (slots_[at].record != kEmpty) at = (at + 1) & mask();
        slots_[at] = slot;
    }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(std::max(kFirstSlots, old.size() * 2), Slot{kEmpty, 0});
        for (const Slot& s : old) {
            if (s.record != kEmpty) place(s);
        }
    }

    std::vector<Slot> slots_;  // a power of two, at most half of them used
    std::size_t used_ = 0;
};

}  // namespace

struct Writer::PendingCabinet {
    std::string target;
    CabinetOutput output;
    std::vector<std::uint8_t> fileRecords;  // every CFFILE record so far, as the head holds them
    std::vector<std::uint32_t> recordAt;    // where each file's record starts among them
    ReadBackNames names;                    // every file's name as it will be read back
    std::size_t folders = 0;
    std::uint64_t folderBytes = 0;       // input of the current folder so far
    std::unique_ptr<Pipeline> pipeline;  // started once the files added are worth its threads
    std::vector<FileJob> held;           // the files added before it is
    std::uint64_t heldBytes = 0;
    std::uint16_t typeCompress = 0;  // the codec's, for every folder
    SourceFolders sources;           // the tree the files added come from

    std::uint64_t headBytes() const { return kHeaderSize + folders * kFolderSize + fileRecords.size(); }

    // The name record i was stored under, "\\" between folders.
    std::string storedName(std::uint32_t record) const {
        const auto* name = reinterpret_cast<const char*>(fileRecords.data() + recordAt[record] + kFileSize);
        return std::string(name);
    }

    Status checkSize(const WriterLimits& limits) const {
        // Without the pipeline no other thread writes the data.
        const std::uint64_t data = pipeline ? pipeline->dataBytes() : output.dataSize();
        if (headBytes() + data <= limits.cabinetSize) return {};
        return Pipeline::tooLarge(target, limits);
    }

    // Hands a file to the pipeline, which is started with its threads once the files added hold
    // enough data (or descriptors) to use them; until then the file waits here.
    Status submit(FileJob job, unsigned threads, const CompressorFactory& makeCompressor,
                  const WriterLimits& limits) {
        if (pipeline) return pipeline->submit(std::move(job));  // addFile() told it the head's size
        heldBytes += job.size;
        held.push_back(std::move(job));
        // Each file waiting holds its descriptor open: as many as the pipeline would queue.
        if (heldBytes < limits.threadsFromBytes && held.size() < queuedFilesAllowed()) return {};
        pipeline = std::make_unique<Pipeline>(threads, makeCompressor, output, limits, target);
        pipeline->setHeadBytes(headBytes());
        for (FileJob& waiting : held)
            if (Status s = pipeline->submit(std::move(waiting))) return s;
        held.clear();
        return {};
    }

    // Every block written: by the pipeline, or here for files too few to have started it.
    Status finish(std::vector<PendingFolder>& written, const CompressorFactory& makeCompressor) {
        if (!pipeline) return packInline(held, output, makeCompressor, target, written);
        Status s = pipeline->finish(written);
        if (!s) pipeline.reset();  // every block is written: the threads can go
        return s;
    }

    // The folder a file of size bytes goes to: a new one at the first file, and at a file with data
    // once the current one is full enough or would overflow.
    Status placeFile(std::uint64_t size, const WriterLimits& limits) {
        const bool startFolder = folders == 0 || (size > 0 && (folderBytes >= limits.folderTarget ||
                                                               folderBytes + size > limits.folderCapacity()));
        if (!startFolder) return {};
        if (folders >= limits.folders) {
            return problem(Error::NoRoom, P::TooManyFolders, {}, limits.folders);
        }
        ++folders;
        folderBytes = 0;
        return {};
    }

    // The header, the folder records and the file records, with the folders' data offsets final.
    std::vector<std::uint8_t> headerRecords(const std::vector<PendingFolder>& written) const {
        const std::uint64_t headerSize = headBytes();
        std::vector<std::uint8_t> h(headerSize, 0);
        std::uint8_t* p = h.data();
        std::memcpy(p + kHdrSignature, kSignature, sizeof kSignature);
        storeLE32(p + kHdrCbCabinet, static_cast<std::uint32_t>(headerSize + output.dataSize()));
        storeLE32(p + kHdrCoffFiles, static_cast<std::uint32_t>(kHeaderSize + folders * kFolderSize));
        p[kHdrVersionMinor] = kVersionMinor;
        p[kHdrVersionMajor] = kVersionMajor;
        storeLE16(p + kHdrCFolders, static_cast<std::uint16_t>(folders));
        storeLE16(p + kHdrCFiles, static_cast<std::uint16_t>(recordAt.size()));
        p += kHeaderSize;
        for (std::size_t i = 0; i < folders; ++i) {
            // A folder of empty files only has no blocks: its data starts where the data ends.
            const PendingFolder f = i < written.size() ? written[i] : PendingFolder{output.dataSize(), 0};
            storeLE32(p + kFldCoffCabStart, static_cast<std::uint32_t>(headerSize + f.dataStart));
            storeLE16(p + kFldCCFData, static_cast<std::uint16_t>(f.blocks));
            storeLE16(p + kFldTypeCompress, typeCompress);
            p += kFolderSize;
        }
        if (!fileRecords.empty()) std::memcpy(p, fileRecords.data(), fileRecords.size());
        // The set id only tells cabinets of one set apart; deriving it from the file records keeps
        // the output the same for the same input.
        storeLE16(h.data() + kHdrSetId, setIdOf(fileRecords));
        return h;
    }

    static std::uint16_t setIdOf(std::span<const std::uint8_t> records) {
        std::uint32_t hash = 2166136261u;  // FNV-1a
        for (std::uint8_t b : records) hash = (hash ^ b) * 16777619u;
        return static_cast<std::uint16_t>(hash ^ (hash >> 16));
    }
};

unsigned Writer::defaultThreads() {
    return cpuCount();
}

Writer::Writer(WriterLimits limits, unsigned threads, CompressorFactory makeCompressor)
    : limits_(limits),
      threads_(threads > 0 ? std::min(threads, kMaxCpus) : defaultThreads()),
      makeCompressor_(std::move(makeCompressor)) {}

Writer::~Writer() = default;

void Writer::abandon() {
    cabinet_.reset();
}

Error Writer::fail(Failure failure) {
    lastFailure_ = std::move(failure);
    abandon();
    return lastFailure_.error;
}

Error Writer::refuse() {
    lastFailure_ = problem(Error::Unsupported, P::OutOfOrder);
    return Error::Unsupported;
}

Error Writer::create(const std::string& path) {
    if (isOpen()) return refuse();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return fail(problem(Error::Io, P::TargetIsFolder, path));
    }
    try {
        auto cabinet = std::make_unique<PendingCabinet>();
        cabinet->target = path;
        if (cabinet->output.create(path) != Error::None) {
            return fail(problem(Error::Io, P::CabinetCreateFailed, path, 0, cabinet->output.lastErrno()));
        }
        cabinet->typeCompress = makeCompressor_()->typeCompress();
        cabinet_ = std::move(cabinet);
    } catch (const std::bad_alloc&) {
        return fail(problem(Error::OutOfMemory, P::CompressOutOfMemory, path));
    } catch (const std::exception& e) {
        return fail(problem(Error::Io, P::CabinetCreateFailed, path, 0, 0, e.what()));
    }
    return Error::None;
}

Error Writer::addFile(const SourceFile& source, const std::string& name) {
    if (!isOpen()) return refuse();
    PendingCabinet& cab = *cabinet_;
    std::string stored = name;
    std::replace(stored.begin(), stored.end(), '/', '\\');
    std::string readBack;
    if (Status s = refuseName(name, stored, readBack)) return fail(std::move(s));
    const ReadBackNames::Hash readBackHash = ReadBackNames::hashOf(readBack);
    const auto storedOf = [&cab](std::uint32_t record) { return cab.storedName(record); };
    if (const std::optional<std::uint32_t> twin = cab.names.find(readBack, readBackHash, storedOf)) {
        // A second record under one name would silently replace the first on extraction.
        std::string other = cab.storedName(*twin);
        if (other == stored) return fail(problem(Error::Unsupported, P::NameTaken, name));
        std::replace(other.begin(), other.end(), '\\', '/');
        return fail(problem(Error::Unsupported, P::NameTwin, name, 0, 0, std::move(other)));
    }
    if (cab.recordAt.size() >= limits_.files)
        return fail(problem(Error::NoRoom, P::TooManyFiles, {}, limits_.files));
    Fd file(openSource(cab.sources, source, name));
    if (file.get() < 0) {
        const int err = errno;
        const bool link = err == ELOOP && cab.sources.failedOnFolder();
        return fail(problem(Error::Io, link ? P::FolderBecameLink : P::OpenFailed, name, 0, err));
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return fail(problem(Error::Io, P::StatFailed, name, 0, errno));
    if (!S_ISREG(st.st_mode)) return fail(problem(Error::Io, P::NotRegularFile, name));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > limits_.folderCapacity()) {
        return fail(problem(Error::NoRoom, P::FileTooLarge, name, limits_.folderCapacity()));
    }
    try {
        if (Status s = cab.placeFile(size, limits_)) return fail(std::move(s));
        const auto folder = static_cast<std::uint16_t>(cab.folders - 1);
        cab.names.insert(readBackHash, static_cast<std::uint32_t>(cab.recordAt.size()));
        cab.recordAt.push_back(static_cast<std::uint32_t>(cab.fileRecords.size()));
        appendFileRecord(cab.fileRecords, static_cast<std::uint32_t>(size),
                         static_cast<std::uint32_t>(cab.folderBytes), folder, toDosDateTime(st.st_mtime),
                         attributesOf(st, flaggedUtf8(stored)), stored);
        cab.folderBytes += size;
        if (cab.pipeline) cab.pipeline->setHeadBytes(cab.headBytes());
        if (Status s = cab.checkSize(limits_)) return fail(std::move(s));
        if (size == 0) return Error::None;
        // Read-ahead pays only where there is much to read; a small file costs one read anyway.
        if (size >= kSegmentBytes) ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        if (Status s = cab.submit({std::move(file), size, folder, name}, threads_, makeCompressor_, limits_))
            return fail(std::move(s));
    } catch (const std::bad_alloc&) {
        return fail(problem(Error::OutOfMemory, P::CompressOutOfMemory, cab.target));
    } catch (const std::exception& e) {
        return fail(problem(Error::Io, P::AddFailed, name, 0, 0, e.what()));
    }
    return Error::None;
}

Error Writer::close() {
    if (!isOpen()) return refuse();
    PendingCabinet& cab = *cabinet_;
    try {
        std::vector<PendingFolder> folders;
        Status s = cab.finish(folders, makeCompressor_);
        if (!s) s = cab.checkSize(limits_);
        if (s) return fail(std::move(s));
        if (cab.output.finish(cab.headerRecords(folders)) != Error::None) {
            return fail(problem(Error::Io, P::CabinetWriteFailed, cab.target, 0, cab.output.lastErrno()));
        }
    } catch (const std::bad_alloc&) {
        return fail(problem(Error::OutOfMemory, P::CompressOutOfMemory, cab.target));
    } catch (const std::exception& e) {
        return fail(problem(Error::Io, P::CabinetWriteFailed, cab.target, 0, 0, e.what()));
    }
    cabinet_.reset();
    return Error::None;
}

}  // namespace brixamo::cab
