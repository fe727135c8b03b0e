// SPDX-License-Identifier: MIT
#include "platform/cab/read/ExtractPipeline.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <system_error>

#include "platform/cab/common/DosTime.h"
#include "platform/cab/common/Format.h"
#include "platform/cab/common/Idle.h"
#include "platform/cab/common/OutputFile.h"
#include "platform/cab/common/Paths.h"

namespace brixamo {

namespace {

// How long the calling thread sleeps between looks at the window while workers run.
constexpr auto kWaitSlice = std::chrono::milliseconds(20);

class FileSink final : public cab::ByteSink {
  public:
    explicit FileSink(cab::OutputFile& file) : file_(file) {}
    cab::Error write(std::span<const std::uint8_t> bytes) override { return file_.write(bytes); }

  private:
    cab::OutputFile& file_;
};

// Where the listener's target lies: when it is a destination followed by the name in the cabinet,
// the destination as the listener gave it and the name below it, whose folders are entered without
// following links; otherwise the target's own folder is the destination.
struct TargetPlace {
    std::string destination;
    std::string relative;
};

// Where target is a destination, "/" and the name in the cabinet: the position of that "/" (never
// 0: "/" alone is no destination of ours), else npos.
std::size_t destinationEnd(const std::string& target, const std::string& name) {
    const std::size_t slash = cab::rootBefore(target, name);
    return slash == 0 ? std::string::npos : slash;
}

TargetPlace placeOf(const std::string& target, const std::string& name) {
    const std::size_t slash = destinationEnd(target, name);
    if (slash != std::string::npos) return {target.substr(0, slash + 1), name};
    return {cab::folderOf(target), cab::leafOf(target)};
}

// Opens the file the listener asked for.
cab::Error openTarget(cab::OutputFile& out, const std::string& target, const std::string& name,
                      cab::FolderCache& folders) {
    if (target.empty() || target.back() == '/') return out.open(target);  // refused as no file
    const TargetPlace place = placeOf(target, name);
    return out.open(folders, place.destination, place.relative);
}

cab::FileFinish finishOf(const ExtractJob& job) {
    cab::FileFinish finish;
    std::time_t modified = 0;
    if (cab::fromDosDateTime({job.date, job.time}, modified)) finish.modified = modified;
    finish.readOnly = (job.attribs & cab::kAttribReadOnly) != 0;
    finish.executable = (job.attribs & cab::kAttribExecute) != 0;
    return finish;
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

// Runs a step on a worker thread, where nothing may escape: a failed allocation fails the job as
// out of memory, anything else as the unexpected failure it is.
template <typename F>
cab::Failure guarded(F&& step) {
    try {
        return step();
    } catch (const std::bad_alloc&) {
        return cab::outOfMemory();
    } catch (const std::exception& e) {
        return cab::unexpected(e.what());
    } catch (...) {
        return cab::unexpected({});
    }
}

// Writes what produce hands over into out: a piece behind it on writers, when given, else at once.
template <typename Produce>
cab::Error writeInto(cab::OutputFile& out, const Produce& produce, WriteBehindThreads* writers) {
    if (!writers) {
        FileSink sink(out);
        return produce(sink);
    }
    WriteBehindSink sink(out, *writers);
    const cab::Error e = produce(sink);
    return e == cab::Error::None ? sink.finish() : e;  // else the sink waits for its writer as it goes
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
    const cab::Error e = writeInto(out, produce, writers);
    if (e != cab::Error::None) {
        if (out.lastErrno() != 0) return fileFailure(cab::Problem::WriteFailed, job, out.lastErrno());
        if (e == cab::Error::OutOfMemory) return cab::outOfMemory();
        // The folder could not give the bytes: it says why (a next cabinet that could not be had
        // has said so to the walk already).
        if (source && source->failure()) return source->failure();
        cab::Failure f;
        f.error = e;
        f.problem = cab::Problem::Stopped;
        f.name = job.name;
        return f;
    }
    if (out.commit(finishOf(job)) != cab::Error::None)
        return fileFailure(cab::Problem::WriteFailed, job, out.lastErrno());
    return {};
}

namespace {

// Unnamed files ahead each hold a descriptor: they take at most a share of what the process may
// open, so that holding them never makes another open of the walk fail.
std::size_t descriptorsAhead() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return ExtractPipeline::kAheadFilesAlways;
    if (limit.rlim_cur == RLIM_INFINITY) return ExtractPipeline::kAheadFiles;
    return std::clamp<std::size_t>(limit.rlim_cur / ExtractPipeline::kAheadShareOfDescriptors, 1,
                                   ExtractPipeline::kAheadFiles);
}

enum Keep : int { kNowhere, kAtTarget, kOnDisk, kInMemory };

}  // namespace

// One folder's files in the order of their bytes, and the stream that decodes them in that order.
struct ExtractPipeline::Lane {
    explicit Lane(const cab::FolderParts& p) : parts(p) {}
    const cab::FolderParts& parts;
    std::vector<Record*> order;  // by offset, then by announcement
    bool sorted = false;
    std::size_t next = 0;                       // in order
    std::unique_ptr<cab::FolderStream> stream;  // whoever holds the lane (busy) uses it
    std::unique_ptr<cab::FolderStream> behind;  // the calling thread's, for files read out of turn
    std::vector<Record*> pendingWrites;         // decoded small files not yet handed to a writer
    std::uint64_t pendingBytes = 0;
    cab::Failure broken;  // the folder's data failed: so does every file after
    bool busy = false;
    bool parked = false;  // waits for the announcements: its next file cannot be held ahead
    bool queued = false;
};

struct ExtractPipeline::Record {
    enum class State { Waiting, Running, Done, Failed, Lost, Gone };
    ExtractJob job;
    Lane* lane = nullptr;
    Id id = 0;
    // Set with the lock held; read without it by the calling thread, for which a file done ahead
    // is its own from then on.
    std::atomic<State> state = State::Waiting;
    bool accepted = false;  // the listener said write; job.target is set
    bool skipped = false;
    int keep = kNowhere;
    cab::OutputFile file;            // kOnDisk: unnamed, finished
    std::vector<std::uint8_t> data;  // kInMemory
    cab::Failure failure;
};

ExtractPipeline::ExtractPipeline(unsigned threads, cab::FolderCache& folders)
    : folders_(folders),
      threadCount_(std::clamp(threads, 1u, kMaxThreads)),
      smallWriters_(std::clamp(threadCount_ / 4, 1u, kSmallWriters)) {}

ExtractPipeline::~ExtractPipeline() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    workReady_.notify_all();
    workers_.join();
}

ExtractPipeline::Id ExtractPipeline::add(const cab::FolderParts& parts, ExtractJob job) {
    std::lock_guard lock(mutex_);
    auto it = lanes_.find(&parts);
    if (it == lanes_.end()) it = lanes_.emplace(&parts, std::make_unique<Lane>(parts)).first;
    Record& record = records_.emplace_back();
    record.id = records_.size() - 1;
    totalBytes_ += job.size;
    record.job = std::move(job);
    record.lane = it->second.get();
    Lane& lane = *record.lane;
    lane.order.push_back(&record);
    lane.sorted = false;
    if (started_) queue(lane);
    return record.id;
}

// The first file accepted starts the work ahead: before it, a walk that only counts (every file
// skipped) decodes nothing. Unnamed files go into the destination, the folder the target is made
// below; a link reaches any folder of its file system from there.
void ExtractPipeline::start(const Record& first) {
    started_ = true;
    aheadFilesAllowed_ = descriptorsAhead();
    const TargetPlace place = placeOf(first.job.target, first.job.name);
    scratch_ = folders_.open(place.destination, "");
    // Asked once here rather than by every file ahead: a file system without unnamed files (or a
    // destination that cannot be entered) keeps the work ahead in memory.
    cab::OutputFile probe;
    unnamedPossible_ = scratch_ && probe.openUnnamed(scratch_) == cab::Error::None;
    for (auto& [parts, lane] : lanes_) queue(*lane);
    // A small cabinet: starting threads would cost more than they could save (unless a test forces
    // them, to see them run ahead on a small one).
    const bool worthThreads = totalBytes_ >= kThreadsFromBytes || cab::forcedCpuCount() != 0;
    if (threadCount_ < 2 || !worthThreads) return;
    // The calling thread names every file, in order: it keeps a CPU of its own.
    const std::size_t count = std::min<std::size_t>(threadCount_ - 1, lanes_.size());
    // Fewer workers, or none, when the system has no more: the calling thread decodes what it waits for.
    for (std::size_t i = 0; i < count && workers_.spawn(cab::ThreadRole::Decoder, [this] { work(); }); ++i) {
    }
}

void ExtractPipeline::queue(Lane& lane) {
    if (lane.busy || lane.parked || lane.queued || !started_) return;
    if (!lane.sorted) {
        std::stable_sort(lane.order.begin() + static_cast<std::ptrdiff_t>(lane.next), lane.order.end(),
                         [](const Record* a, const Record* b) { return a->job.offset < b->job.offset; });
        lane.sorted = true;
    }
    while (lane.next < lane.order.size() && lane.order[lane.next]->state != Record::State::Waiting)
        ++lane.next;
    if (lane.next == lane.order.size()) {
        lane.stream.reset();
        return;
    }
    lane.queued = true;
    runnable_.insert({lane.order[lane.next]->id, &lane});
    if (idle_ > 0) workReady_.notify_one();
}

// Folders that wait for the announcements to reach a file before limit go on.
void ExtractPipeline::unpark(Id limit) {
    while (!parked_.empty() && parked_.begin()->first < limit) {
        Lane* lane = parked_.begin()->second;
        parked_.erase(parked_.begin());
        lane->parked = false;
        queue(*lane);
    }
}

void ExtractPipeline::park(Lane& lane, Id until) {
    lane.parked = true;
    parked_.insert({until, &lane});
    if (lane.stream) lane.stream->releaseBuffer();
}

void ExtractPipeline::advance(Id announced) {
    front_ = std::max(front_, announced);
    unpark(front_ + 1);
}

void ExtractPipeline::work() {
    try {
        workLoop();
    } catch (const std::bad_alloc&) {
        lostWorker(cab::outOfMemory());
    } catch (...) {
        lostWorker(cab::unexpected({}));
    }
}

// What a worker was doing is left unfinished: the pipeline stops, and the calling thread fails the
// file it waits for and every one after it.
void ExtractPipeline::lostWorker(cab::Failure why) {
    std::lock_guard lock(mutex_);
    if (!workerFailure_) workerFailure_ = std::move(why);
    stopping_ = true;
    workReady_.notify_all();
    progress_.notify_all();
}

void ExtractPipeline::workLoop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (runnable_.empty()) {
            ++idle_;
            workReady_.wait(lock);
            --idle_;
            continue;
        }
        Lane* lane = runnable_.begin()->second;
        runnable_.erase(runnable_.begin());
        lane->queued = false;
        // A folder is kept for a run of files, while no folder whose next file comes sooner waits:
        // each hand-over costs a wake-up.
        for (int run = 0; run < kLaneRun && !stopping_; ++run) {
            if (stepLane(*lane, lock, false) != Step::Advanced || lane->next == lane->order.size()) break;
            if (!runnable_.empty() && runnable_.begin()->first < lane->order[lane->next]->id) break;
        }
        lane->busy = true;  // its batch is handed over before another thread may take the folder
        flushWrites(*lane, lock);
        lane->busy = false;
        queue(*lane);
    }
}

