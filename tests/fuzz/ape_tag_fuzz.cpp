// SPDX-License-Identifier: MIT
// Fuzzes the APE tag item parser: the first four bytes are the item count, the rest is the
// item area. The parse must return items or raise Error 6 or 9, and never read outside.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "decoders/DecAPE.hpp"
#include <quillon/platform/Error.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t count = 0;
  std::memcpy(&count, data, 4);
  const std::span<const uint8_t> area(data + 4, size - 4);
  try {
    const auto items = quillon::DecAPE::ParseTagItems(area, area.size(), count);
    if (items.size() != count) std::abort();
    for (const quillon::StrmTag& item : items) {
      // Keys and values are cut at their first zero byte.
      if (item.TagName().find('\0') != std::string::npos || item.TagValue().find('\0') != std::string::npos)
        std::abort();
    }
  } catch (const quillon::Error& e) {
    if (e.number() != quillon::errc::Overflow && e.number() != quillon::errc::SubscriptOutOfRange) std::abort();
  }
  return 0;
}
