// SPDX-License-Identifier: MIT
#include "platform/components/ExtractPipeline.h"

#include <sched.h>

#include <algorithm>
#include <atomic>

#include "platform/cab/DosTime.h"
#include "platform/cab/FileIo.h"
#include "platform/cab/Format.h"
#include "platform/cab/Idle.h"

namespace brixamo {

namespace {

std::atomic<unsigned> g_forcedThreads{0};

// How long the calling thread sleeps between looks at the window while workers run.
constexpr auto kWaitSlice = std::chrono::milliseconds(20);

class FileSink final : public cab::ByteSink {
  public:
    explicit FileSink(cab::OutputFile& file) : file_(file) {}
    cab::Error write(std::span<const std::uint8_t> bytes) override { return file_.write(bytes); }

  private:
    cab::OutputFile& file_;
};

// Opens the file the callback asked for. When the target is a destination followed by the name
// in the cabinet, the destination is taken as the callback gave it and every folder of the name
// below it is entered without following links; otherwise the target's folder is the destination.
cab::Error openTarget(cab::OutputFile& out, const std::string& target, const std::string& name,
                      cab::FolderCache& folders) {
    if (target.size() > name.size() + 1 && target.ends_with(name) &&
        target[target.size() - name.size() - 1] == '/') {
        return out.open(folders, target.substr(0, target.size() - name.size()), name);
    }
    if (target.empty() || target.back() == '/') return out.open(target);  // refused as no file
    return out.open(folders, cab::folderOf(target), cab::leafOf(target));
}

class BufferSink final : public cab::ByteSink {
  public:
    explicit BufferSink(std::vector<std::uint8_t>& out) : out_(out) {}
    cab::Error write(std::span<const std::uint8_t> bytes) override {
        out_.insert(out_.end(), bytes.begin(), bytes.end());
        return cab::Error::None;
    }

  private:
    std::vector<std::uint8_t>& out_;
};

// Passes bytes on until the pipeline stops, so that a large file being written gives up at once.
class StoppableSink final : public cab::ByteSink {
  public:
    StoppableSink(cab::ByteSink& inner, const std::atomic<bool>& stop) : inner_(inner), stop_(stop) {}
    cab::Error write(std::span<const std::uint8_t> bytes) override {
        if (stop_.load(std::memory_order_relaxed)) return cab::Error::Io;
        return inner_.write(bytes);
    }

  private:
    cab::ByteSink& inner_;
    const std::atomic<bool>& stop_;
};

// Runs a step on a worker thread, where nothing may escape: a failed allocation fails the job.
template <typename F>
cab::Failure guarded(F&& step) {
    try {
        return step();
    } catch (...) {
        cab::Failure f;
        f.error = cab::Error::Io;
        f.problem = cab::Problem::OutOfMemory;
        return f;
    }
}

cab::Failure fileFailure(cab::Problem problem, const ExtractJob& job, int sysError) {
    cab::Failure f;
    f.error = cab::Error::Io;
    f.problem = problem;
    f.name = job.name;
    f.sysError = sysError;
    return f;
}

}  // namespace

cab::Failure writeExtractedFile(const ExtractJob& job,
                                const std::function<cab::Error(cab::ByteSink&)>& produce,
                                const cab::FolderStream* source, cab::FolderCache& folders,
                                WriteBehindThreads* writers) {
    cab::OutputFile out;
    if (openTarget(out, job.target, job.name, folders) != cab::Error::None)
        return fileFailure(cab::Problem::CreateFailed, job, out.lastErrno());
    cab::Error e = cab::Error::None;
    if (writers) {
        WriteBehindSink sink(out, *writers);
        e = produce(sink);
        if (e == cab::Error::None) e = sink.finish();  // else the sink waits for its writer as it goes
    } else {
        FileSink sink(out);
        e = produce(sink);
    }
    if (e != cab::Error::None) {
        if (out.lastErrno() != 0) return fileFailure(cab::Problem::WriteFailed, job, out.lastErrno());
        // The folder could not give the bytes: it says why (a next cabinet that could not be had
        // has said so to the walk already).
        if (source && source->failure()) return source->failure();
        cab::Failure f;
        f.error = e;
        f.problem = cab::Problem::Stopped;
        f.name = job.name;
        return f;
    }
    cab::FileFinish finish;
    std::time_t modified = 0;
    if (cab::fromDosDateTime({job.date, job.time}, modified)) finish.modified = modified;
    finish.readOnly = (job.attribs & cab::kAttribReadOnly) != 0;
    finish.executable = (job.attribs & cab::kAttribExecute) != 0;
    if (out.commit(finish) != cab::Error::None)
        return fileFailure(cab::Problem::WriteFailed, job, out.lastErrno());
    return {};
}

unsigned extractThreads() {
    if (const unsigned forced = g_forcedThreads.load()) return forced;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

void setExtractThreads(unsigned threads) {
    g_forcedThreads.store(threads);
}

struct ExtractPipeline::Lane {
    explicit Lane(const cab::FolderParts& p) : parts(p) {}
    const cab::FolderParts& parts;
    std::deque<ExtractJob*> queue;
    std::unique_ptr<cab::FolderStream> stream;  // kept between batches: it knows where it is
    bool busy = false;                          // a thread is decoding it
    bool ready = false;                         // in readyLanes_
    bool closed = false;                        // no more jobs will come
    unsigned starts = 0;                        // streams begun, counted against cab::kMaxFolderStarts
};

ExtractPipeline::ExtractPipeline(unsigned threads) : threadCount_(std::max(1u, threads)) {}

ExtractPipeline::~ExtractPipeline() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        shutdown_ = true;
    }
    workReady_.notify_all();
    room_.notify_all();
    for (std::thread& t : threads_) t.join();
}

