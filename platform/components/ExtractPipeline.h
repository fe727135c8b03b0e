// SPDX-License-Identifier: MIT
#pragma once
// Extraction behind the walk: the files the callback accepted are decoded, folder by folder, on
// worker threads and written by them, while the calling thread goes on announcing the next files.
// Each folder is decoded in order by one thread at a time; different folders run side by side.
// Decoded data waiting for a writer is bounded (kBufferedBytes); a file larger than a writer may
// hold is written by the thread that decodes it, straight from the folder.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/cab/Failure.h"
#include "platform/cab/FileIo.h"
#include "platform/cab/FolderStream.h"
#include "platform/components/WriteBehind.h"

namespace brixamo {

// One file to extract: where its bytes lie in its folder and what to make of them.
struct ExtractJob {
    std::uint32_t offset = 0;  // in the folder's output
    std::uint32_t size = 0;
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    std::uint16_t attribs = 0;
    std::string target;  // the path the callback named
    std::string name;    // the name announced, for the notice that the file is written

    // Kept by the pipeline.
    std::uint64_t seq = 0;           // place in the order of submission
    std::vector<std::uint8_t> data;  // the file's bytes, once decoded, while it waits for a writer
    bool finished = false;
    bool ok = false;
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

// The threads the walk may use: the CPUs this process may run on, or what a test forced.
unsigned extractThreads();
// Forces the number of threads for the walks that follow; 0 goes back to the CPUs.
void setExtractThreads(unsigned threads);

class ExtractPipeline {
  public:
    static constexpr std::size_t kBufferedBytes = 8u << 20;    // decoded, waiting for a writer
    static constexpr std::size_t kWriterFileLimit = 1u << 20;  // larger files: written as decoded
    static constexpr unsigned kMaxWriters = 4;                 // writing at once
    static constexpr std::size_t kWriteBatch = 32;             // files a writer takes at once
    static constexpr std::size_t kWriteBatchBytes = 1u << 20;
    static constexpr std::size_t kSubmitBatch = 32;
    static constexpr std::size_t kMaxIdleStreams = 16;  // folders kept decoding while they wait
    // Announced but not yet written: enough that every thread has a folder to decode when files
    // run to tens of MiB (at 64 MiB, a tree of binaries kept four of fifteen CPUs busy), and what a
    // stopped walk still writes. Decoded bytes in memory are bounded by kBufferedBytes, not this.
    static constexpr std::size_t kAheadFiles = 4096;
    static constexpr std::uint64_t kAheadBytes = 256u << 20;
    static constexpr std::uint32_t kLongFileBytes = 4u << 20;  // written before the next is announced

    explicit ExtractPipeline(unsigned threads);
    ~ExtractPipeline();  // abandons what is not written, leaving nothing of it, and joins
    ExtractPipeline(const ExtractPipeline&) = delete;
    ExtractPipeline& operator=(const ExtractPipeline&) = delete;

    // Queues job for the folder made of parts, which must not change while the pipeline lives.
    // Jobs are handed to the workers in batches; false once a job has failed.
    bool submit(const cab::FolderParts& parts, std::unique_ptr<ExtractJob> job);
    // Takes a job the calling thread wrote itself, so that its notice keeps its place in order.
    void addWritten(std::unique_ptr<ExtractJob> job);
    // No more jobs for this folder: its decoder goes once its queue is done.
    void closeFolder(const cab::FolderParts& parts);

    // Hands each written job to done, in submission order, on the calling thread. False when a job
    // failed or done said so; the pipeline then stops.
    bool reap(const std::function<bool(const ExtractJob&)>& done);
    // Waits, reaping, until there is room to announce the file called name, and no unwritten job
    // is named as one of its folders (the callback makes those folders when it answers) / no
    // unwritten job has target / everything is written. False on the first failure.
    bool waitForRoom(const std::string& name, const std::function<bool(const ExtractJob&)>& done);
    bool waitForTarget(const std::string& target, const std::function<bool(const ExtractJob&)>& done);
    bool finish(const std::function<bool(const ExtractJob&)>& done);
    // Waits until every job queued is written or dropped, telling no one: the walk stops, and the
    // files accepted before it stopped are still written, as they would have been one by one.
    void settle();

    // Why the first failed job failed; empty while none has.
    cab::Failure failure() const;

  private:
    struct Lane;
    bool flush();
    bool waitUntil(const std::function<bool()>& ready, const std::function<bool(const ExtractJob&)>& done);
    void fail(const ExtractJob& job, cab::Failure failure);
    bool dropped(const ExtractJob& job) const;
    void work();
    bool decodeNext(std::unique_lock<std::mutex>& lock);
    bool writeNext(std::unique_lock<std::mutex>& lock);
    void decode(Lane& lane, ExtractJob& job, std::unique_lock<std::mutex>& lock);
    void complete(ExtractJob& job, bool ok);

    cab::FolderCache folders_;   // where the writers put the files
    WriteBehindThreads behind_;  // write long files behind their decoding
    mutable std::mutex mutex_;
    std::condition_variable workReady_;  // workers: a folder or a write waits, or the end
    std::condition_variable progress_;   // the calling thread: a job finished
    std::condition_variable room_;       // decoders: buffered bytes were written

    std::unordered_map<const cab::FolderParts*, std::unique_ptr<Lane>> lanes_;
    std::deque<Lane*> readyLanes_;                   // have jobs, no thread on them
    std::deque<ExtractJob*> decoded_;                // waiting for a writer
    std::deque<std::unique_ptr<ExtractJob>> order_;  // every job not yet reaped, in order
    std::size_t unfinished_ = 0;
    unsigned writing_ = 0;         // threads writing a batch
    std::size_t liveStreams_ = 0;  // lanes holding a decoder
    unsigned idle_ = 0;            // threads waiting for work
    unsigned roomWaiters_ = 0;     // decoders waiting for the buffer
    bool callerWaiting_ = false;
    std::size_t buffered_ = 0;
    std::uint64_t nextSeq_ = 0;
    cab::Failure failure_;
    std::uint64_t failedSeq_ = 0;        // the job that failed first: those after it are dropped
    std::atomic<bool> stopping_{false};  // abandon everything; read without the lock by large files
    bool shutdown_ = false;
    unsigned threadCount_;
    std::vector<std::thread> threads_;  // started with the first job

    // The calling thread's alone: jobs not yet handed over, and what is not yet reaped.
    std::vector<std::pair<const cab::FolderParts*, std::unique_ptr<ExtractJob>>> batch_;  // null: close
    std::size_t batchBytes_ = 0;
    std::size_t unreaped_ = 0;
    std::uint64_t unreapedBytes_ = 0;
    std::unordered_map<std::string, std::size_t> unreapedTargets_;
    std::unordered_map<std::string, std::size_t> unreapedNames_;
};

}  // namespace brixamo
