// SPDX-License-Identifier: MIT
#include "platform/cab/read/WriteBehind.h"

#include <algorithm>
#include <new>

namespace brixamo::cab {

// Decoded bytes gather in a sink's filling_ buffer, and each full piece is swapped into writing_
// and posted to a shared pool of writer threads, or written on the calling thread when the pool
// refuses it. A sink has at most one piece outstanding, which keeps its file in order. A writer's
// failure stays in error_ and surfaces at a later handOver() or finish().
WriteBehindThreads::~WriteBehindThreads() {
    {
        std::lock_guard lock(mutex_);
        shutdown_ = true;
    }
    ready_.notify_all();
    threads_.join();
}

bool WriteBehindThreads::tryPost(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (shutdown_) return false;
    if (threads_.empty()) {
        // Fewer writers, or none, when the system has no more: the decoding threads write for themselves.
        for (unsigned i = 0; i < count_ && threads_.spawn(cab::ThreadRole::FileWriter, [this] { work(); });
             ++i) {
        }
    }
    // Idle writers must outnumber queued tasks: with 2 threads, one running and one task queued, 2
    // <= 1 + 1 refuses.
    if (threads_.size() <= running_ + tasks_.size()) return false;
    tasks_.push_back(std::move(task));
    ready_.notify_one();
    return true;
}

void WriteBehindThreads::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ready_.wait(lock, [this] { return shutdown_ || !tasks_.empty(); });
        // Shutdown alone does not end a writer: tasks already queued are run first.
        if (tasks_.empty()) return;
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        ++running_;
        lock.unlock();
        task();
        lock.lock();
        --running_;
    }
}

WriteBehindSink::~WriteBehindSink() {
    // The posted task uses this sink's members, so they must outlive it; bytes still in filling_
    // are not written here.
    waitForWriter();
}

cab::Error WriteBehindSink::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        if (filling_.capacity() < kPiece) filling_.reserve(kPiece);
        const std::size_t n = std::min(kPiece - filling_.size(), bytes.size());
        filling_.insert(filling_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        bytes = bytes.subspan(n);
        if (filling_.size() == kPiece) CAB_TRY(handOver());
    }
    return cab::Error::None;
}

cab::Error WriteBehindSink::handOver() {
    // The writer reads writing_ without the lock, so the swap must wait for it.
    CAB_TRY(waitForWriter());
    writing_.swap(filling_);
    filling_.clear();
    {
        std::lock_guard lock(mutex_);
        // Set before posting: a quick writer could otherwise clear busy_ first, and the next wait
        // would never end.
        busy_ = true;
    }
    bool posted = false;
    try {
        posted = writers_.tryPost([this] {
            cab::Error e = cab::Error::Io;
            try {
                e = out_.write(writing_);
            } catch (const std::bad_alloc&) {  // nothing may escape a writer thread
                e = cab::Error::OutOfMemory;
            } catch (...) {
            }
            std::lock_guard lock(mutex_);
            if (e != cab::Error::None && error_ == cab::Error::None) error_ = e;
            busy_ = false;
            // Notified under the lock, so a waiting destructor cannot destroy done_ during the
            // call.
            done_.notify_all();
        });
    } catch (...) {
        std::lock_guard lock(mutex_);
        busy_ = false;  // no writer has the piece: nobody would say it is done
        throw;
    }
    if (posted) return cab::Error::None;
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
    if (const cab::Error e = out_.write(writing_); e != cab::Error::None) return error_ = e;
    return cab::Error::None;
}

cab::Error WriteBehindSink::waitForWriter() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return !busy_; });
    return error_;
}

cab::Error WriteBehindSink::finish() {
    CAB_TRY(waitForWriter());
    if (filling_.empty()) return cab::Error::None;
    const cab::Error e = out_.write(filling_);
    filling_.clear();
    if (e != cab::Error::None) error_ = e;
    return e;
}

}  // namespace brixamo::cab
