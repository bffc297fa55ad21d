// SPDX-License-Identifier: MIT
#pragma once
// Minute:second:frame positions and their conversion to logical block addresses: 75 frames
// (sectors) a second, 60 seconds a minute, MSF 00:02:00 = LBA 0. Pure functions; any thread.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace quillon {

struct MSF {
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t frame = 0;
  bool operator==(const MSF&) const = default;
};

// minute * 4500 + second * 75 + frame - 150; from minute 90 on, unless keepHighMinutes, a
// further 450000 is taken off: those positions are the lead-in and map to negative LBAs.
int32_t MSFToLBA(const MSF& msf, bool keepHighMinutes);

// One argument of MakeMSF: a number, a text, or an array of numbers.
class MSFArg {
 public:
  template <class N>
    requires std::is_arithmetic_v<N>
  MSFArg(N n) : v_(static_cast<double>(n)) {}
  MSFArg(std::string_view text) : v_(std::string(text)) {}
  MSFArg(const char* text) : v_(std::string(text)) {}
  MSFArg(const std::string& text) : v_(text) {}
  template <class N>
    requires std::is_arithmetic_v<N>
  MSFArg(std::span<const N> a) : v_(std::vector<double>(a.begin(), a.end())) {}
  template <class N, size_t K>
    requires std::is_arithmetic_v<N>
  MSFArg(const std::array<N, K>& a) : v_(std::vector<double>(a.begin(), a.end())) {}
  template <class N>
    requires std::is_arithmetic_v<N>
  MSFArg(const std::vector<N>& a) : v_(std::vector<double>(a.begin(), a.end())) {}

  const std::variant<double, std::string, std::vector<double>>& value() const { return v_; }

 private:
  std::variant<double, std::string, std::vector<double>> v_;
};

// Takes minute, second and frame from `parts` by the first rule that applies:
//   the first part is text "m:s:f"      -> its three numbers (other parts ignored);
//   exactly three parts                -> parts 0, 1, 2;
//   exactly four parts                 -> parts 1, 2, 3;
//   the first part is an array of 3    -> its elements 0, 1, 2;
//   the first part is an array of 4    -> its elements 1, 2, 3 (the TOC's MSF address field);
//   the first part is any other array  -> 0:0:0.
// Numbers are rounded to the nearest integer, halves to even. Throws Error 13 when the first
// part is a number in the last three rules (or there is none), a text is not three numbers
// joined by ':', or a part that must be a number is an array; Error 6 when a value is outside
// 0..255.
MSF MakeMSF(std::span<const MSFArg> parts);

// MakeMSF(3, 25, 10), MakeMSF("3:25:10"), MakeMSF(addressBytes), MakeMSF(0, 3, 25, 10), ...
template <class... P>
MSF MakeMSF(const P&... parts) {
  const std::array<MSFArg, sizeof...(P)> args{MSFArg(parts)...};
  return MakeMSF(std::span<const MSFArg>(args));
}

}  // namespace quillon