// Decodes the lane's next file, into whatever can hold it now; called with the lock held, and on
// the lane's own (busy) turn.
ExtractPipeline::Step ExtractPipeline::stepLane(Lane& lane, std::unique_lock<std::mutex>& lock,
                                                bool requeue) {
    if (lane.queued) {
        runnable_.erase({lane.order[lane.next]->id, &lane});
        lane.queued = false;
    }
    while (lane.next < lane.order.size() && lane.order[lane.next]->state != Record::State::Waiting)
        ++lane.next;
    if (lane.next == lane.order.size()) {
        lane.stream.reset();
        return Step::Finished;
    }
    Record& record = *lane.order[lane.next];
    if (lane.broken) {
        record.state = Record::State::Failed;
        record.failure = lane.broken;
        ++lane.next;
        if (requeue) queue(lane);
        done(record);
        return Step::Advanced;
    }
    const std::uint32_t size = record.job.size;
    int keep = kNowhere;
    if (record.accepted) {
        keep = kAtTarget;
    } else if (record.id >= front_ + aheadFilesAllowed_) {
        // Too far ahead of the announcements: the folder waits until they come nearer, by a run of
        // files rather than by one, so that it is not woken for every announcement.
        park(lane, record.id - aheadFilesAllowed_ + kResumeFiles);
        if (waitingFor_ && waitingFor_->lane == &lane) progress_.notify_all();
        return Step::Parked;
    } else if (unnamedPossible_ && aheadFiles_ < aheadFilesAllowed_ && aheadDisk_ + size <= kAheadDiskBytes) {
        keep = kOnDisk;
        ++aheadFiles_;
        aheadDisk_ += size;
    } else if (!unnamedPossible_ && size <= kAheadMemoryFile && aheadMemory_ + size <= kAheadMemoryBytes) {
        keep = kInMemory;
        aheadMemory_ += size;
    } else {
        // No room ahead: tried again once a run of files ahead was taken.
        park(lane, front_ + kResumeFiles);
        if (waitingFor_ && waitingFor_->lane == &lane) progress_.notify_all();
        return Step::Parked;
    }
    record.keep = keep;
    record.state = Record::State::Running;
    lane.busy = true;
    ++lane.next;
    lock.unlock();
    // A small file ahead is decoded here and written by a writer thread, so that a folder's one
    // thread goes on decoding meanwhile.
    const bool writeBehind = keep == kOnDisk && size <= kSmallFile;
    cab::Failure failure = guarded([&] { return runRecord(lane, record, writeBehind ? kInMemory : keep); });
    lock.lock();
    const bool folderFailed = lane.stream && lane.stream->failure();
    if (folderFailed && !lane.broken) lane.broken = lane.stream->failure();
    if (!writeBehind || failure || record.skipped || stopping_) {
        settle(record, std::move(failure), folderFailed);
    } else {
        lane.pendingWrites.push_back(&record);
        lane.pendingBytes += size;
        // The folder stays this thread's while its batch is handed over, which may let go of the
        // lock: no other thread may decode it meanwhile.
        if (requeue || lane.pendingWrites.size() >= kWriteBatch || lane.pendingBytes >= kWriteBatchBytes)
            flushWrites(lane, lock);
    }
    lane.busy = false;
    if (requeue) queue(lane);
    return Step::Advanced;
}

