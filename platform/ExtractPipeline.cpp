#include "platform/ExtractPipeline.h"

#include <sched.h>

#include <algorithm>
#include <atomic>

#include "platform/AtomicFile.h"
#include "platform/cab/DosTime.h"
#include "platform/cab/Format.h"
#include "platform/cab/Idle.h"

namespace brixamo {

namespace {

std::atomic<unsigned> g_forcedThreads{0};

// How long the calling thread sleeps between looks at the window while workers run.
constexpr auto kWaitSlice = std::chrono::milliseconds(20);

class FileSink final : public cab::ByteSink {
  public:
    explicit FileSink(AtomicFile& file) : file_(file) {}
    cab::Error write(std::span<const std::uint8_t> bytes) override {
        return file_.write(bytes) ? cab::Error::None : cab::Error::Io;
    }

  private:
    AtomicFile& file_;
};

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
cab::Error guarded(F&& step) {
    try {
        return step();
    } catch (...) {
        return cab::Error::Io;
    }
}

}  // namespace

cab::Error writeExtractedFile(const ExtractJob& job,
                              const std::function<cab::Error(cab::ByteSink&)>& produce) {
    AtomicFile out;
    if (!out.open(job.target)) return cab::Error::Io;
    FileSink sink(out);
    CAB_TRY(produce(sink));
    AtomicFile::Finish finish;
    std::time_t modified = 0;
    if (cab::fromDosDateTime({job.date, job.time}, modified)) finish.modified = modified;
    finish.readOnly = (job.attribs & cab::kAttribReadOnly) != 0;
    finish.executable = (job.attribs & cab::kAttribExecute) != 0;
    return out.commit(finish) ? cab::Error::None : cab::Error::Io;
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

void ExtractPipeline::submit(const cab::FolderParts& parts, std::unique_ptr<ExtractJob> job) {
    std::lock_guard lock(mutex_);
    if (threads_.empty()) {
        for (unsigned i = 0; i < threadCount_; ++i) threads_.emplace_back([this] { work(); });
    }
    std::unique_ptr<Lane>& lane = lanes_[&parts];
    if (!lane) lane = std::make_unique<Lane>(parts);
    ExtractJob* raw = job.get();
    raw->seq = nextSeq_++;
    ++unfinished_;
    aheadBytes_ += raw->size;
    ++unwrittenTargets_[raw->target];
    ++unwrittenNames_[raw->name];
    order_.push_back(std::move(job));
    lane->queue.push_back(raw);
    if (!lane->busy && !lane->ready) {
        lane->ready = true;
        readyLanes_.push_back(lane.get());
        workReady_.notify_one();
    }
}

void ExtractPipeline::addWritten(std::unique_ptr<ExtractJob> job) {
    std::lock_guard lock(mutex_);
    job->seq = nextSeq_++;
    job->finished = true;
    job->ok = true;
    order_.push_back(std::move(job));
}

void ExtractPipeline::closeFolder(const cab::FolderParts& parts) {
    std::lock_guard lock(mutex_);
    const auto it = lanes_.find(&parts);
    if (it == lanes_.end()) return;
    it->second->closed = true;
    if (!it->second->busy && it->second->queue.empty()) lanes_.erase(it);
}

cab::Error ExtractPipeline::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

// The one place a failure is recorded. As when files are written one by one, the files accepted
// before the first failed one are still written, those after it are not.
void ExtractPipeline::fail(const ExtractJob& job, cab::Error error) {
    if (failure_ == cab::Error::None || job.seq < failedSeq_) {
        failure_ = error;
        failedSeq_ = job.seq;
    }
    workReady_.notify_all();
    room_.notify_all();
    progress_.notify_all();
}

bool ExtractPipeline::dropped(const ExtractJob& job) const {
    return stopping_ || (failure_ != cab::Error::None && job.seq > failedSeq_);
}

void ExtractPipeline::complete(ExtractJob& job, bool ok) {
    job.finished = true;
    job.ok = ok;
    --unfinished_;
    aheadBytes_ -= job.size;
    const auto release = [](std::unordered_map<std::string, std::size_t>& counts, const std::string& key) {
        const auto it = counts.find(key);
        if (it != counts.end() && --it->second == 0) counts.erase(it);
    };
    release(unwrittenTargets_, job.target);
    release(unwrittenNames_, job.name);
    progress_.notify_all();
}

void ExtractPipeline::work() {
    cab::keepIdleOffThisThread();
    std::unique_lock lock(mutex_);
    for (;;) {
        // Writes first: they free the buffer that decoders wait for.
        if (writeNext(lock)) continue;
        if (decodeNext(lock)) continue;
        if (shutdown_) return;
        workReady_.wait(lock);
    }
}

bool ExtractPipeline::writeNext(std::unique_lock<std::mutex>& lock) {
    if (decoded_.empty()) return false;
    ExtractJob* job = decoded_.front();
    decoded_.pop_front();
    cab::Error error = cab::Error::Io;
    const bool drop = dropped(*job);
    if (!drop) {
        lock.unlock();
        error = guarded([job] {
            return writeExtractedFile(*job, [job](cab::ByteSink& sink) { return sink.write(job->data); });
        });
        lock.lock();
    }
    std::vector<std::uint8_t>().swap(job->data);
    buffered_ -= job->size;
    room_.notify_all();
    if (error != cab::Error::None && !drop) fail(*job, error);
    complete(*job, error == cab::Error::None);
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
    if (lane->closed) lanes_.erase(&lane->parts);
    return true;
}

// Decodes one job of the lane: into memory for a writer, or, for a large file, straight to disk.
void ExtractPipeline::decode(Lane& lane, ExtractJob& job, std::unique_lock<std::mutex>& lock) {
    if (!lane.stream) lane.stream = std::make_unique<cab::FolderStream>(lane.parts, nullptr);
    cab::FolderStream& stream = *lane.stream;  // only the lane's busy thread touches it
    cab::Error error = cab::Error::None;
    if (job.size <= kWriterFileLimit) {
        // While the buffer is full, this thread writes what waits, rather than every thread
        // waiting for writers that are all decoding.
        while (!dropped(job) && buffered_ > 0 && buffered_ + job.size > kBufferedBytes) {
            if (!writeNext(lock)) room_.wait(lock);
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
            return stream.read(job.offset, job.size, sink);
        });
        lock.lock();
        if (error == cab::Error::None) {
            decoded_.push_back(&job);
            workReady_.notify_one();
            return;
        }
        std::vector<std::uint8_t>().swap(job.data);
        buffered_ -= job.size;
        room_.notify_all();
    } else {
        lock.unlock();
        error = guarded([&] {
            return writeExtractedFile(job, [&](cab::ByteSink& sink) {
                StoppableSink stoppable(sink, stopping_);
                return stream.read(job.offset, job.size, stoppable);
            });
        });
        lock.lock();
    }
    if (error != cab::Error::None && !stopping_) fail(job, error);
    complete(job, error == cab::Error::None);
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
    for (const std::unique_ptr<ExtractJob>& job : written) {
        if (!job->ok || !done(*job)) return false;
    }
    return true;
}

bool ExtractPipeline::waitUntil(const std::function<bool()>& ready,
                                const std::function<bool(const ExtractJob&)>& done) {
    for (;;) {
        if (!reap(done)) return false;
        {
            std::unique_lock lock(mutex_);
            if (failure_ != cab::Error::None) return false;
            if (ready()) return true;
            // A finished job at the front is reaped at once; otherwise sleep until one finishes.
            if (order_.empty() || !order_.front()->finished) progress_.wait_for(lock, kWaitSlice);
        }
        cab::idle();
    }
}

bool ExtractPipeline::waitForRoom(const std::string& name,
                                  const std::function<bool(const ExtractJob&)>& done) {
    return waitUntil(
        [this, &name] {
            if (order_.size() >= kAheadFiles || aheadBytes_ >= kAheadBytes) return false;
            if (unwrittenNames_.empty()) return true;
            for (std::size_t slash = name.find('/'); slash != std::string::npos;
                 slash = name.find('/', slash + 1)) {
                if (unwrittenNames_.count(name.substr(0, slash))) return false;
            }
            return true;
        },
        done);
}

bool ExtractPipeline::waitForTarget(const std::string& target,
                                    const std::function<bool(const ExtractJob&)>& done) {
    return waitUntil([this, &target] { return unwrittenTargets_.count(target) == 0; }, done);
}

bool ExtractPipeline::finish(const std::function<bool(const ExtractJob&)>& done) {
    return waitUntil([this] { return order_.empty(); }, done);
}

void ExtractPipeline::settle() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (unfinished_ == 0) return;
            progress_.wait_for(lock, kWaitSlice);
            if (unfinished_ == 0) return;
        }
        cab::idle();
    }
}

}  // namespace brixamo