bool ExtractPipeline::submit(const cab::FolderParts& parts, std::unique_ptr<ExtractJob> job) {
    ++unreaped_;
    unreapedBytes_ += job->size;
    ++unreapedTargets_[job->target];
    ++unreapedNames_[job->name];
    batchBytes_ += job->size;
    batch_.push_back({&parts, std::move(job)});
    return (batch_.size() < kSubmitBatch && batchBytes_ < kWriteBatchBytes) || flush();
}

void ExtractPipeline::closeFolder(const cab::FolderParts& parts) {
    batch_.push_back({&parts, nullptr});
}

// Hands the calling thread's batch to the workers: one lock and one wake-up for many files.
bool ExtractPipeline::flush() {
    std::lock_guard lock(mutex_);
    if (threads_.empty() && !batch_.empty()) {
        for (unsigned i = 0; i < threadCount_; ++i) threads_.emplace_back([this] { work(); });
    }
    std::size_t newlyReady = 0;
    for (auto& [parts, job] : batch_) {
        const auto it = lanes_.find(parts);
        if (!job) {  // the folder's last record was passed
            if (it == lanes_.end()) continue;
            it->second->closed = true;
            if (!it->second->busy && it->second->queue.empty()) {
                if (it->second->stream) --liveStreams_;
                lanes_.erase(it);
            }
            continue;
        }
        Lane* lane = it != lanes_.end()
                         ? it->second.get()
                         : lanes_.emplace(parts, std::make_unique<Lane>(*parts)).first->second.get();
        ExtractJob* raw = job.get();
        raw->seq = nextSeq_++;
        ++unfinished_;
        order_.push_back(std::move(job));
        lane->queue.push_back(raw);
        if (!lane->busy && !lane->ready) {
            lane->ready = true;
            readyLanes_.push_back(lane);
            ++newlyReady;
        }
    }
    batch_.clear();
    batchBytes_ = 0;
    if (newlyReady > 1) {
        workReady_.notify_all();
    } else if (newlyReady == 1) {
        workReady_.notify_one();
    }
    return !failure_;
}

void ExtractPipeline::addWritten(std::unique_ptr<ExtractJob> job) {
    flush();
    std::lock_guard lock(mutex_);
    job->seq = nextSeq_++;
    job->finished = true;
    job->ok = true;
    ++unreaped_;
    order_.push_back(std::move(job));
}

cab::Failure ExtractPipeline::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

// The one place a failure is recorded. As when files are written one by one, the files accepted
// before the first failed one are still written, those after it are not.
void ExtractPipeline::fail(const ExtractJob& job, cab::Failure failure) {
    if (!failure_ || job.seq < failedSeq_) {
        failure_ = std::move(failure);
        failedSeq_ = job.seq;
    }
    workReady_.notify_all();
    room_.notify_all();
    progress_.notify_all();
}

bool ExtractPipeline::dropped(const ExtractJob& job) const {
    return stopping_ || (failure_ && job.seq > failedSeq_);
}