// Hands the small files a folder decoded into memory to a writer thread, many for one wake-up, or
// writes them here when every writer is busy.
void ExtractPipeline::flushWrites(Lane& lane, std::unique_lock<std::mutex>& lock) {
    if (lane.pendingWrites.empty()) return;
    auto batch = std::make_shared<std::vector<Record*>>(std::move(lane.pendingWrites));
    lane.pendingWrites.clear();
    lane.pendingBytes = 0;
    // Each file's outcome waits in its record, which is this batch's until settled: nothing here
    // allocates, so nothing can leave a file of the batch unsettled.
    const auto write = [this, batch] {
        for (std::size_t i = 0; i < batch->size() && !stopping_; ++i) {
            Record& record = *(*batch)[i];
            record.failure = guarded([&] { return writeAheadFromMemory(record); });
            // Freed here, not under the lock: a free of another thread's block may wait for its arena.
            std::vector<std::uint8_t>().swap(record.data);
        }
        std::lock_guard relock(mutex_);
        for (Record* record : *batch) settle(*record, std::move(record->failure), false);
    };
    // Without workers (one CPU, or a small cabinet) no writer is started either.
    if (!workers_.empty() && smallWriters_.tryPost(write)) return;
    lock.unlock();
    write();  // takes the lock itself
    lock.lock();
}

