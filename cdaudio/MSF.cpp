// SPDX-License-Identifier: MIT
#include "cdaudio/MSF.hpp"

#include <cstdlib>

#include <quillon/platform/Error.hpp>

namespace quillon {

namespace {

uint8_t ToByte(double x) {
  // Rounding comes before the range check, so 254.5 gives 254, while 255.5 becomes 256 and throws.
  const int32_t n = nearest(x);
  if (n < 0 || n > 255) throw Error(errc::Overflow);
  return static_cast<uint8_t>(n);
}

double ParseNumber(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  // strtod needs a terminated string, which a view does not promise. It must consume the whole
  // text, so "12x" and blank text both throw.
  const std::string t(s);
  char* end = nullptr;
  const double v = t.empty() ? 0 : std::strtod(t.c_str(), &end);
  if (t.empty() || end != t.c_str() + t.size()) throw Error(errc::TypeMismatch);
  return v;
}

uint8_t PartByte(const MSFArg& a) {
  if (const double* d = std::get_if<double>(&a.value())) return ToByte(*d);
  if (const std::string* s = std::get_if<std::string>(&a.value())) return ToByte(ParseNumber(*s));
  throw Error(errc::TypeMismatch);
}

MSF FromText(std::string_view text) {
  const size_t a = text.find(':');
  // Exactly two colons are required. For "3:25:10", a is 1 and b is 4, which cuts out "3", "25"
  // and "10".
  const size_t b = a == std::string_view::npos ? a : text.find(':', a + 1);
  if (b == std::string_view::npos || text.find(':', b + 1) != std::string_view::npos)
    throw Error(errc::TypeMismatch);
  return MSF{ToByte(ParseNumber(text.substr(0, a))),
             ToByte(ParseNumber(text.substr(a + 1, b - a - 1))),
             ToByte(ParseNumber(text.substr(b + 1)))};
}

}  // namespace

int32_t MSFToLBA(const MSF& msf, bool keepHighMinutes) {
  const int32_t value = msf.minute * 4500 + msf.second * 75 + msf.frame;
  // With the wrap, 90:00:00 gives 405000 - 450000 - 150 = -45150 and 99:59:74 gives -151, just
  // below the -150 of 00:00:00.
  if (msf.minute >= 90 && !keepHighMinutes) return value - 450000 - 150;
  return value - 150;
}

MSF MakeMSF(std::span<const MSFArg> parts) {
  if (!parts.empty()) {
    // A leading text is tried before the part count, so three separate texts such as "3", "25",
    // "10" throw instead of being read as minute, second and frame.
    if (const std::string* s = std::get_if<std::string>(&parts[0].value())) return FromText(*s);
  }
  if (parts.size() == 3) return MSF{PartByte(parts[0]), PartByte(parts[1]), PartByte(parts[2])};
  if (parts.size() == 4) return MSF{PartByte(parts[1]), PartByte(parts[2]), PartByte(parts[3])};
  if (!parts.empty()) {
    if (const auto* a = std::get_if<std::vector<double>>(&parts[0].value())) {
      if (a->size() == 3) return MSF{ToByte((*a)[0]), ToByte((*a)[1]), ToByte((*a)[2])};
      if (a->size() == 4) return MSF{ToByte((*a)[1]), ToByte((*a)[2]), ToByte((*a)[3])};
      return MSF{};
    }
  }
  throw Error(errc::TypeMismatch);
}

}  // namespace quillon