void ExtractPipeline::complete(ExtractJob& job, bool ok) {
    job.finished = true;
    job.ok = ok;
    --unfinished_;
    if (callerWaiting_) progress_.notify_all();
}

void ExtractPipeline::work() {
    cab::keepIdleOffThisThread();
    std::unique_lock lock(mutex_);
    for (;;) {
        // Writes first: they free the buffer that decoders wait for.
        if (writeNext(lock)) continue;
        if (decodeNext(lock)) continue;
        if (shutdown_) return;
        ++idle_;
        workReady_.wait(lock);
        --idle_;
    }
}

// Takes a batch of decoded files and writes them, one lock round for many small files. Writers
// are few: files of one folder go into one directory, whose lock they would only queue for.
bool ExtractPipeline::writeNext(std::unique_lock<std::mutex>& lock) {
    if (decoded_.empty() || writing_ >= kMaxWriters) return false;
    ++writing_;
    std::vector<ExtractJob*> batch;
    std::size_t bytes = 0;
    while (!decoded_.empty() && batch.size() < kWriteBatch && (batch.empty() || bytes < kWriteBatchBytes)) {
        batch.push_back(decoded_.front());
        bytes += decoded_.front()->size;
        decoded_.pop_front();
    }
    // More waits than this thread takes: another writer may start on it.
    if (!decoded_.empty() && idle_ > 0) workReady_.notify_one();
    std::vector<cab::Failure> errors(batch.size());
    std::vector<bool> drop(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) drop[i] = dropped(*batch[i]);
    lock.unlock();
    for (std::size_t i = 0; i < batch.size(); ++i) {
        ExtractJob* job = batch[i];
        if (!drop[i] && !stopping_) {
            errors[i] = guarded([this, job] {
                return writeExtractedFile(
                    *job, [job](cab::ByteSink& sink) { return sink.write(job->data); }, nullptr, folders_);
            });
        }
        std::vector<std::uint8_t>().swap(job->data);
    }
    lock.lock();
    --writing_;
    buffered_ -= bytes;
    if (roomWaiters_ > 0) room_.notify_all();
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const bool ok = !drop[i] && !stopping_ && !errors[i];
        if (errors[i] && !drop[i]) fail(*batch[i], std::move(errors[i]));
        complete(*batch[i], ok);
    }
    return true;
}

bool ExtractPipeline::decodeNext(std::unique_lock<std::mutex>& lock) {
    if (readyLanes_.empty()) return false;
    Lane* lane = readyLanes_.front();
    readyLanes_.pop_front();
    lane->ready = false;
    lane->busy = true;
    while (!lane->queue.empty()) {
        ExtractJob* job = lane->queue.front();
        lane->queue.pop_front();
        if (dropped(*job)) {
            complete(*job, false);
            continue;
        }
        decode(*lane, *job, lock);
    }
    lane->busy = false;
    if (lane->closed) {
        if (lane->stream) --liveStreams_;
        lanes_.erase(&lane->parts);
    } else if (lane->stream) {
        // A folder waiting for more records keeps its place but not its read buffer; past a few
        // such folders, not even its place: records that hop between many folders then cost
        // decoding again, never memory.
        if (liveStreams_ > kMaxIdleStreams) {
            lane->stream.reset();
            --liveStreams_;
        } else {
            lane->stream->releaseBuffer();
        }
    }
    if (!decoded_.empty() && idle_ > 0 && writing_ < kMaxWriters) workReady_.notify_one();
    return true;
}

