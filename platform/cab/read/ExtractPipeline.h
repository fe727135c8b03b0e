// SPDX-License-Identifier: MIT
#pragma once
// Extraction that runs ahead of the announcements while its results show in order. The walk
// registers the files of a cabinet before it announces them; from the first file the listener
// accepts, each folder is decoded once, in the order of its bytes, into the files that want them,
// on helper threads where the work can use them. A file not yet announced is written ahead into an
// unnamed file (O_TMPFILE) on the destination's file system, or kept in memory where the file
// system cannot make one. When the listener accepts a file it is given its name (a link) and
// nothing more: a helper closes it later, with a batch of others; one still being decoded is
// written under its name as it goes. A skip, an abort or
// a cancel drops what was done ahead, and nothing of it is ever seen on disk. So a file is
// announced only once every file before it is complete under its name, whatever the number of
// threads, and a Cancel leaves the files announced before it plus the one that was showing.
//
// Everything held ahead has one bound, Bounds below, fixed when the work starts:
//  - files decoded ahead and not yet named or, named, not yet closed: at most kAheadFiles, and
//    half of the descriptors the process may open less those of the live decoders;
//    kAheadDiskBytes in unnamed files, or kAheadMemoryBytes in memory where the file system makes
//    none;
//  - live decoders (a folder's reader: its decoder and window, its input's descriptor and buffer,
//    a spill's descriptor): the threads plus kSpareDecoders, whatever the number of folders. When
//    another folder needs one, the least recently used reader not in use is dropped, and its folder
//    decodes from its start again when its turn comes back;
//  - the work: all readers together decode at most kDecodeFactor times the blocks of the folders;
//    past that a folder fails with Problem::TooScattered, never by running out of memory.
// A folder that reaches a file it cannot hold ahead waits for the announcements to catch up. When
// the file announced lies behind such a wait (records far out of the order of their bytes), the
// calling thread reads it from a second reader of its folder, which keeps the folder's output in a
// temporary once it has to go back.
// Work ahead never fails a run that one thread would finish: when writing ahead meets a full disk,
// a descriptor limit, or a folder it cannot link into (another file system), the pipeline gives back
// everything it holds ahead and goes on in order, each file written straight at its target.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/cab/common/Failure.h"
#include "platform/cab/common/OutputFile.h"
#include "platform/cab/common/Threads.h"
#include "platform/cab/read/ExtractListener.h"
#include "platform/cab/read/FolderStream.h"
#include "platform/cab/read/WriteBehind.h"

