// SPDX-License-Identifier: MIT
#pragma once
// Why a call failed, as one value: a number, as the system's own services would give it, and a
// short description a person can read (UTF-8). It travels by value from where a failure happens
// to Main, which shows it.

#include <cstdint>
#include <string>

namespace brixamo {

// The numbers given to the reasons of a failed call.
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

struct FailureCause {
    std::uint32_t code = 0;  // 0: no cause known, or none needed beside the failure's own text
    std::string description;

    explicit operator bool() const { return code != 0; }
};

// The number for errno, or otherwise for one without a number of its own; the system's words for it.
std::uint32_t ErrorCodeOfErrno(int errnoValue, std::uint32_t otherwise);
std::string SystemErrorText(int errnoValue);
// The number for errno, and what (the action and its object) followed by the system's words.
FailureCause SystemFailure(int errnoValue, const std::string& what);

}  // namespace brixamo