// The end of a file's turn, with the lock held: what it came to, and who waits for it hears.
void ExtractPipeline::settle(Record& record, cab::Failure failure, bool folderFailed) {
    if (record.keep != kInMemory) std::vector<std::uint8_t>().swap(record.data);
    // A file written whole at its target is there under its name: it is done, even if the work
    // stops meanwhile, so that the walk reports it.
    const bool named = !failure && record.keep == kAtTarget;
    if (record.skipped || (stopping_ && !named)) {
        release(record);
        record.state = Record::State::Gone;
    } else if (!failure) {
        record.state = Record::State::Done;
    } else if (record.keep == kAtTarget || folderFailed) {
        release(record);
        record.state = Record::State::Failed;
        record.failure = std::move(failure);
    } else {
        // Written ahead and lost there (no room, no unnamed file): read again once announced.
        if (failure.sysError == EOPNOTSUPP) unnamedPossible_ = false;
        release(record);
        record.state = Record::State::Lost;
    }
    done(record);
}

// Puts a file decoded into memory ahead into its unnamed file, without the lock.
cab::Failure ExtractPipeline::writeAheadFromMemory(Record& record) {
    const ExtractJob& job = record.job;
    // The whole file at once, past the file's own buffer, which it would allocate and free for it.
    if (record.file.openUnnamed(scratch_) != cab::Error::None ||
        record.file.writeAt(record.data, 0) != cab::Error::None ||
        record.file.finishContent(finishOf(job)) != cab::Error::None ||
        (syncAhead_.load(std::memory_order_relaxed) && record.file.syncData() != cab::Error::None))
        return fileFailure(cab::Problem::WriteFailed, job, record.file.lastErrno());
    return {};
}

