// SPDX-License-Identifier: MIT
#pragma once
// Start-up: the one path of the command line, the choice of the operation, and the one failure
// handler that turns a failure into the window's error mode or a centred message box.

#include <cstdint>
#include <functional>
#include <string>

#include "cabinet/modApiCabinet.h"

namespace brixamo {

// The application title; error captions are it followed by " - Error".
inline constexpr const char* kAppTitle = "Brixamo";

// The options by which an entry point says what it wants done with the path (the desktop entry and
// the Extract actions extract, the Compress actions compress); without one, the path's content
// decides.
inline constexpr const char* kExtractOption = "--extract";
inline constexpr const char* kCompressOption = "--compress";
enum class Intent { ByContent, Extract, Compress };

// Set by the failure handler when the window enters its error mode; never cleared. While it is
// set, the window's button closes the window instead of cancelling.
extern bool ErrorMode;

// The operations Main chooses from; the engine's by default, replaceable by doubles in tests.
struct CabOperations {
    std::function<std::int32_t(const std::string&)> CabFileCount;
    std::function<CabResult(const std::string&, const std::string&)> CabExtract;
    std::function<CabResult(const std::string&, const std::string&)> CabExpand;
    std::function<CabResult(const std::string&, const std::string&)> CabCompressFile;
    std::function<CabResult(const std::string&, const std::string&)> CabCompressFolder;
};
CabOperations& Operations();
CabOperations EngineOperations();

// Runs once at start: initialises, classifies the command-line path, runs one operation and
// reports its failure. Returns with the window unloaded, or open in error mode.
void Main();

// Centres the hidden window on the work area, captions it and shows it.
void ShowMainForm();

// How the run ended, as the process's exit status: 0 success or cancel, 1 the operation failed
// (error mode), 2 refused before any work, 3 an unexpected error.
enum class RunOutcome : int { Done = 0, OperationFailed = 1, Refused = 2, Unexpected = 3 };
RunOutcome LastRunOutcome();

// The text of the box for an error that none of the program's own numbers names.
std::string UnexpectedErrorText(std::int32_t number, const std::string& description);

}  // namespace brixamo