namespace brixamo::cab {

// One file to extract: where its bytes lie in its folder and what to make of them.
struct ExtractJob {
    std::uint32_t offset = 0;  // in the folder's output
    std::uint32_t size = 0;
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    std::uint16_t attribs = 0;
    cab::Target target;  // where the listener put it
    std::string name;    // the name announced, for the notice that the file is written
};

// Writes job's file at its target from the bytes produce hands to the sink it is given: complete
// and with its time and mode, or not at all. On failure, why: the file could not be made or
// written, or the source (when given) could not give its bytes.
// Folders are entered through folders, once for all the files written into them; with writers,
// the file is written a piece behind what produce hands over.
cab::Failure writeExtractedFile(const ExtractJob& job,
                                const std::function<cab::Error(cab::ByteSink&)>& produce,
                                const cab::FolderStream* source, cab::FolderCache& folders,
                                PieceWriters* writers = nullptr);

class ExtractPipeline final : private PieceWriters {
  public:
    // Unnamed files open ahead at once: enough for every CPU to decode a folder of its own while
    // folders hold a few hundred files each, as far as a share of the descriptors allows.
    static constexpr std::size_t kAheadFiles = 1024;
    static constexpr std::size_t kAheadShareOfDescriptors = 2;
    static constexpr std::size_t kAheadFilesAlways = 256;        // when the limit cannot be read
    static constexpr std::uint64_t kAheadDiskBytes = 1u << 30;   // the bytes they hold
    static constexpr std::size_t kAheadMemoryBytes = 32u << 20;  // ahead in memory, without O_TMPFILE
    static constexpr std::uint32_t kAheadMemoryFile = 4u << 20;  // the largest file kept so
    // A cabinet whose files hold less than this is extracted on the calling thread alone: starting
    // threads would cost more than they save.
    static constexpr std::uint64_t kThreadsFromBytes = 512u << 10;
    static constexpr unsigned kMaxThreads = 16;
    // The helper threads, all started at once when the work starts: as many as may decode at once
    // (every CPU but the calling thread's, which names the files, and no more than there are
    // folders), and one more for every kWriteHelpersPerCpus CPUs, from kWriteHelpersMin to
    // kWriteHelpersMax, so that the pieces of long files and the small files' batches are written
    // while every decoder is busy: writing waits on the file system more than it uses a CPU. Any
    // helper writes when there is writing to do; at most the first number decode at once.
    static constexpr unsigned kWriteHelpersPerCpus = 4;  // one more writer for every so many CPUs
    static constexpr unsigned kWriteHelpersMin = 2;
    static constexpr unsigned kWriteHelpersMax = 4;
    static constexpr std::uint32_t kWriteBehindFrom = 1u << 20;  // larger files: written behind decoding
    static constexpr int kLaneRun = 64;  // files a helper decodes from one folder before it looks again
    static constexpr std::uint32_t kSmallFile = 256u << 10;  // smaller files ahead: written by a helper
    static constexpr std::size_t kWriteBatch = 32;           // small files handed to a helper at once
    // A folder that waits for the announcements goes on once they have moved this many files on:
    // waking it for each one would cost a wake-up and a lock hand-over a file.
    static constexpr std::size_t kResumeFiles = 64;
    static_assert(kResumeFiles < kAheadFiles);
    static constexpr std::uint64_t kWriteBatchBytes = 512u << 10;
    // Files the calling thread names without the lock before it gives their room ahead back (and
    // tells the folders waiting for the announcements): the bounds ahead are held a few files longer.
    static constexpr std::size_t kGiveBackRun = 16;
    static_assert(kGiveBackRun < kResumeFiles);
    // Files named and still open handed to a helper to close at once: one wake-up for many. Fewer
    // under a low descriptor limit (a quarter of the files ahead), as they hold their descriptors.
    static constexpr std::size_t kCloseBatch = 64;

    static constexpr std::size_t kSpareDecoders =
        2;  // the calling thread's second reader, and one to hand over
    static constexpr std::int64_t kDecodeFactor = 8;
    static constexpr std::size_t kDescriptorsPerDecoder = 2;  // the cabinet, read; the folder's spill
    static constexpr std::size_t kOtherDescriptors = 40;      // the target folders kept open, the walk's own

    // What a run on threads CPUs may hold ahead at most, with the process's descriptor limit as it
    // is now.
    struct Bounds {
        std::size_t files = 0;
        std::uint64_t diskBytes = 0;
        std::size_t memoryBytes = 0;
        std::size_t decoders = 0;
        std::size_t descriptors() const {
            return files + kDescriptorsPerDecoder * decoders + kOtherDescriptors;
        }
    };
    static Bounds bounds(unsigned threads);

    // Files complete ahead of their announcement, by every pipeline of the process so far: for
    // tests, which must see that work was done ahead.
    static std::uint64_t filesDoneAhead();

    using Id = std::size_t;

    // threads: the CPUs it may use (cab::cpuCount()), the calling thread's among them; at most
    // kMaxThreads are used.
    ExtractPipeline(unsigned threads, cab::FolderCache& folders);
    ~ExtractPipeline();  // stops the helpers at their next block; what was done ahead goes
    ExtractPipeline(const ExtractPipeline&) = delete;
    ExtractPipeline& operator=(const ExtractPipeline&) = delete;
    ExtractPipeline(ExtractPipeline&&) = delete;
    ExtractPipeline& operator=(ExtractPipeline&&) = delete;

