// SPDX-License-Identifier: MIT
#pragma once
// The cabinet iteration service: walks a cabinet and reports each stored file to a callback, which
// decides whether and where the file is written.

#include <cstdint>
#include <string>

#include "platform/cab/read/ExtractListener.h"
#include "platform/system/FailureCause.h"
#include "platform/system/modApi.h"  // MAX_PATH, NO_ERROR

namespace brixamo {

// Notifications sent to the callback.
inline constexpr std::uint32_t SPFILENOTIFY_CABINETINFO =
    0x10;  // Param1: CABINET_INFO_A of the cabinet opened
inline constexpr std::uint32_t SPFILENOTIFY_FILEINCABINET = 0x11;  // Param1: FILE_IN_CABINET_INFO_A*
inline constexpr std::uint32_t SPFILENOTIFY_NEEDNEWCABINET =
    0x12;  // Param1: CABINET_INFO_A*, Param2: char[MAX_PATH]
inline constexpr std::uint32_t SPFILENOTIFY_FILEEXTRACTED = 0x13;  // Param1: FILEPATHS_A*

// Answers to SPFILENOTIFY_FILEINCABINET.
inline constexpr std::uint32_t FILEOP_ABORT = 0;
inline constexpr std::uint32_t FILEOP_DOIT = 1;
inline constexpr std::uint32_t FILEOP_SKIP = 2;

struct FILE_IN_CABINET_INFO_A {
    const char* NameInCabinet;  // safe relative path, "/" between folders, read only
    std::uint32_t FileSize;
    std::uint32_t Win32Error;
    std::uint16_t DosDate;
    std::uint16_t DosTime;
    std::uint16_t DosAttribs;
    char FullTargetName[MAX_PATH];  // filled by the callback: where the file is written
};

struct CABINET_INFO_A {
    const char* CabinetPath;  // folder of the cabinet, with its trailing "/"
    const char* CabinetFile;  // the cabinet's file name
    const char* DiskName;
    std::uint16_t SetId;
    std::uint16_t CabinetNumber;
};

struct FILEPATHS_A {
    const char* Target;
    const char* Source;  // the name in the cabinet
    std::uint32_t Win32Error;
    std::uint32_t Flags;
};

using PSP_FILE_CALLBACK_A = std::uint32_t (*)(std::uintptr_t Context, std::uint32_t Notification,
                                              std::uintptr_t Param1, std::uintptr_t Param2);

// Non-zero when the whole cabinet was walked and every file answered FILEOP_DOIT was written.
// On zero, GetLastError (LastError.h) says why: a number and a short description; on success it
// is 0. With no cabinet and no callback it returns at once without calling anything.
std::int32_t SetupIterateCabinetA(const char* CabinetFile, std::uint32_t Reserved,
                                  PSP_FILE_CALLBACK_A MsgHandler, std::uintptr_t Context);

// The same walk with its cause given back rather than left as the thread's last error: the
// service's result and, when it is zero, why. A callback that stops the walk may say why through
// SetLastError, as a callback of the service does.
struct CabinetWalkResult {
    std::int32_t result = 0;
    FailureCause cause;
};
CabinetWalkResult WalkCabinet(const char* CabinetFile, PSP_FILE_CALLBACK_A MsgHandler,
                              std::uintptr_t Context);

// The walk's listener over a PSP_FILE_CALLBACK_A: each call becomes its notification with its
// records, and the callback's answer becomes the walk's.
class SetupCallbackListener final : public cab::ExtractListener {
  public:
    SetupCallbackListener(PSP_FILE_CALLBACK_A callback, std::uintptr_t context);

    bool cabinetOpened(const cab::CabinetInfo& cabinet) override;
    cab::FileDecision fileInCabinet(const cab::FileInCabinet& file) override;
    cab::NextCabinet needNextCabinet(const cab::CabinetInfo& next) override;
    bool fileExtracted(const std::string& target, const std::string& name) override;

    // What the callback said (through SetLastError) when it aborted the walk; 0 when nothing.
    std::uint32_t callbackError() const { return callbackError_; }
    const std::string& callbackErrorText() const { return callbackErrorText_; }

  private:
    static CABINET_INFO_A infoOf(const cab::CabinetInfo& c);
    std::uint32_t notify(std::uint32_t notification, const void* param1, std::uintptr_t param2);

    PSP_FILE_CALLBACK_A callback_;
    std::uintptr_t context_;
    std::uint32_t callbackError_ = NO_ERROR;
    std::string callbackErrorText_;
};

// The loader's view of the service: its entry point, or nullptr when it cannot be reached.
using SetupIterateCabinetProc = decltype(&SetupIterateCabinetA);
SetupIterateCabinetProc LoadSetupIterateCabinet();
using CabinetWalkProc = decltype(&WalkCabinet);
CabinetWalkProc LoadCabinetWalk();
// Makes the service unreachable (or reachable again), as a missing library would; for tests.
void SetSetupApiReachable(bool reachable);

}  // namespace brixamo
