// SPDX-License-Identifier: MIT
// How far addFile() lets the compressors fall behind: no more than a bounded share of input a
// compressor is outstanding when it returns, and the calling thread's idle handler runs while it
// waits.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/cab/CountingCompressor.h"
#include "platform/cab/WriterFixtures.h"
#include "platform/cab/common/Idle.h"
#include "support/Support.h"

namespace brixamo::cab {
namespace {

using namespace brixamo::test;
using test::bytesOf;
using test::counting;

TEST(WriterPacing, AddFileReturnsWithAtMostABoundedShareOfInputOutstanding) {
    TempDir dir;
    constexpr int kFiles = 16;
    constexpr std::size_t kFileBytes = 1 << 20;
    for (int i = 0; i < kFiles; ++i)
        writeFile(dir.file(QString("src/f%1").arg(i)),
                  seededBytes(static_cast<std::uint32_t>(i), kFileBytes, true));
    for (const unsigned threads : {2u, 8u}) {
        SCOPED_TRACE(threads);
        const std::uint64_t bound = threads * kOutstandingPerCompressor;
        ASSERT_LT(bound, std::uint64_t{kFiles} * kFileBytes) << "the files must be more than the bound";
        std::atomic<std::uint64_t> encoded{0};
        Writer w({}, threads, counting(encoded));
        ASSERT_EQ(w.create(bytesOf(dir.file("out.cab"))), Error::None);
        std::uint64_t added = 0;
        for (int i = 0; i < kFiles; ++i) {
            ASSERT_EQ(w.addFile(bytesOf(dir.file(QString("src/f%1").arg(i))), "f" + std::to_string(i)),
                      Error::None);
            added += kFileBytes;
            const std::uint64_t done = encoded.load();
            EXPECT_LE(added - std::min(added, done), bound) << "after file " << i;
        }
        ASSERT_EQ(w.close(), Error::None);
        EXPECT_EQ(encoded.load(), added);
    }
}

std::atomic<int> idleCalls{0};
std::atomic<bool> idleOffTheCaller{false};
std::thread::id caller;

void countIdle() {
    ++idleCalls;
    if (std::this_thread::get_id() != caller) idleOffTheCaller = true;
}

// A long wait for slow compressors lets the window breathe, as a long file does.
TEST(WriterPacing, TheCallerIdlesWhileAddFileWaits) {
    TempDir dir;
    for (int i = 0; i < 2; ++i)
        writeFile(dir.file(QString("src/f%1").arg(i)),
                  seededBytes(static_cast<std::uint32_t>(i), 1 << 20, true));
    std::atomic<std::uint64_t> encoded{0};
    Writer w({}, 1, counting(encoded, std::chrono::milliseconds(5)));
    ASSERT_EQ(w.create(bytesOf(dir.file("out.cab"))), Error::None);
    ASSERT_EQ(w.addFile(bytesOf(dir.file("src/f0")), "f0"), Error::None);
    caller = std::this_thread::get_id();
    idleCalls = 0;
    idleOffTheCaller = false;
    const IdleHandler previous = setIdleHandler(&countIdle);
    // One compressor's share is outstanding already: the second file waits for about 32 blocks.
    const Error added = w.addFile(bytesOf(dir.file("src/f1")), "f1");
    setIdleHandler(previous);
    ASSERT_EQ(added, Error::None);
    EXPECT_GE(idleCalls.load(), 1);
    EXPECT_FALSE(idleOffTheCaller.load());
    EXPECT_GT(encoded.load(), 0u);
    ASSERT_EQ(w.close(), Error::None);
}

}  // namespace
}  // namespace brixamo::cab