// Wakes the calling thread when it waits for this file, or for its folder to be free.
void ExtractPipeline::done(const Record& record) {
    if (waitingFor_ && (waitingFor_ == &record || waitingFor_->lane == record.lane)) progress_.notify_all();
}

// Writes one file from the lane's stream, without the lock: at its target, or ahead.
cab::Failure ExtractPipeline::runRecord(Lane& lane, Record& record, int keep) {
    if (!lane.stream) lane.stream = std::make_unique<cab::FolderStream>(lane.parts, nullptr);
    cab::FolderStream& stream = *lane.stream;
    const ExtractJob& job = record.job;
    const auto read = [&](cab::ByteSink& sink) {
        StoppableSink stoppable(sink, stopping_);
        return stream.read(job.offset, job.size, stoppable);
    };
    WriteBehindThreads* writers = job.size > kWriteBehindFrom ? &behind_ : nullptr;
    if (keep == kAtTarget) return writeExtractedFile(job, read, &stream, folders_, writers);
    cab::Error e = cab::Error::None;
    if (keep == kInMemory) {
        record.data.reserve(job.size);
        BufferSink sink(record.data);
        e = read(sink);
    } else {
        if (record.file.openUnnamed(scratch_) != cab::Error::None)
            return fileFailure(cab::Problem::CreateFailed, job, record.file.lastErrno());
        e = writeInto(record.file, read, writers);
        if (e == cab::Error::None && record.file.finishContent(finishOf(job)) != cab::Error::None)
            return fileFailure(cab::Problem::WriteFailed, job, record.file.lastErrno());
        // Where files are replacing older ones, each is flushed before it takes an old one's place:
        // here, on the worker, so that the calling thread only gives it its name.
        if (e == cab::Error::None && syncAhead_.load(std::memory_order_relaxed) &&
            record.file.syncData() != cab::Error::None)
            return fileFailure(cab::Problem::WriteFailed, job, record.file.lastErrno());
    }
    if (e == cab::Error::None) return {};
    if (stream.failure()) return stream.failure();
    return fileFailure(cab::Problem::WriteFailed, job, record.file.lastErrno());
}

