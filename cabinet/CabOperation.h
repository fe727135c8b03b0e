// SPDX-License-Identifier: MIT
#pragma once
// Pieces shared by the engine's operations: their texts, the walk of a cabinet by the iteration
// service, the target name built in the service's record, and the compressor calls. Private to
// cabinet/.

#include <cstdint>
#include <string>
#include <string_view>

#include "cabinet/modApiCabinet.h"
#include "platform/components/SetupApi.h"

namespace brixamo::cabop {

inline constexpr const char* kOutOfCabinet = "  --->  ";
inline constexpr const char* kIntoCabinet = "  <---  ";
inline constexpr const char* kSaving = "Saving... ";

inline constexpr const char* kNotACabinet = "This is not a Cabinet file";
inline constexpr const char* kCantCreateFolder = "Can't create destination folder";
inline constexpr const char* kExtractFailed =
    "SetupIterateCabinet failed to extract objects from this Cabinet file";
inline constexpr const char* kMoreThanOne = "More than one object is compressed into this Cabinet file";
inline constexpr const char* kExpandFailed = "SetupIterateCabinet failed to decompress this Cabinet file";
inline constexpr const char* kTrailingUnderscore =
    "Can't compress file with a trailing underscore in the extension";
inline constexpr const char* kMakeCabFailed = "MakeCab object failed to compress this file";
inline constexpr const char* kFolderEmpty = "This folder is empty or not exist";

// Shows a failure text with an empty prefix when the echo line is on, and returns the failed
// result with its cause: none for a text that says it all.
CabResult Fail(std::string_view text, FailureCause cause = {});
FailureCause Cause(std::uint32_t code, std::string description);

// Walks the cabinet with the callback: the service's result and, on failure, why; the cause a
// callback gave with StopWalk takes the place of the walk's own "stopped". 0 with no cause when
// the service cannot be reached. While the walk runs, IsCabinetBeingRead tells whether a target
// names the cabinet itself.
// A walk that writes nothing (the probe) has no target to compare with the cabinet, and so does not
// look the cabinet up first.
enum class Targets { Written, None };
CabinetWalkResult IterateCabinet(const std::string& cabinetPath, PSP_FILE_CALLBACK_A callback,
                                 std::uintptr_t context, Targets targets = Targets::Written);
// Called by a callback that stops the walk for a reason of its own; returns FILEOP_ABORT.
std::uint32_t StopWalk(FailureCause cause);

// Fills FullTargetName with the first rootBytes bytes of root followed by name, zero-filled behind.
// False, with the field all zeros and the walk's cause said (StopWalk), when that and its
// terminating zero do not fit.
bool WriteTargetName(FILE_IN_CABINET_INFO_A& info, std::string_view root, std::uintptr_t rootBytes,
                     const char* name);

// True when target is the cabinet being walked, so writing it would destroy what is being read.
bool IsCabinetBeingRead(const std::string& target);

// The folder of a cabinet, up to and including its last "/". A cabinet named without a folder lies
// in the current one, said as "./": a destination's first folder can then be created, and a
// single file's target is never empty.
std::string CabinetFolder(std::string_view cabinetPath);

// The path with its last component upper-cased: on a case-sensitive file system only the new
// file's own name changes, as it would where paths ignore case.
std::string UpperCasedName(std::string_view path);

// Opens a cabinet on CabMaker, with the argument count that the services' version expects.
// Raises RaisedError as the compressor does.
void CreateCab(const std::string& cabinetPath);
void AddFile(const std::string& filePath, const std::string& nameInCabinet);
void CloseCab();

}  // namespace brixamo::cabop
