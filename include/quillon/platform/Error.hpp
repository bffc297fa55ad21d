// SPDX-License-Identifier: MIT
#pragma once
// The one exception type that crosses Quillon's public API, and the rounding helper every
// real-to-integer conversion uses.

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <quillon/platform/Export.hpp>

namespace quillon {

// Standard error numbers of the control runtime.
namespace errc {
inline constexpr int32_t InvalidCall = 5;          // invalid procedure call or argument
inline constexpr int32_t Overflow = 6;  // a value does not fit its type
inline constexpr int32_t SubscriptOutOfRange = 9;  // an index outside its collection
inline constexpr int32_t DivisionByZero = 11;  // division by zero
inline constexpr int32_t TypeMismatch = 13;  // a value of the wrong type
inline constexpr int32_t LibraryLoad = 48;         // error in loading a library
inline constexpr int32_t FileNotFound = 53;  // a file that does not exist
inline constexpr int32_t ObjectNotSet = 91;        // no current stream, no buffer yet
inline constexpr int32_t InterfaceBase = static_cast<int32_t>(0x80040000u);  // added to a component's own error numbers (the subclass hooks')
}  // namespace errc

// Error raised by any member that "fails" or lets a failure reach its caller.
// number(): the error number; description(): its text; source(): where it was raised.
class QUILLON_API Error : public std::runtime_error {
 public:
  // An error with its number, text and source; what() answers "Error <number>: <description>".
  Error(int32_t number, std::string description, std::string source = "Quillon");
  // An error with the runtime's standard description of `number` (empty if it has none).
  explicit Error(int32_t number);

  // The error number, its text, and the member or component that raised it. Any thread.
  int32_t number() const noexcept { return number_; }
  const std::string& description() const noexcept { return description_; }
  const std::string& source() const noexcept { return source_; }

  // The runtime's standard text for a standard error number, or "" for any other number.
  static std::string StandardText(int32_t number);

 private:
  int32_t number_;
  std::string description_;
  std::string source_;
};

// x rounded to the nearest integer, halves to the even neighbour. Throws Error 6 (overflow)
// when the result does not fit a 32-bit integer or x is not a number.
QUILLON_API int32_t nearest(double x);

// x rounded with halves away from zero, 32-bit; throws Error 6 out of range.
int32_t round_half_away(double x);

}  // namespace quillon