    // A file the walk will announce, in the order of announcement: its bytes lie in the folder made
    // of parts, which must stay as they are while the pipeline lives. job.target is left empty.
    Id add(const cab::FolderParts& parts, ExtractJob job);
    // The listener accepted file id, to be written at target: returns once the file is complete
    // there, with an empty failure, or has failed. On the calling thread, in announcement order.
    cab::Failure extract(Id id, const cab::Target& target);
    // The listener passed over file id: what was done ahead of it goes.
    void skip(Id id);
    // After the last file: returns once every file named is closed, with the first failure a
    // close reported (a late write-back error), or an empty one.
    cab::Failure finish();

  private:
    struct Lane;
    struct Record;
    enum class Step { Advanced, Parked, Finished };

    // A file's state, changed only by to(), which checks each change against this table:
    //
    //   state     event      next     when
    //   Waiting   Take       Running  a thread begins to decode it, to hold ahead or at its target
    //   Waiting   Fail       Failed   its bytes lie past where its folder's data failed
    //   Running   Finish     Done     complete where Held says
    //   Running   Fail       Failed   written at its target, or its folder failed: final
    //   Running   GiveBack   Lost     no room ahead for it, or the pipeline went in order meanwhile
    //   Done      GiveBack   Lost     the pipeline went in order: what it held is given back
    //   Done      Name       Gone     linked at its target, or the one kept in memory written there;
    //                                 a file linked still holds its descriptor until a helper closes
    //                                 it with a batch (closing_), and counts among the files ahead
    //   Running   Name       Gone     the calling thread wrote it at its target, out of turn
    //   any but Running, Done
    //             ReadAgain  Running  announced after it was lost, or retried in order: the calling
    //                                 thread reads it from its folder's second reader
    //   any       Drop       Gone     skipped, or the work stopped: nothing of it is kept
    //
    // A folder's state (a Lane: its files in the order of their bytes and its readers), changed
    // only by to():
    //
    //   state    event    next     when
    //   Idle     Queue    Queued   its next file may be decoded: it waits in runnable_ for a thread
    //   Queued   Take     Idle     a thread takes it from runnable_, to step it with the lock held
    //   Idle     Park     Parked   its next file cannot be held ahead: it waits in parked_ until
    //                              the announcements come near
    //   Parked   Resume   Idle     they did, or the calling thread wants a file of it now
    //   Idle     Begin    Busy     a thread decodes its next file, or hands its batch of small
    //                              files over, without the lock: no other thread may touch it
    //   Busy     End      Idle     done; it is queued again if it has files left
    //
    // The helper threads take their work from one queue, in this order: a task handed over
    // (tasks_: a piece of a long file to write, a batch of small files to put in their unnamed
    // files, a batch of files named to close), then a folder to decode (runnable_), while fewer than
    // decodeHelpers_ decode; a helper that has just decoded takes a folder first. Else they wait on
    // workReady_. A task is handed over only to a helper that is free (idle_ counts more waiting helpers than
    // there are tasks), else its poster runs it itself, so that nothing waits behind a decoding. They end
    // when the work stops and tasks_ is empty.
    //
    // Who owns what: a Record's fields are the pipeline's, changed with mutex_ held, except that
    // the thread that took it (Running) owns job, file and data until it settles (with a batch of
    // small files, the helper writing the batch owns them), and the calling thread owns a Done file
    // held OnDisk (it names it without the lock). A Lane's fields are changed with mutex_ held; its
    // stream belongs to whichever thread holds it busy, its second reader (behind) to the calling
    // thread while behindBusy. The queue's fields (tasks_, idle_, decoding_, decodeHelpers_) are
    // changed with mutex_ held; a task, once taken, is its helper's. named_, closing_ and the last
    // folder named are the calling thread's; closesOut_ and closeFailure_ are changed with mutex_
    // held (closeFailed_ says without it that closeFailure_ is set). folders_ is the walk's, shared
    // by every thread that opens a target (it keeps its own lock), and holds the folders the
    // listener made for the files.
    enum class FileState : std::uint8_t { Waiting, Running, Done, Failed, Lost, Gone };
    enum class FileEvent : std::uint8_t { Take, Finish, Fail, GiveBack, Name, ReadAgain, Drop };
    // Where the bytes of a file being or done ahead are.
    enum class Held : std::uint8_t { Nothing, AtTarget, OnDisk, InMemory };
    static std::optional<FileState> next(FileState state, FileEvent event);  // nullopt: not in the table
    static void to(Record& record, FileEvent event);
    enum class FolderState : std::uint8_t { Idle, Queued, Parked, Busy };
    enum class FolderEvent : std::uint8_t { Queue, Take, Park, Resume, Begin, End };
    static std::optional<FolderState> next(FolderState state, FolderEvent event);
    static void to(Lane& lane, FolderEvent event);

