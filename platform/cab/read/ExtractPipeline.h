// SPDX-License-Identifier: MIT
#pragma once
// Extraction that runs ahead of the announcements while its results show in order. The walk
// registers the files of a cabinet before it announces them; from the first file the listener
// accepts, each folder is decoded once, in the order of its bytes, into the files that want them,
// on worker threads where the work can use them. A file not yet announced is written ahead into an
// unnamed file (O_TMPFILE) on the destination's file system, or kept in memory where the file
// system cannot make one. When the listener accepts a file it is given its name (a link) and
// nothing more; one still being decoded is written under its name as it goes. A skip, an abort or
// a cancel drops what was done ahead, and nothing of it is ever seen on disk. So a file is
// announced only once every file before it is complete under its name, whatever the number of
// threads, and a Cancel leaves the files announced before it plus the one that was showing.
//
// Work ahead is bounded: only the next kAheadFiles files to be announced are decoded ahead (fewer
// where descriptors are scarce), into as many unnamed files holding at most kAheadDiskBytes, or
// kAheadMemoryBytes in memory. A folder that reaches a file it cannot hold ahead waits for the announcements
// to catch up. When the file announced lies behind such a wait (records far out of the order of their bytes),
// the calling thread reads it from a second stream of its folder, which keeps the folder's output in a
// temporary once it has to go back: a folder is decoded at most three times however its records are laid out,
// so the work stays proportional to the cabinet and its output.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/cab/common/Failure.h"
#include "platform/cab/common/OutputFile.h"
#include "platform/cab/common/Paths.h"
#include "platform/cab/common/Threads.h"
#include "platform/cab/read/FolderStream.h"
#include "platform/cab/read/WriteBehind.h"

namespace brixamo {

// One file to extract: where its bytes lie in its folder and what to make of them.
struct ExtractJob {
    std::uint32_t offset = 0;  // in the folder's output
    std::uint32_t size = 0;
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    std::uint16_t attribs = 0;
    std::string target;  // the path the listener named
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
                                WriteBehindThreads* writers = nullptr);

class ExtractPipeline {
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
    static constexpr std::uint32_t kWriteBehindFrom = 1u << 20;  // larger files: written behind decoding
    static constexpr int kLaneRun = 64;  // files a worker decodes from one folder before it looks again
    static constexpr std::uint32_t kSmallFile = 256u << 10;  // smaller files ahead: written by smallWriters_
    static constexpr unsigned kSmallWriters = 4;
    static constexpr std::size_t kWriteBatch = 32;  // small files handed to a writer at once
    // A folder that waits for the announcements goes on once they have moved this many files on:
    // waking it for each one would cost a wake-up and a lock hand-over a file.
    static constexpr std::size_t kResumeFiles = 64;
    static_assert(kResumeFiles < kAheadFiles);
    static constexpr std::uint64_t kWriteBatchBytes = 512u << 10;
    // Files the calling thread names without the lock before it gives their room ahead back (and
    // tells the folders waiting for the announcements): the bounds ahead are held a few files longer.
    static constexpr std::size_t kGiveBackRun = 16;
    static_assert(kGiveBackRun < kResumeFiles);

    using Id = std::size_t;

    // threads: the CPUs it may use (cab::cpuCount()), the calling thread's among them; at most
    // kMaxThreads are used.
    ExtractPipeline(unsigned threads, cab::FolderCache& folders);
    ~ExtractPipeline();  // stops the workers at their next block; what was done ahead goes
    ExtractPipeline(const ExtractPipeline&) = delete;
    ExtractPipeline& operator=(const ExtractPipeline&) = delete;

    // A file the walk will announce, in the order of announcement: its bytes lie in the folder made
    // of parts, which must stay as they are while the pipeline lives. job.target is left empty.
    Id add(const cab::FolderParts& parts, ExtractJob job);
    // The listener accepted file id, to be written at target: returns once the file is complete
    // there, with an empty failure, or has failed. On the calling thread, in announcement order.
    cab::Failure extract(Id id, const std::string& target);
    // The listener passed over file id: what was done ahead of it goes.
    void skip(Id id);

  private:
    struct Lane;
    struct Record;
    enum class Step { Advanced, Parked, Finished };

    void start(const Record& first);
    Step stepLane(Lane& lane, std::unique_lock<std::mutex>& lock, bool requeue = true);
    void done(const Record& record);
    void settle(Record& record, cab::Failure failure, bool folderFailed);
    cab::Failure writeAheadFromMemory(Record& record);
    void flushWrites(Lane& lane, std::unique_lock<std::mutex>& lock);
    cab::Failure runRecord(Lane& lane, Record& record, int keep);
    cab::Failure consume(Record& record, std::unique_lock<std::mutex>& lock);
    cab::Failure name(Record& record, const std::string& target);
    std::shared_ptr<const cab::Fd> folderOf(const std::string& target, const std::string& name,
                                            const char*& leaf);
    void giveBackNamed();
    cab::Failure readBehind(Record& record, std::unique_lock<std::mutex>& lock);
    void release(Record& record);
    void queue(Lane& lane);
    void park(Lane& lane, Id until);
    void unpark(Id limit);
    void advance(Id announced);
    void work();
    void workLoop();
    void lostWorker(cab::Failure why);

    cab::FolderCache& folders_;
    WriteBehindThreads behind_;
    std::mutex mutex_;
    std::condition_variable workReady_;  // workers: a folder may go on, or the end
    std::condition_variable progress_;   // the calling thread: a file was done

    std::deque<Record> records_;  // by Id; stable addresses
    std::unordered_map<const cab::FolderParts*, std::unique_ptr<Lane>> lanes_;
    std::set<std::pair<Id, Lane*>> runnable_;  // free folders, the one whose next file comes first first
    std::multimap<Id, Lane*> parked_;          // folders waiting until front_ reaches an Id
    Id front_ = 0;                             // the file announced last: work ahead stays near it
    const Record* waitingFor_ = nullptr;       // what the calling thread waits for, if it does
    unsigned idle_ = 0;                        // workers waiting for a folder
    std::uint64_t totalBytes_ = 0;
    bool started_ = false;
    std::shared_ptr<const cab::Fd> scratch_;  // where unnamed files are made: the destination
    bool unnamedPossible_ = true;
    std::size_t aheadFiles_ = 0;
    std::size_t aheadFilesAllowed_ = kAheadFilesAlways;  // kAheadFiles, or the share of descriptors
    std::uint64_t aheadDisk_ = 0;
    std::size_t aheadMemory_ = 0;
    // The calling thread's own: the files it named since it last held the lock, and the folder the
    // last one went into.
    struct Named {
        std::size_t files = 0;
        std::uint64_t bytes = 0;
        Id front = 0;  // the file after the last one named
    };
    Named named_;
    std::string lastFolderPath_;  // the target's folder as the listener named it
    std::size_t lastSplit_ = 0;   // where the destination ended in it
    std::shared_ptr<const cab::Fd> lastFolder_;
    std::string otherLeaf_;  // the leaf of a target not below the destination
    std::atomic<bool> stopping_{false};
    // A worker that could not go on (an allocation failed in its scheduling, outside any one file):
    // the work ahead stops, and the files still to come fail with this.
    cab::Failure workerFailure_;
    std::atomic<bool> syncAhead_{false};  // the files replace older ones: flushed as they are written
    unsigned threadCount_;
    cab::ThreadGroup workers_;
    // Last, so that their threads are gone before the files they write: each holds at most one
    // small file in memory.
    WriteBehindThreads smallWriters_{kSmallWriters};
};

}  // namespace brixamo
