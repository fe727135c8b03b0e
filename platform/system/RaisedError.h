// SPDX-License-Identifier: MIT
#pragma once
// The one error type that travels: a 32-bit number and a description, as raised by the platform's
// components and by Main's own checks.

#include <cstdint>
#include <exception>
#include <string>

namespace brixamo {

// The program's own error numbers. ErrAppMessage carries the whole message for the user;
// ErrAppFailed says an operation failed and its text is already in the echo line.
inline constexpr std::int32_t ErrAppMessage = -1234567890;
inline constexpr std::int32_t ErrAppFailed = -1234567891;

class RaisedError : public std::exception {
  public:
    // description: UTF-8 bytes, names in it as the system gave them.
    RaisedError(std::int32_t number, std::string description)
        : number_(number), description_(std::move(description)) {}

    std::int32_t number() const noexcept { return number_; }
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

  private:
    std::int32_t number_;
    std::string description_;
};

}  // namespace brixamo
