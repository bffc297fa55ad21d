// SPDX-License-Identifier: MIT
#include <quillon/platform/Error.hpp>

#include <cfenv>

namespace quillon {

namespace {
// Builds the library's numbered errors and rounds doubles to 32-bit integers; both roundings end
// in one range check, which reports failure as such an error.
std::string what_text(int32_t number, const std::string& description) {
  return "Error " + std::to_string(number) + ": " + description;
}

int32_t checked_int32(double r) {
  // Negated so that NaN, which fails both comparisons, throws too; casting an out-of-range double
  // would be undefined behaviour.
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) throw Error(errc::Overflow);
  return static_cast<int32_t>(r);
}
}  // namespace

// The base is initialised first, so what_text reads description before it is moved from.
Error::Error(int32_t number, std::string description, std::string source)
    : std::runtime_error(what_text(number, description)),
      number_(number),
      description_(std::move(description)),
      source_(std::move(source)) {}

Error::Error(int32_t number) : Error(number, StandardText(number)) {}

std::string Error::StandardText(int32_t number) {
  switch (number) {
    case errc::InvalidCall: return "Invalid procedure call or argument";
    case errc::Overflow: return "Overflow";
    case errc::SubscriptOutOfRange: return "Subscript out of range";
    case errc::DivisionByZero: return "Division by zero";
    case errc::TypeMismatch: return "Type mismatch";
    case errc::LibraryLoad: return "Error in loading DLL";
    case errc::FileNotFound: return "File not found";
    case errc::ObjectNotSet: return "Object variable or With block variable not set";
    // An unlisted number gets an empty description, not a failure.
    default: return "";
  }
}

int32_t nearest(double x) {
  // nearbyint follows the current rounding mode; the default is to nearest, ties to even.
  // Guard against a host that changed it.
  const int mode = std::fegetround();
  if (mode != FE_TONEAREST) std::fesetround(FE_TONEAREST);
  const double r = std::nearbyint(x);
  // Restored before the range check, which may throw.
  if (mode != FE_TONEAREST) std::fesetround(mode);
  return checked_int32(r);
}

// 2.5 gives 3 and -2.5 gives -3, where nearest gives 2 and -2.
int32_t round_half_away(double x) { return checked_int32(std::round(x)); }

}  // namespace quillon