// Decodes one job of the lane: into memory for a writer, or, for a large file, straight to disk.
void ExtractPipeline::decode(Lane& lane, ExtractJob& job, std::unique_lock<std::mutex>& lock) {
    if (!lane.stream) {
        if (++lane.starts > cab::kMaxFolderStarts) {
            cab::Failure hopping;
            hopping.error = cab::Error::BadData;
            hopping.problem = cab::Problem::DamagedRecords;
            if (!stopping_) fail(job, std::move(hopping));
            complete(job, false);
            return;
        }
        lane.stream = std::make_unique<cab::FolderStream>(lane.parts, nullptr);
        ++liveStreams_;
    }
    cab::FolderStream& stream = *lane.stream;  // only the lane's busy thread touches it
    cab::Failure error;
    if (job.size <= kWriterFileLimit) {
        // While the buffer is full, this thread writes what waits, rather than every thread
        // waiting for writers that are all decoding.
        while (!dropped(job) && buffered_ > 0 && buffered_ + job.size > kBufferedBytes) {
            if (writeNext(lock)) continue;
            ++roomWaiters_;
            room_.wait(lock);
            --roomWaiters_;
        }
        if (dropped(job)) {
            complete(job, false);
            return;
        }
        buffered_ += job.size;
        lock.unlock();
        error = guarded([&] {
            job.data.reserve(job.size);
            BufferSink sink(job.data);
            const cab::Error e = stream.read(job.offset, job.size, sink);
            if (e == cab::Error::None) return cab::Failure{};
            if (stream.failure()) return stream.failure();
            cab::Failure f;
            f.error = e;
            f.problem = cab::Problem::DamagedBlock;
            return f;
        });
        lock.lock();
        if (!error) {
            decoded_.push_back(&job);
            if (decoded_.size() >= kWriteBatch && idle_ > 0 && writing_ < kMaxWriters)
                workReady_.notify_one();
            return;
        }
        std::vector<std::uint8_t>().swap(job.data);
        buffered_ -= job.size;
        if (roomWaiters_ > 0) room_.notify_all();
    } else {
        lock.unlock();
        error = guarded([&] {
            return writeExtractedFile(
                job,
                [&](cab::ByteSink& sink) {
                    StoppableSink stoppable(sink, stopping_);
                    return stream.read(job.offset, job.size, stoppable);
                },
                &stream, folders_, &behind_);
        });
        lock.lock();
    }
    const bool ok = !error;
    if (error && !stopping_) fail(job, std::move(error));
    complete(job, ok);
}

bool ExtractPipeline::reap(const std::function<bool(const ExtractJob&)>& done) {
    std::vector<std::unique_ptr<ExtractJob>> written;
    {
        std::lock_guard lock(mutex_);
        while (!order_.empty() && order_.front()->finished) {
            written.push_back(std::move(order_.front()));
            order_.pop_front();
        }
    }
    const auto release = [](std::unordered_map<std::string, std::size_t>& counts, const std::string& key) {
        const auto it = counts.find(key);
        if (it != counts.end() && --it->second == 0) counts.erase(it);
    };
    for (const std::unique_ptr<ExtractJob>& job : written) {
        --unreaped_;
        unreapedBytes_ -= job->size;
        release(unreapedTargets_, job->target);
        release(unreapedNames_, job->name);
        if (!job->ok || !done(*job)) return false;
    }
    return true;
}

bool ExtractPipeline::waitUntil(const std::function<bool()>& ready,
                                const std::function<bool(const ExtractJob&)>& done) {
    if (!flush()) return false;
    for (;;) {
        if (!reap(done)) return false;
        if (ready()) return true;
        {
            std::unique_lock lock(mutex_);
            if (failure_) return false;
            // A finished job at the front is reaped at once; otherwise sleep until one finishes.
            if (order_.empty() || !order_.front()->finished) {
                callerWaiting_ = true;
                progress_.wait_for(lock, kWaitSlice);
                callerWaiting_ = false;
            }
        }
        cab::idle();
    }
}

bool ExtractPipeline::waitForRoom(const std::string& name,
                                  const std::function<bool(const ExtractJob&)>& done) {
    const auto ready = [this, &name] {
        if (unreaped_ >= kAheadFiles || unreapedBytes_ >= kAheadBytes) return false;
        if (unreapedNames_.empty()) return true;
        for (std::size_t slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', slash + 1)) {
            if (unreapedNames_.count(name.substr(0, slash))) return false;
        }
        return true;
    };
    return ready() || waitUntil(ready, done);
}

bool ExtractPipeline::waitForTarget(const std::string& target,
                                    const std::function<bool(const ExtractJob&)>& done) {
    const auto ready = [this, &target] { return unreapedTargets_.count(target) == 0; };
    return ready() || waitUntil(ready, done);
}

bool ExtractPipeline::finish(const std::function<bool(const ExtractJob&)>& done) {
    return waitUntil([this] { return unreaped_ == 0; }, done);
}

void ExtractPipeline::settle() {
    flush();
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (unfinished_ == 0) return;
            callerWaiting_ = true;
            progress_.wait_for(lock, kWaitSlice);
            callerWaiting_ = false;
            if (unfinished_ == 0) return;
        }
        cab::idle();
    }
}

}  // namespace brixamo