    void start(const Record& first);
    Step stepLane(Lane& lane, std::unique_lock<std::mutex>& lock, bool requeue = true);
    void done(const Record& record);
    void settle(Record& record, cab::Failure failure, bool folderFailed);
    cab::Failure writeAheadFromMemory(Record& record);
    cab::Failure openAhead(Record& record);
    cab::Failure finishAhead(Record& record);
    void flushWrites(Lane& lane, std::unique_lock<std::mutex>& lock);
    cab::Failure runRecord(Lane& lane, Record& record, Held keep);
    cab::Failure consume(Record& record, std::unique_lock<std::mutex>& lock);
    cab::Failure name(Record& record, const cab::Target& target);
    std::shared_ptr<const cab::Fd> folderOf(const cab::Target& target);
    void giveBackNamed();
    cab::Failure readBehind(Record& record, std::unique_lock<std::mutex>& lock);
    void release(Record& record);
    void queue(Lane& lane);
    void park(Lane& lane, std::unique_lock<std::mutex>& lock, Id until);
    void resume(Lane& lane);
    void unpark(Id limit);
    void advance(Id announced);
    // What a helper does next, from the one queue.
    enum class TaskKind : std::uint8_t { WritePiece, WriteSmallFiles, CloseFiles, DecodeFolder };
    // Small files decoded into memory, to be put in their unnamed files, each with its outcome
    // beside it, made whole before they are written, so that nothing can leave one unsettled.
    using SmallFiles = std::vector<std::pair<Record*, cab::Failure>>;
    // Files linked at their targets, still open: closing one costs the file system about as much
    // as a tenth of its link, which the calling thread would otherwise pay between announcements.
    struct Placed {
        std::unique_ptr<cab::OutputFile> file;
        const Record* record = nullptr;  // for the name a failed close reports
    };
    using PlacedFiles = std::vector<Placed>;
    struct Task {
        TaskKind kind = TaskKind::DecodeFolder;
        std::function<void()> piece;  // WritePiece: runs without the lock
        SmallFiles files;             // WriteSmallFiles
        Lane* lane = nullptr;         // DecodeFolder: taken from runnable_
        PlacedFiles placed;           // CloseFiles
    };
    void startHelpers();
    unsigned writeHelpers() const;
    bool post(Task& task);  // with the lock held; task is taken only when it returns true
    void writeSmallFiles(SmallFiles& files, std::unique_lock<std::mutex>& lock);
    void closeNamed();
    cab::Failure closeFiles(PlacedFiles& files);
    void closed(std::size_t files, cab::Failure failure);
    bool tryWritePiece(std::function<void()> task) override;
    std::optional<Task> takeTask(bool decodeFirst);
    void runTask(Task& task, std::unique_lock<std::mutex>& lock);
    void decodeRun(Lane& lane, std::unique_lock<std::mutex>& lock);
    void help();
    void helpLoop();
    void lostHelper(cab::Failure why);
    void useDecoder(Lane& lane, bool behind);
    void dropDecoders(Lane& lane);
    cab::Failure extractAsPlanned(Id id, const cab::Target& target);
    bool mayRetryInOrder(const Record& record, const cab::Failure& failure);
    void goInOrder(std::unique_lock<std::mutex>& lock);