void ExtractPipeline::release(Record& record) {
    if (record.keep == kOnDisk) {
        --aheadFiles_;
        aheadDisk_ -= record.job.size;
        record.file.abandon();
    } else if (record.keep == kInMemory) {
        aheadMemory_ -= record.job.size;
        std::vector<std::uint8_t>().swap(record.data);
    }
    record.keep = kNowhere;
}

cab::Failure ExtractPipeline::extract(Id id, const std::string& target) {
    Record& record = records_[id];
    // Written ahead and finished: the file is the calling thread's, named here without the lock,
    // which the workers keep to themselves meanwhile (unless a worker was lost: then it fails).
    if (started_ && !stopping_ && record.state.load(std::memory_order_acquire) == Record::State::Done &&
        record.keep == kOnDisk) {
        cab::Failure failure = name(record, target);
        if (named_.files >= kGiveBackRun) {
            std::lock_guard lock(mutex_);
            giveBackNamed();
        }
        return failure;
    }
    std::unique_lock lock(mutex_);
    giveBackNamed();
    record.accepted = true;
    record.job.target = target;
    if (!started_) start(record);
    // A folder that waits before this file goes on: it goes straight to its target. One that waits
    // beyond it, having decoded it already, goes on only once the announcements come near.
    if (record.lane->parked && record.state == Record::State::Waiting) {
        for (auto it = parked_.begin(); it != parked_.end(); ++it) {
            if (it->second != record.lane) continue;
            parked_.erase(it);
            record.lane->parked = false;
            queue(*record.lane);
            break;
        }
    }
    advance(id);
    for (;;) {
        // A file already complete under its name is written, whatever failed elsewhere meanwhile:
        // failing it would leave it on disk unreported.
        if (workerFailure_ && !(record.state == Record::State::Done && record.keep == kAtTarget))
            return workerFailure_;
        switch (record.state) {
            case Record::State::Done:
                return consume(record, lock);
            case Record::State::Failed:
                return record.failure;
            case Record::State::Lost:
                return readBehind(record, lock);
            case Record::State::Gone:
                return {};
            case Record::State::Waiting:
                // A folder nobody decodes is decoded here, up to this file, unless it waits for
                // files that come after this one: then this file is read out of turn.
                if (!record.lane->busy) {
                    const Step step = stepLane(*record.lane, lock);
                    if (step != Step::Advanced && record.state == Record::State::Waiting)
                        return readBehind(record, lock);
                    continue;
                }
                [[fallthrough]];
            case Record::State::Running:
                waitingFor_ = &record;
                progress_.wait_for(lock, kWaitSlice);
                waitingFor_ = nullptr;
                lock.unlock();
                // The window stays alive meanwhile, and sees a click on Cancel.
                cab::idle();
                lock.lock();
                continue;
        }
    }
}

void ExtractPipeline::skip(Id id) {
    std::lock_guard lock(mutex_);
    giveBackNamed();
    Record& record = records_[id];
    record.skipped = true;
    if (record.state == Record::State::Running) return;  // its thread drops it when done
    release(record);
    record.state = Record::State::Gone;
    advance(id + 1);
}

