// SPDX-License-Identifier: MIT
#pragma once
// Writing a long file behind its decoding: the thread that decodes a folder fills one piece of the
// file while a writer thread puts the previous piece on disk, so that a cabinet of one folder is
// not decoded and written by the same thread in turn. A file's pieces are written in order, one at
// a time; when no writer is free, the decoding thread writes the piece itself, as it would without
// them, so the writers never hold decoding up.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/cab/common/OutputFile.h"
#include "platform/cab/common/Threads.h"
#include "platform/cab/read/FolderStream.h"

namespace brixamo::cab {

// A few threads that write pieces of files, started with the first piece and joined at the end.
class WriteBehindThreads {
  public:
    static constexpr unsigned kThreads = 2;  // each writes far faster than one folder decodes

    explicit WriteBehindThreads(unsigned threads = kThreads) : count_(threads) {}
    ~WriteBehindThreads();
    WriteBehindThreads(const WriteBehindThreads&) = delete;
    WriteBehindThreads& operator=(const WriteBehindThreads&) = delete;

    // Hands task to a writer that is free; false when none is, and the caller runs it itself.
    bool tryPost(std::function<void()> task);

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    cab::ThreadGroup threads_;
    unsigned count_;
    unsigned running_ = 0;  // writers on a task
    bool shutdown_ = false;
};

// The bytes of one file, passed to out a piece at a time through the writers. finish() must be
// called (or the sink destroyed) before out is used again.
class WriteBehindSink final : public cab::ByteSink {
  public:
    static constexpr std::size_t kPiece = 512u << 10;  // two of them a file: one filled, one written

    WriteBehindSink(cab::OutputFile& out, WriteBehindThreads& writers) : out_(out), writers_(writers) {}
    ~WriteBehindSink() override;
    WriteBehindSink(const WriteBehindSink&) = delete;
    WriteBehindSink& operator=(const WriteBehindSink&) = delete;

    cab::Error write(std::span<const std::uint8_t> bytes) override;
    // Waits for the piece being written and writes what is left; the first failure of any piece.
    cab::Error finish();

  private:
    cab::Error handOver();  // the filled piece goes to a writer, or is written here
    cab::Error waitForWriter();

    cab::OutputFile& out_;
    WriteBehindThreads& writers_;
    std::vector<std::uint8_t> filling_;
    std::vector<std::uint8_t> writing_;  // owned by a writer while busy_
    std::mutex mutex_;
    std::condition_variable done_;
    bool busy_ = false;
    cab::Error error_ = cab::Error::None;
};

}  // namespace brixamo::cab
