// SPDX-License-Identifier: MIT
#pragma once
// The cabinet engine: start-up, the echo line, the probe and the four operations. Every operation
// reports through its result and lets no error out.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/system/FailureCause.h"
#include "platform/system/modApi.h"

namespace brixamo {

// What an operation gives back: its truth value and, when it failed, why, beside the failure text
// it showed. A cancel has no cause, nor has a failure whose text says it all.
struct CabResult {
    bool ok = false;
    FailureCause cause;

    CabResult(bool done) : ok(done) {}  // NOLINT(google-explicit-constructor): a plain truth value
    CabResult(bool done, FailureCause why) : ok(done), cause(std::move(why)) {}
    explicit operator bool() const { return ok; }
};

// Set by the Cancel button while an operation runs; read after it to tell a cancel from a failure.
// An operation that returns false leaves it set only when it stopped for it: a failure after a
// click stays a failure.
extern bool CabCancel;

// label: the echo label (a window's, or the stand-in that writes to standard error), or none.
bool CabInit(const LabelRef& label);
void CabTerminate();
// Shows the line, then lets the window handle what is pending.
void CabEcho(std::string_view text, std::string_view prefix);
// The line of one file of a run that tests for a cancel before each file: shown, with the window's
// pending events left to the next file's CabTakePendingInput, so that a file costs one pass.
void CabEchoFile(std::string_view text, std::string_view prefix);
// The run's one pass of the window's events for each file, right before its cancel test: the
// window repaints (the line of the file before included) and a click on Cancel made before the
// next file is announced counts. Headless, only an interrupt or a timer that is due.
void CabTakePendingInput();

std::int32_t CabFileCount(const std::string& path);
// The probe with the cause of a walk that stopped early, which may be why nothing was counted.
struct CabProbe {
    std::int32_t count = 0;
    FailureCause cause;
};
CabProbe CabProbeFiles(const std::string& path);
std::uint32_t CabCountCallback(std::uintptr_t Context, std::uint32_t Notification, std::uintptr_t Param1,
                               std::uintptr_t Param2);

CabResult CabExtract(const std::string& cabinetPath, const std::string& destination);
std::uint32_t CabExtractCallback(std::uintptr_t Context, std::uint32_t Notification, std::uintptr_t Param1,
                                 std::uintptr_t Param2);

CabResult CabExpand(const std::string& cabinetPath, const std::string& destination);
std::uint32_t CabExpandCallback(std::uintptr_t Context, std::uint32_t Notification, std::uintptr_t Param1,
                                std::uintptr_t Param2);

std::string CabCompressedName(std::string_view path);
CabResult CabCompressFile(const std::string& filePath, const std::string& cabinetPath);
CabResult CabCompressFolder(const std::string& folderPath, const std::string& cabinetPath);

}  // namespace brixamo