    cab::FolderCache& folders_;
    std::mutex mutex_;
    std::condition_variable workReady_;  // helpers: a task, a folder may go on, or the end
    std::condition_variable progress_;   // the calling thread: a file was done

    std::deque<Record> records_;  // by Id; stable addresses
    std::unordered_map<const cab::FolderParts*, std::unique_ptr<Lane>> lanes_;
    std::set<std::pair<Id, Lane*>> runnable_;  // free folders, the one whose next file comes first first
    std::multimap<Id, Lane*> parked_;          // folders waiting until front_ reaches an Id
    Id front_ = 0;                             // the file announced last: work ahead stays near it
    const Record* waitingFor_ = nullptr;       // what the calling thread waits for, if it does
    std::deque<Task> tasks_;                   // handed over, for the helpers to take first
    unsigned idle_ = 0;                        // helpers waiting for work
    unsigned decoding_ = 0;                    // helpers decoding a folder
    unsigned decodeHelpers_ = 0;               // how many may decode at once
    std::uint64_t totalBytes_ = 0;
    bool started_ = false;
    std::shared_ptr<const cab::Fd> scratch_;  // where unnamed files are made: the destination
    bool unnamedPossible_ = true;
    std::size_t aheadFiles_ = 0;
    std::size_t aheadFilesAllowed_ = kAheadFilesAlways;  // kAheadFiles, or the share of descriptors
    std::size_t decodersAllowed_ = 1;
    std::size_t liveDecoders_ = 0;
    std::list<Lane*> leastRecentlyUsed_;  // lanes holding a reader, the one used longest ago first
    std::uint64_t totalBlocks_ = 0;
    std::atomic<std::int64_t> blocksLeft_{0};  // shared by every reader: see kDecodeFactor
    // A write ahead met a full disk, a descriptor limit or another file system: nothing more is
    // done ahead, and every file goes straight to its target in order.
    bool inOrder_ = false;
    bool everAhead_ = false;  // some file was held ahead: a failure may be the work ahead's doing
    std::uint64_t aheadDisk_ = 0;
    std::size_t aheadMemory_ = 0;
    // The calling thread's own: the files it named since it last held the lock, and the folder the
    // last one went into.
    struct Named {
        std::size_t files = 0;
        std::size_t closedFiles = 0;  // of them, those whose descriptor went (a link that failed)
        std::uint64_t bytes = 0;
        Id front = 0;  // the file after the last one named
    };
    Named named_;
    PlacedFiles closing_;  // named since, still open: closed by a helper, in a batch
    std::size_t closeBatch_ = kCloseBatch;
    std::size_t closesOut_ = 0;  // handed to a helper to close, not closed yet
    cab::Failure closeFailure_;  // the first close that failed, reported at the next file
    std::atomic<bool> closeFailed_{false};
    std::string lastFolderPath_;  // the last target's path up to its leaf
    std::size_t lastSplit_ = 0;   // where the destination ended in it
    std::shared_ptr<const cab::Fd> lastFolder_;
    std::atomic<bool> stopping_{false};
    // A helper that could not go on (an allocation failed in its scheduling, outside any one file):
    // the work ahead stops, and the files still to come fail with this.
    cab::Failure workerFailure_;
    std::atomic<bool> syncAhead_{false};  // the files replace older ones: flushed as they are written
    unsigned threadCount_;
    // Last, so that the helpers are joined before anything they use goes.
    cab::ThreadGroup helpers_;
};

}  // namespace brixamo::cab
