// SPDX-License-Identifier: MIT
#include "platform/cab/read/ExtractPipeline.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <new>
#include <system_error>

#include "platform/cab/common/DosTime.h"
#include "platform/cab/common/Format.h"
#include "platform/cab/common/Idle.h"
#include "platform/cab/common/OutputFile.h"

namespace brixamo::cab {

namespace {

// How long the calling thread sleeps between looks at the window while helpers run.
constexpr auto kWaitSlice = std::chrono::milliseconds(20);

class FileSink final : public cab::ByteSink {
  public:
    explicit FileSink(cab::OutputFile& file) : file_(file) {}
    cab::Error write(std::span<const std::uint8_t> bytes) override { return file_.write(bytes); }

  private:
    cab::OutputFile& file_;
};

// Opens the file the listener asked for, its folder entered (or taken) through folders.
cab::Error openTarget(cab::OutputFile& out, const cab::Target& target, cab::FolderCache& folders) {
    const std::string_view relative = target.relative();
    if (relative.empty() || relative.back() == '/') return out.open(target.path());  // refused as no file
    return out.open(folders, target.destination(), relative);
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

// Runs a step on a helper thread, where nothing may escape: a failed allocation fails the job as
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
cab::Error writeInto(cab::OutputFile& out, const Produce& produce, PieceWriters* writers) {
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
                                PieceWriters* writers) {
    cab::OutputFile out;
    if (openTarget(out, job.target, folders) != cab::Error::None)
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

// Unnamed files ahead each hold a descriptor: with the live decoders' they take at most a share of
// what the process may open, so that holding them never makes another open of the walk fail.
std::size_t descriptorsAhead(std::size_t decoders) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return ExtractPipeline::kAheadFilesAlways;
    if (limit.rlim_cur == RLIM_INFINITY) return ExtractPipeline::kAheadFiles;
    const std::size_t share = limit.rlim_cur / ExtractPipeline::kAheadShareOfDescriptors;
    const std::size_t readers = ExtractPipeline::kDescriptorsPerDecoder * decoders;
    return std::clamp<std::size_t>(share > readers ? share - readers : 1, 1, ExtractPipeline::kAheadFiles);
}

std::atomic<std::uint64_t> doneAhead{0};

}  // namespace

// One folder's files in the order of their bytes, and the stream that decodes them in that order.
struct ExtractPipeline::Lane {
    explicit Lane(const cab::FolderParts& p) : parts(p) {}
    const cab::FolderParts& parts;
    std::vector<Record*> order;  // by offset, then by announcement
    bool sorted = false;
    std::size_t next = 0;                       // in order
    std::unique_ptr<cab::FolderStream> stream;  // whoever holds the lane (Busy) uses it
    std::unique_ptr<cab::FolderStream> behind;  // the calling thread's, for files read out of turn
    // Each reader counts among the live decoders from when it is wanted until it is dropped.
    bool streamHeld = false;
    bool behindHeld = false;
    bool behindBusy = false;  // the calling thread reads from behind without the lock
    bool used = false;        // in leastRecentlyUsed_, at usedAt
    std::list<Lane*>::iterator usedAt;
    std::vector<Record*> pendingWrites;  // decoded small files not yet handed to a writer
    std::uint64_t pendingBytes = 0;
    cab::Failure broken;  // the folder's data failed: so does every file whose bytes reach past brokenAt
    std::uint64_t brokenAt = UINT64_MAX;
    FolderState state = FolderState::Idle;
};

struct ExtractPipeline::Record {
    ExtractJob job;
    Lane* lane = nullptr;
    Id id = 0;
    // Set with the lock held; read without it by the calling thread, for which a file done ahead
    // is its own from then on.
    std::atomic<FileState> state = FileState::Waiting;
    bool accepted = false;  // the listener said write; job.target is set
    bool skipped = false;
    Held keep = Held::Nothing;
    // Held::OnDisk: unnamed, finished. Made only for a file held so, since a cabinet's records are
    // all made at once and most files are never held ahead on one CPU.
    std::unique_ptr<cab::OutputFile> file;
    std::vector<std::uint8_t> data;         // Held::InMemory
    std::unique_ptr<cab::Failure> failure;  // Failed: why; made then, as few files fail
    std::uint64_t end() const { return std::uint64_t{job.offset} + job.size; }
    cab::OutputFile& unnamed() {
        if (!file) file = std::make_unique<cab::OutputFile>();
        return *file;
    }
    int fileErrno() const { return file ? file->lastErrno() : 0; }
};

std::optional<ExtractPipeline::FileState> ExtractPipeline::next(FileState state, FileEvent event) {
    using S = FileState;
    using E = FileEvent;
    const auto when = [](bool allowed, S next) { return allowed ? std::optional<S>(next) : std::nullopt; };
    switch (event) {
        case E::Take:
            return when(state == S::Waiting, S::Running);
        case E::Finish:
            return when(state == S::Running, S::Done);
        case E::Fail:
            return when(state == S::Waiting || state == S::Running, S::Failed);
        case E::GiveBack:
            return when(state == S::Running || state == S::Done, S::Lost);
        case E::Name:
            return when(state == S::Done || state == S::Running, S::Gone);
        case E::ReadAgain:
            return when(state != S::Running && state != S::Done, S::Running);
        case E::Drop:
            return S::Gone;
    }
    return std::nullopt;
}

std::optional<ExtractPipeline::FolderState> ExtractPipeline::next(FolderState state, FolderEvent event) {
    using S = FolderState;
    using E = FolderEvent;
    const auto when = [](bool allowed, S next) { return allowed ? std::optional<S>(next) : std::nullopt; };
    switch (event) {
        case E::Queue:
            return when(state == S::Idle, S::Queued);
        case E::Take:
            return when(state == S::Queued, S::Idle);
        case E::Park:
            return when(state == S::Idle, S::Parked);
        case E::Resume:
            return when(state == S::Parked, S::Idle);
        case E::Begin:
            return when(state == S::Idle, S::Busy);
        case E::End:
            return when(state == S::Busy, S::Idle);
    }
    return std::nullopt;
}

// The one place a folder's state changes. A change the table does not hold is a fault of this code,
// which would let two threads decode one folder: the process stops rather than write a wrong file.
void ExtractPipeline::to(Lane& lane, FolderEvent event) {
    const std::optional<FolderState> next = ExtractPipeline::next(lane.state, event);
    if (!next) std::abort();
    lane.state = *next;
}

// The one place a file's state changes; the same holds for a change the table does not hold.
void ExtractPipeline::to(Record& record, FileEvent event) {
    const FileState state = record.state.load(std::memory_order_relaxed);
    const std::optional<FileState> next = ExtractPipeline::next(state, event);
    if (!next) std::abort();
    record.state.store(*next, std::memory_order_release);
}

ExtractPipeline::Bounds ExtractPipeline::bounds(unsigned threads) {
    Bounds b;
    b.decoders = std::clamp(threads, 1u, kMaxThreads) + kSpareDecoders;
    b.files = descriptorsAhead(b.decoders);
    b.diskBytes = kAheadDiskBytes;
    b.memoryBytes = kAheadMemoryBytes;
    return b;
}

std::uint64_t ExtractPipeline::filesDoneAhead() {
    return doneAhead.load(std::memory_order_relaxed);
}

ExtractPipeline::ExtractPipeline(unsigned threads, cab::FolderCache& folders)
    : folders_(folders), threadCount_(std::clamp(threads, 1u, kMaxThreads)) {}

ExtractPipeline::~ExtractPipeline() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    workReady_.notify_all();
    helpers_.join();
}

ExtractPipeline::Id ExtractPipeline::add(const cab::FolderParts& parts, ExtractJob job) {
    std::lock_guard lock(mutex_);
    auto it = lanes_.find(&parts);
    if (it == lanes_.end()) {
        it = lanes_.emplace(&parts, std::make_unique<Lane>(parts)).first;
        std::uint64_t blocks = 0;
        for (const cab::FolderSegment& s : parts.segments) blocks += s.cabinet->folders()[s.folder].cCFData;
        totalBlocks_ += blocks;
        if (started_) blocksLeft_ += kDecodeFactor * static_cast<std::int64_t>(blocks);
    }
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
    const Bounds bounds = ExtractPipeline::bounds(threadCount_);
    aheadFilesAllowed_ = bounds.files;
    closeBatch_ = std::clamp<std::size_t>(bounds.files / 4, 1, kCloseBatch);
    decodersAllowed_ = bounds.decoders;
    blocksLeft_ = kDecodeFactor * static_cast<std::int64_t>(totalBlocks_);
    scratch_ = folders_.open(first.job.target.destination(), {});
    // Asked once here rather than by every file ahead: a file system without unnamed files (or a
    // destination that cannot be entered) keeps the work ahead in memory.
    cab::OutputFile probe;
    unnamedPossible_ = scratch_ && probe.openUnnamed(scratch_) == cab::Error::None;
    for (auto& [parts, lane] : lanes_) queue(*lane);
    // A small cabinet: starting threads would cost more than they could save (unless a test forces
    // them, to see them run ahead on a small one).
    const bool worthThreads = totalBytes_ >= kThreadsFromBytes || cab::forcedCpuCount() != 0;
    if (threadCount_ < 2 || !worthThreads) return;
    startHelpers();
}

// The one place the helpers are counted and started (see kWriteHelpersPerCpus). Fewer, or none,
// when the system has no more: the calling thread decodes what it waits for, and whoever decodes
// writes what no helper takes.
void ExtractPipeline::startHelpers() {
    // The calling thread names every file, in order: it keeps a CPU of its own.
    decodeHelpers_ = static_cast<unsigned>(std::min<std::size_t>(threadCount_ - 1, lanes_.size()));
    const unsigned count = decodeHelpers_ + writeHelpers();
    for (unsigned i = 0; i < count && helpers_.spawn(cab::ThreadRole::Decoder, [this] { help(); }); ++i) {
    }
    decodeHelpers_ = std::min(decodeHelpers_, static_cast<unsigned>(helpers_.size()));
}

unsigned ExtractPipeline::writeHelpers() const {
    return std::clamp(threadCount_ / kWriteHelpersPerCpus, kWriteHelpersMin, kWriteHelpersMax);
}

void ExtractPipeline::queue(Lane& lane) {
    if (lane.state != FolderState::Idle || !started_) return;
    if (!lane.sorted) {
        std::stable_sort(lane.order.begin() + static_cast<std::ptrdiff_t>(lane.next), lane.order.end(),
                         [](const Record* a, const Record* b) { return a->job.offset < b->job.offset; });
        lane.sorted = true;
    }
    while (lane.next < lane.order.size() && lane.order[lane.next]->state != FileState::Waiting) ++lane.next;
    if (lane.next == lane.order.size()) {
        dropDecoders(lane);
        return;
    }
    to(lane, FolderEvent::Queue);
    runnable_.insert({lane.order[lane.next]->id, &lane});
    if (idle_ > 0 && decoding_ < decodeHelpers_) workReady_.notify_one();
}

// Folders that wait for the announcements to reach a file before limit go on.
void ExtractPipeline::unpark(Id limit) {
    while (!parked_.empty() && parked_.begin()->first < limit) {
        Lane* lane = parked_.begin()->second;
        parked_.erase(parked_.begin());
        to(*lane, FolderEvent::Resume);
        queue(*lane);
    }
}

// A parked folder goes on at once, queued for whoever takes it first.
void ExtractPipeline::resume(Lane& lane) {
    if (lane.state != FolderState::Parked) return;
    for (auto it = parked_.begin(); it != parked_.end(); ++it) {
        if (it->second != &lane) continue;
        parked_.erase(it);
        break;
    }
    to(lane, FolderEvent::Resume);
    queue(lane);
}

void ExtractPipeline::park(Lane& lane, std::unique_lock<std::mutex>& lock, Id until) {
    // The small files decoded so far go to a writer first, while the folder is still this thread's.
    if (!lane.pendingWrites.empty()) {
        to(lane, FolderEvent::Begin);
        flushWrites(lane, lock);
        to(lane, FolderEvent::End);
    }
    to(lane, FolderEvent::Park);
    parked_.insert({until, &lane});
    if (lane.stream) lane.stream->releaseBuffer();
}

void ExtractPipeline::advance(Id announced) {
    front_ = std::max(front_, announced);
    unpark(front_ + 1);
}

void ExtractPipeline::help() {
    try {
        helpLoop();
    } catch (const std::bad_alloc&) {
        lostHelper(cab::outOfMemory());
    } catch (...) {
        lostHelper(cab::unexpected({}));
    }
}

// What a helper was doing is left unfinished: the pipeline stops, and the calling thread fails the
// file it waits for and every one after it.
void ExtractPipeline::lostHelper(cab::Failure why) {
    std::lock_guard lock(mutex_);
    if (!workerFailure_) workerFailure_ = std::move(why);
    stopping_ = true;
    workReady_.notify_all();
    progress_.notify_all();
}

void ExtractPipeline::helpLoop() {
    std::unique_lock lock(mutex_);
    bool decoded = false;
    for (;;) {
        std::optional<Task> task = takeTask(decoded);
        if (task) {
            decoded = task->kind == TaskKind::DecodeFolder;
            runTask(*task, lock);
            continue;
        }
        decoded = false;
        // A task handed over is always run, even when the work stops: its poster waits for it.
        if (stopping_) return;
        ++idle_;
        workReady_.wait(lock);
        --idle_;
    }
}

// With the lock held: the helper's next work, or nothing. A task handed over comes first, as its
// poster counted on a waiting helper for it, except for a helper that has just decoded: it goes on
// decoding (a cabinet of one folder has one decoder, which must not stop to write), and the waiting
// helpers take the tasks.
std::optional<ExtractPipeline::Task> ExtractPipeline::takeTask(bool decodeFirst) {
    const bool mayDecode = !stopping_ && !runnable_.empty() && decoding_ < decodeHelpers_;
    if (!tasks_.empty() && !(decodeFirst && mayDecode)) {
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        return task;
    }
    if (!mayDecode) return std::nullopt;
    Lane* lane = runnable_.begin()->second;
    runnable_.erase(runnable_.begin());
    to(*lane, FolderEvent::Take);
    return Task{TaskKind::DecodeFolder, {}, {}, lane, {}};
}

void ExtractPipeline::runTask(Task& task, std::unique_lock<std::mutex>& lock) {
    switch (task.kind) {
        case TaskKind::WritePiece: {
            lock.unlock();
            {
                const cab::ThreadRoleScope role(cab::ThreadRole::FileWriter);
                task.piece();
                task.piece = nullptr;  // what it holds goes here, not under the lock
            }
            lock.lock();
            return;
        }
        case TaskKind::WriteSmallFiles: {
            const cab::ThreadRoleScope role(cab::ThreadRole::FileWriter);
            writeSmallFiles(task.files, lock);
            return;
        }
        case TaskKind::CloseFiles: {
            lock.unlock();
            const std::size_t files = task.placed.size();
            cab::Failure failure = closeFiles(task.placed);
            task.placed.clear();  // their buffers go here, not under the lock
            lock.lock();
            closesOut_ -= files;
            closed(files, std::move(failure));
            return;
        }
        case TaskKind::DecodeFolder:
            ++decoding_;
            decodeRun(*task.lane, lock);
            --decoding_;
            return;
    }
}

// With the lock held: hands task to a helper that is free.
bool ExtractPipeline::post(Task& task) {
    if (idle_ <= tasks_.size()) return false;
    tasks_.push_back(std::move(task));
    workReady_.notify_one();
    return true;
}

bool ExtractPipeline::tryWritePiece(std::function<void()> task) {
    Task piece{TaskKind::WritePiece, std::move(task), {}, nullptr, {}};
    std::lock_guard lock(mutex_);
    return post(piece);
}

// A helper decodes a folder for a run of files.
void ExtractPipeline::decodeRun(Lane& lane, std::unique_lock<std::mutex>& lock) {
    // A folder is kept for a run of files, while no folder whose next file comes sooner waits:
    // each hand-over costs a wake-up.
    for (int run = 0; run < kLaneRun && !stopping_; ++run) {
        if (stepLane(lane, lock, false) != Step::Advanced || lane.next == lane.order.size()) break;
        if (!runnable_.empty() && runnable_.begin()->first < lane.order[lane.next]->id) break;
    }
    // Its batch is handed over before another thread may take the folder (a folder that was
    // parked handed its batch over first).
    if (lane.state == FolderState::Idle) {
        to(lane, FolderEvent::Begin);
        flushWrites(lane, lock);
        to(lane, FolderEvent::End);
    }
    queue(lane);
}

// Decodes the lane's next file, into whatever can hold it now; called with the lock held, and on
// the lane's own (busy) turn.
ExtractPipeline::Step ExtractPipeline::stepLane(Lane& lane, std::unique_lock<std::mutex>& lock,
                                                bool requeue) {
    if (lane.state == FolderState::Queued) {
        runnable_.erase({lane.order[lane.next]->id, &lane});
        to(lane, FolderEvent::Take);
    }
    while (lane.next < lane.order.size() && lane.order[lane.next]->state != FileState::Waiting) ++lane.next;
    if (lane.next == lane.order.size()) {
        dropDecoders(lane);
        return Step::Finished;
    }
    Record& record = *lane.order[lane.next];
    // A file whose bytes all came before the damage is still read, by a reader started again.
    if (lane.broken && record.end() > lane.brokenAt) {
        to(record, FileEvent::Fail);
        record.failure = std::make_unique<cab::Failure>(lane.broken);
        ++lane.next;
        if (requeue) queue(lane);
        done(record);
        return Step::Advanced;
    }
    const std::uint32_t size = record.job.size;
    Held keep = Held::Nothing;
    if (record.accepted) {
        keep = Held::AtTarget;
    } else if (inOrder_) {
        park(lane, lock, record.id);  // until it is announced
        if (waitingFor_ && waitingFor_->lane == &lane) progress_.notify_all();
        return Step::Parked;
    } else if (record.id >= front_ + aheadFilesAllowed_) {
        // Too far ahead of the announcements: the folder waits until they come nearer, by a run of
        // files rather than by one, so that it is not woken for every announcement.
        park(lane, lock, record.id - aheadFilesAllowed_ + kResumeFiles);
        if (waitingFor_ && waitingFor_->lane == &lane) progress_.notify_all();
        return Step::Parked;
    } else if (unnamedPossible_ && aheadFiles_ < aheadFilesAllowed_ && aheadDisk_ + size <= kAheadDiskBytes) {
        keep = Held::OnDisk;
        ++aheadFiles_;
        aheadDisk_ += size;
        everAhead_ = true;
    } else if (!unnamedPossible_ && size <= kAheadMemoryFile && aheadMemory_ + size <= kAheadMemoryBytes) {
        keep = Held::InMemory;
        aheadMemory_ += size;
        everAhead_ = true;
    } else {
        // No room ahead: tried again once a run of files ahead was taken.
        park(lane, lock, front_ + kResumeFiles);
        if (waitingFor_ && waitingFor_->lane == &lane) progress_.notify_all();
        return Step::Parked;
    }
    record.keep = keep;
    to(record, FileEvent::Take);
    useDecoder(lane, false);
    to(lane, FolderEvent::Begin);
    ++lane.next;
    lock.unlock();
    // A small file ahead is decoded here and written by a helper, so that a folder's one
    // thread goes on decoding meanwhile.
    const bool writeBehind = keep == Held::OnDisk && size <= kSmallFile;
    cab::Failure failure =
        guarded([&] { return runRecord(lane, record, writeBehind ? Held::InMemory : keep); });
    lock.lock();
    const bool folderFailed = lane.stream && lane.stream->failure();
    if (folderFailed) {
        if (!lane.broken) lane.broken = lane.stream->failure();
        lane.brokenAt = std::min(lane.brokenAt, lane.stream->decodedEnd());
    }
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
    to(lane, FolderEvent::End);
    if (folderFailed) dropDecoders(lane);  // what came before the damage is read by a new one
    if (requeue) queue(lane);
    return Step::Advanced;
}

// Hands the small files a folder decoded into memory to a helper, many for one wake-up, or writes
// them here when no helper is free.
void ExtractPipeline::flushWrites(Lane& lane, std::unique_lock<std::mutex>& lock) {
    if (lane.pendingWrites.empty()) return;
    Task task{TaskKind::WriteSmallFiles, {}, {}, nullptr, {}};
    task.files.reserve(lane.pendingWrites.size());
    for (Record* record : lane.pendingWrites) task.files.emplace_back(record, cab::Failure{});
    lane.pendingWrites.clear();
    lane.pendingBytes = 0;
    if (post(task)) return;
    writeSmallFiles(task.files, lock);
}

// Puts a batch of small files in their unnamed files without the lock, and settles them with it.
// Nothing here allocates but inside guarded(), so every file of the batch is settled.
void ExtractPipeline::writeSmallFiles(SmallFiles& files, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    for (std::size_t i = 0; i < files.size() && !stopping_; ++i) {
        Record& record = *files[i].first;
        files[i].second = guarded([&] { return writeAheadFromMemory(record); });
        // Freed here, not under the lock: a free of another thread's block may wait for its arena.
        std::vector<std::uint8_t>().swap(record.data);
    }
    lock.lock();
    for (auto& [record, failure] : files) settle(*record, std::move(failure), false);
}

// The end of a file's turn, with the lock held: what it came to, and who waits for it hears.
void ExtractPipeline::settle(Record& record, cab::Failure failure, bool folderFailed) {
    if (record.keep != Held::InMemory) std::vector<std::uint8_t>().swap(record.data);
    // A file written whole at its target is there under its name: it is done, even if the work
    // stops meanwhile, so that the walk reports it.
    const bool named = !failure && record.keep == Held::AtTarget;
    if (record.skipped || (stopping_ && !named)) {
        release(record);
        to(record, FileEvent::Drop);
    } else if (!failure && inOrder_ && record.keep != Held::AtTarget) {
        // Done ahead after the pipeline went in order: given back, read again at its turn.
        release(record);
        to(record, FileEvent::GiveBack);
    } else if (!failure) {
        if (record.keep != Held::AtTarget) doneAhead.fetch_add(1, std::memory_order_relaxed);
        to(record, FileEvent::Finish);
    } else if (record.keep == Held::AtTarget || folderFailed) {
        release(record);
        to(record, FileEvent::Fail);
        record.failure = std::make_unique<cab::Failure>(std::move(failure));
    } else {
        // Written ahead and lost there (no room, no unnamed file): read again once announced.
        if (failure.sysError == EOPNOTSUPP) unnamedPossible_ = false;
        release(record);
        to(record, FileEvent::GiveBack);
    }
    done(record);
}

// Puts a file decoded into memory ahead into its unnamed file, without the lock.
cab::Failure ExtractPipeline::writeAheadFromMemory(Record& record) {
    if (cab::Failure failure = openAhead(record)) return failure;
    // The whole file at once, past the file's own buffer, which it would allocate and free for it.
    if (record.file->writeAt(record.data, 0) != cab::Error::None)
        return fileFailure(cab::Problem::WriteFailed, record.job, record.fileErrno());
    return finishAhead(record);
}

// Every file written ahead begins here: an unnamed file on the destination's file system.
cab::Failure ExtractPipeline::openAhead(Record& record) {
    cab::OutputFile& file = record.unnamed();
    if (file.openUnnamed(scratch_) != cab::Error::None)
        return fileFailure(cab::Problem::CreateFailed, record.job, file.lastErrno());
    return {};
}

// And ends here, complete but for its name: its time and mode set and, where files are replacing
// older ones, flushed before it takes an old one's place, on the thread that wrote it, so that the
// calling thread only gives it its name.
cab::Failure ExtractPipeline::finishAhead(Record& record) {
    cab::OutputFile& file = *record.file;
    if (file.finishContent(finishOf(record.job)) != cab::Error::None ||
        (syncAhead_.load(std::memory_order_relaxed) && file.syncData() != cab::Error::None))
        return fileFailure(cab::Problem::WriteFailed, record.job, file.lastErrno());
    return {};
}

// Wakes the calling thread when it waits for this file, or for its folder to be free.
void ExtractPipeline::done(const Record& record) {
    if (waitingFor_ && (waitingFor_ == &record || waitingFor_->lane == record.lane)) progress_.notify_all();
}

// Writes one file from the lane's stream, without the lock: at its target, or ahead.
cab::Failure ExtractPipeline::runRecord(Lane& lane, Record& record, Held keep) {
    if (!lane.stream) {
        lane.stream = std::make_unique<cab::FolderStream>(lane.parts, nullptr);
        lane.stream->shareDecodeBudget(&blocksLeft_);
    }
    cab::FolderStream& stream = *lane.stream;
    const ExtractJob& job = record.job;
    const auto read = [&](cab::ByteSink& sink) {
        StoppableSink stoppable(sink, stopping_);
        return stream.read(job.offset, job.size, stoppable);
    };
    PieceWriters* writers = job.size > kWriteBehindFrom ? this : nullptr;
    if (keep == Held::AtTarget) return writeExtractedFile(job, read, &stream, folders_, writers);
    cab::Error e = cab::Error::None;
    if (keep == Held::InMemory) {
        record.data.reserve(job.size);
        BufferSink sink(record.data);
        e = read(sink);
    } else {
        if (cab::Failure failure = openAhead(record)) return failure;
        e = writeInto(*record.file, read, writers);
        if (e == cab::Error::None) return finishAhead(record);
    }
    if (e == cab::Error::None) return {};
    if (stream.failure()) return stream.failure();
    return fileFailure(cab::Problem::WriteFailed, job, record.fileErrno());
}

void ExtractPipeline::release(Record& record) {
    if (record.keep == Held::OnDisk) {
        --aheadFiles_;
        aheadDisk_ -= record.job.size;
        record.file.reset();  // abandons it
    } else if (record.keep == Held::InMemory) {
        aheadMemory_ -= record.job.size;
        std::vector<std::uint8_t>().swap(record.data);
    }
    record.keep = Held::Nothing;
}

cab::Failure ExtractPipeline::extract(Id id, const cab::Target& target) {
    // A file named before whose close failed fails the walk here, before another is written.
    if (closeFailed_.load(std::memory_order_acquire)) {
        std::lock_guard lock(mutex_);
        return closeFailure_;
    }
    cab::Failure failure = extractAsPlanned(id, target);
    Record& record = records_[id];
    if (!failure || !mayRetryInOrder(record, failure)) return failure;
    closeNamed();  // going in order waits for every descriptor held ahead
    std::unique_lock lock(mutex_);
    goInOrder(lock);
    return readBehind(record, lock);
}

// A file that failed to be written may be given a second chance, in order, when the work ahead may
// have caused the failure: a file system that another file held ahead filled, the descriptors they
// hold, a file ahead that could not be linked into its folder. Otherwise the failure is the file's.
bool ExtractPipeline::mayRetryInOrder(const Record& record, const cab::Failure& failure) {
    const bool written =
        failure.problem == cab::Problem::CreateFailed || failure.problem == cab::Problem::WriteFailed;
    std::lock_guard lock(mutex_);
    return written && everAhead_ && !inOrder_ && !stopping_ && !workerFailure_ &&
           record.state != FileState::Running;
}

// Gives back everything held ahead: the files done ahead are dropped (read again at their turn) and
// those being done are waited for, so that their room on disk and their descriptors are free.
void ExtractPipeline::goInOrder(std::unique_lock<std::mutex>& lock) {
    inOrder_ = true;
    giveBackNamed();
    for (Record& r : records_) {
        if (r.state != FileState::Done || (r.keep != Held::OnDisk && r.keep != Held::InMemory)) continue;
        release(r);
        to(r, FileEvent::GiveBack);
    }
    while (!stopping_ && (aheadFiles_ > 0 || aheadMemory_ > 0)) progress_.wait_for(lock, kWaitSlice);
    for (auto& [parts, lane] : lanes_) dropDecoders(*lane);
}

cab::Failure ExtractPipeline::extractAsPlanned(Id id, const cab::Target& target) {
    Record& record = records_[id];
    // Written ahead and finished: the file is the calling thread's, named here without the lock,
    // which the helpers keep to themselves meanwhile (unless a helper was lost: then it fails).
    if (started_ && !stopping_ && record.state.load(std::memory_order_acquire) == FileState::Done &&
        record.keep == Held::OnDisk) {
        cab::Failure failure = name(record, target);
        if (closing_.size() >= closeBatch_) closeNamed();
        if (named_.files >= kGiveBackRun) {
            std::lock_guard lock(mutex_);
            giveBackNamed();
        }
        return failure;
    }
    closeNamed();
    std::unique_lock lock(mutex_);
    giveBackNamed();
    record.accepted = true;
    record.job.target = target;
    if (!started_) start(record);
    // A folder that waits before this file goes on: it goes straight to its target. One that waits
    // beyond it, having decoded it already, goes on only once the announcements come near.
    if (record.state == FileState::Waiting) resume(*record.lane);
    advance(id);
    for (;;) {
        // A file already complete under its name is written, whatever failed elsewhere meanwhile:
        // failing it would leave it on disk unreported.
        if (workerFailure_ && !(record.state == FileState::Done && record.keep == Held::AtTarget))
            return workerFailure_;
        switch (record.state) {
            case FileState::Done:
                return consume(record, lock);
            case FileState::Failed:
                return *record.failure;
            case FileState::Lost:
                return readBehind(record, lock);
            case FileState::Gone:
                return {};
            case FileState::Waiting:
                // A folder nobody decodes is decoded here, up to this file, unless it waits for
                // files that come after this one: then this file is read out of turn.
                if (record.lane->state != FolderState::Busy) {
                    // Parked again meanwhile (its next file was one too far ahead): this thread
                    // takes it over, up to this file.
                    resume(*record.lane);
                    const Step step = stepLane(*record.lane, lock);
                    if (step != Step::Advanced && record.state == FileState::Waiting)
                        return readBehind(record, lock);
                    continue;
                }
                [[fallthrough]];
            case FileState::Running:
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
    if (record.state == FileState::Running) return;  // its thread drops it when done
    release(record);
    to(record, FileEvent::Drop);
    advance(id + 1);
}

// Gives a file written ahead its name, or writes the one kept in memory there.
cab::Failure ExtractPipeline::consume(Record& record, std::unique_lock<std::mutex>& lock) {
    const Held keep = record.keep;
    if (keep == Held::OnDisk) {
        lock.unlock();
        cab::Failure failure = name(record, record.job.target);
        lock.lock();
        giveBackNamed();
        return failure;
    }
    record.keep = Held::Nothing;
    to(record, FileEvent::Name);
    if (keep == Held::AtTarget || keep == Held::Nothing) return {};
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
cab::Failure ExtractPipeline::name(Record& record, const cab::Target& target) {
    record.keep = Held::Nothing;
    to(record, FileEvent::Name);
    const ExtractJob& job = record.job;
    std::shared_ptr<const cab::Fd> folder = folderOf(target);
    cab::Failure failure;
    if (!folder) {
        failure = fileFailure(cab::Problem::CreateFailed, job, errno);
    } else if (record.file->placeLeavingOpen(std::move(folder), target.leaf()) != cab::Error::None) {
        failure = fileFailure(cab::Problem::CreateFailed, job, record.file->lastErrno());
    }
    if (record.file->replacedExisting()) syncAhead_.store(true, std::memory_order_relaxed);
    if (failure) {
        record.file.reset();
        ++named_.closedFiles;
    } else {
        closing_.push_back({std::move(record.file), &record});
    }
    ++named_.files;
    named_.bytes += job.size;
    named_.front = record.id + 1;
    return failure;
}

// The folder of target. A cabinet's files come folder by folder: the folder of the file before is
// taken again, without the cache's lock, as long as the target names it the same way.
std::shared_ptr<const cab::Fd> ExtractPipeline::folderOf(const cab::Target& target) {
    const std::string_view path = std::string_view(target.path()).substr(0, target.leafAt());
    const std::size_t split = target.destination().size();
    if (lastFolder_ && split == lastSplit_ && path == lastFolderPath_) return lastFolder_;
    std::shared_ptr<const cab::Fd> folder = folders_.open(target.destination(), target.folder());
    if (!folder) return nullptr;
    lastFolderPath_.assign(path);
    lastSplit_ = split;
    lastFolder_ = folder;
    return folder;
}

// Without the lock, on the calling thread: the files named since are closed by a helper that is
// free, or here.
void ExtractPipeline::closeNamed() {
    if (closing_.empty()) return;
    Task task{TaskKind::CloseFiles, {}, {}, nullptr, std::move(closing_)};
    closing_.clear();
    closing_.reserve(closeBatch_);  // one allocation a batch, not a few
    {
        std::lock_guard lock(mutex_);
        const std::size_t files = task.placed.size();
        if (post(task)) {
            closesOut_ += files;
            return;
        }
    }
    cab::Failure failure = closeFiles(task.placed);
    const std::size_t files = task.placed.size();
    task.placed.clear();
    std::lock_guard lock(mutex_);
    closed(files, std::move(failure));
}

// Without the lock: closes files named, each of which is its closer's alone now.
cab::Failure ExtractPipeline::closeFiles(PlacedFiles& files) {
    cab::Failure failure;
    for (Placed& placed : files) {
        if (placed.file->closePlaced() != cab::Error::None && !failure)
            failure = fileFailure(cab::Problem::WriteFailed, placed.record->job, placed.file->lastErrno());
    }
    return failure;
}

// With the lock held: their descriptors are free again.
void ExtractPipeline::closed(std::size_t files, cab::Failure failure) {
    aheadFiles_ -= files;
    if (failure && !closeFailure_) {
        closeFailure_ = std::move(failure);
        closeFailed_.store(true, std::memory_order_release);
    }
    if (closesOut_ == 0) progress_.notify_all();  // finish() may wait for it
}

cab::Failure ExtractPipeline::finish() {
    closeNamed();
    std::unique_lock lock(mutex_);
    giveBackNamed();
    while (closesOut_ > 0) progress_.wait_for(lock, kWaitSlice);
    return closeFailure_;
}

// With the lock held: the room ahead of the files named since is free again, and the folders
// waiting for the announcements to move on hear how far they are.
void ExtractPipeline::giveBackNamed() {
    if (named_.files == 0) return;
    aheadFiles_ -= named_.closedFiles;
    aheadDisk_ -= named_.bytes;
    advance(named_.front);
    named_ = {};
}

// Reads a file out of its folder's turn, on the calling thread, straight to its target.
cab::Failure ExtractPipeline::readBehind(Record& record, std::unique_lock<std::mutex>& lock) {
    to(record, FileEvent::ReadAgain);
    Lane& lane = *record.lane;
    useDecoder(lane, true);
    lane.behindBusy = true;
    lock.unlock();
    if (!lane.behind) {
        lane.behind = std::make_unique<cab::FolderStream>(lane.parts, nullptr);
        lane.behind->shareDecodeBudget(&blocksLeft_);
    }
    cab::FolderStream& stream = *lane.behind;
    const ExtractJob& job = record.job;
    cab::Failure failure = writeExtractedFile(
        job, [&](cab::ByteSink& sink) { return stream.read(job.offset, job.size, sink); }, &stream, folders_);
    stream.releaseBuffer();
    lock.lock();
    lane.behindBusy = false;
    if (stream.failure()) dropDecoders(lane);  // a reader that failed is not read on
    to(record, FileEvent::Name);
    return failure;
}

// With the lock held: lane's reader (or its second one, behind) counts among the live decoders,
// the most recently used; when there is no room for it, the readers used longest ago that no thread
// is using go, and their folders decode from their start again at their turn.
void ExtractPipeline::useDecoder(Lane& lane, bool behind) {
    bool& held = behind ? lane.behindHeld : lane.streamHeld;
    if (!held) {
        for (auto it = leastRecentlyUsed_.begin();
             liveDecoders_ >= decodersAllowed_ && it != leastRecentlyUsed_.end();) {
            Lane* other = *it++;  // dropping it may take it out of the list
            if (other != &lane) dropDecoders(*other);
        }
        held = true;
        ++liveDecoders_;
    }
    if (lane.used) leastRecentlyUsed_.erase(lane.usedAt);
    lane.usedAt = leastRecentlyUsed_.insert(leastRecentlyUsed_.end(), &lane);
    lane.used = true;
}

// With the lock held: drops the readers of lane that no thread is using.
void ExtractPipeline::dropDecoders(Lane& lane) {
    if (lane.streamHeld && lane.state != FolderState::Busy) {
        lane.stream.reset();
        lane.streamHeld = false;
        --liveDecoders_;
    }
    if (lane.behindHeld && !lane.behindBusy) {
        lane.behind.reset();
        lane.behindHeld = false;
        --liveDecoders_;
    }
    if (lane.used && !lane.streamHeld && !lane.behindHeld) {
        leastRecentlyUsed_.erase(lane.usedAt);
        lane.used = false;
    }
}

}  // namespace brixamo::cab
