// SPDX-License-Identifier: MIT
#pragma once
// The thread's last error, as the system services keep it for GetLastError: a number and a short
// description. The iteration service and the compressor object set it when a call fails and clear
// it when one succeeds.

#include <cstdint>
#include <string>

namespace brixamo {

// The numbers given to the reasons of a failed call, as the system's own services would give them.
inline constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr std::uint32_t ERROR_BAD_FORMAT = 11;
inline constexpr std::uint32_t ERROR_INVALID_DATA = 13;
inline constexpr std::uint32_t ERROR_WRITE_PROTECT = 19;
inline constexpr std::uint32_t ERROR_CRC = 23;
inline constexpr std::uint32_t ERROR_WRITE_FAULT = 29;
inline constexpr std::uint32_t ERROR_READ_FAULT = 30;
inline constexpr std::uint32_t ERROR_HANDLE_EOF = 38;
inline constexpr std::uint32_t ERROR_NOT_SUPPORTED = 50;
inline constexpr std::uint32_t ERROR_FILE_EXISTS = 80;
inline constexpr std::uint32_t ERROR_DISK_FULL = 112;
inline constexpr std::uint32_t ERROR_INVALID_NAME = 123;
inline constexpr std::uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr std::uint32_t ERROR_OPERATION_ABORTED = 995;
inline constexpr std::uint32_t ERROR_INTERNAL_ERROR = 1359;
inline constexpr std::uint32_t ERROR_CANT_RESOLVE_FILENAME = 1921;

std::uint32_t GetLastError();
// The description that goes with GetLastError(), empty when it is 0. UTF-8.
std::string GetLastErrorDescription();
void SetLastError(std::uint32_t code, std::string description = {});
// The number for errno, and what (the action and its object) followed by the system's words.
void SetLastSystemError(int errnoValue, const std::string& what);
// The number for errno, or otherwise for one without a number of its own; the system's words for it.
std::uint32_t ErrorCodeOfErrno(int errnoValue, std::uint32_t otherwise);
std::string SystemErrorText(int errnoValue);

// Headless, writes the thread's last error description on a line of its own to standard error,
// control characters escaped; nothing when there is none or a window is shown.
void PrintLastErrorHeadless();

}  // namespace brixamo