// Gives a file written ahead its name, or writes the one kept in memory there.
cab::Failure ExtractPipeline::consume(Record& record, std::unique_lock<std::mutex>& lock) {
    const int keep = record.keep;
    if (keep == kOnDisk) {
        lock.unlock();
        cab::Failure failure = name(record, record.job.target);
        lock.lock();
        giveBackNamed();
        return failure;
    }
    record.keep = kNowhere;
    record.state = Record::State::Gone;
    if (keep == kAtTarget || keep == kNowhere) return {};
    lock.unlock();
    const ExtractJob& job = record.job;
    cab::Failure failure = writeExtractedFile(
        job, [&](cab::ByteSink& sink) { return sink.write(record.data); }, nullptr, folders_);
    std::vector<std::uint8_t>().swap(record.data);
    lock.lock();
    aheadMemory_ -= job.size;
    advance(record.id + 1);
    return failure;
}

// Links a file finished ahead at target, without the lock: the calling thread's one system call a
// file between two announcements. Its room ahead is given back later, with a run of others.
cab::Failure ExtractPipeline::name(Record& record, const std::string& target) {
    record.keep = kNowhere;
    record.state = Record::State::Gone;
    const ExtractJob& job = record.job;
    const char* leaf = nullptr;
    std::shared_ptr<const cab::Fd> folder = folderOf(target, job.name, leaf);
    cab::Failure failure;
    if (!folder) {
        failure = fileFailure(cab::Problem::CreateFailed, job, errno);
    } else if (record.file.place(std::move(folder), leaf) != cab::Error::None) {
        failure = fileFailure(cab::Problem::CreateFailed, job, record.file.lastErrno());
    }
    if (record.file.replacedExisting()) syncAhead_.store(true, std::memory_order_relaxed);
    record.file.abandon();
    ++named_.files;
    named_.bytes += job.size;
    named_.front = record.id + 1;
    return failure;
}

// The folder of target, and in leaf its name there (valid while target and the pipeline are).
// A cabinet's files come folder by folder: the folder of the file before is taken again without
// building its path, as long as the target names it the same way.
std::shared_ptr<const cab::Fd> ExtractPipeline::folderOf(const std::string& target, const std::string& name,
                                                         const char*& leaf) {
    const std::size_t slash = target.rfind('/');
    if (destinationEnd(target, name) == std::string::npos) {
        const TargetPlace place = placeOf(target, name);
        otherLeaf_ = cab::leafOf(place.relative);
        leaf = otherLeaf_.c_str();
        lastFolder_.reset();
        return folders_.open(place.destination, cab::folderPart(place.relative));
    }
    leaf = target.c_str() + slash + 1;
    const std::size_t split = target.size() - name.size();  // where the name in the cabinet begins
    const std::string_view path(target.data(), slash);
    if (lastFolder_ && split == lastSplit_ && path == lastFolderPath_) return lastFolder_;
    const std::string_view relative(target.data() + split, slash >= split ? slash - split : 0);
    std::shared_ptr<const cab::Fd> folder = folders_.open(target.substr(0, split), relative);
    if (!folder) return nullptr;
    lastFolderPath_.assign(path);
    lastSplit_ = split;
    lastFolder_ = folder;
    return folder;
}

// With the lock held: the room ahead of the files named since is free again, and the folders
// waiting for the announcements to move on hear how far they are.
void ExtractPipeline::giveBackNamed() {
    if (named_.files == 0) return;
    aheadFiles_ -= named_.files;
    aheadDisk_ -= named_.bytes;
    advance(named_.front);
    named_ = {};
}

// Reads a file out of its folder's turn, on the calling thread, straight to its target.
cab::Failure ExtractPipeline::readBehind(Record& record, std::unique_lock<std::mutex>& lock) {
    record.state = Record::State::Running;
    Lane& lane = *record.lane;
    lock.unlock();
    if (!lane.behind) lane.behind = std::make_unique<cab::FolderStream>(lane.parts, nullptr);
    cab::FolderStream& stream = *lane.behind;
    const ExtractJob& job = record.job;
    cab::Failure failure = writeExtractedFile(
        job, [&](cab::ByteSink& sink) { return stream.read(job.offset, job.size, sink); }, &stream, folders_);
    stream.releaseBuffer();
    lock.lock();
    record.state = Record::State::Gone;
    return failure;
}

}  // namespace brixamo
