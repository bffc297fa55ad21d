// SPDX-License-Identifier: MIT
// Fuzzes the CUE sheet parser: any text is either read into consecutive tracks whose indexes
// rise through the files, or refused with Error 5, and never read outside.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <quillon/platform/Error.hpp>
#include "platform/cdrom/CueSheet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const quillon::platform::CueSheet sheet =
        quillon::platform::ParseCueSheet(std::string_view(reinterpret_cast<const char*>(data), size));
    if (sheet.files.empty() || sheet.tracks.empty()) std::abort();
    const auto before = [](const quillon::platform::CuePoint& a, const quillon::platform::CuePoint& b) {
      return a.file < b.file || (a.file == b.file && a.frames < b.frames);
    };
    for (size_t i = 0; i < sheet.tracks.size(); ++i) {
      const auto& t = sheet.tracks[i];
      if (t.number < 1 || t.number > 99 || t.index01.file < 0 ||
          size_t(t.index01.file) >= sheet.files.size())
        std::abort();
      if (t.index00.file >= 0 && !before(t.index00, t.index01)) std::abort();
      if (i > 0 && (t.number != sheet.tracks[i - 1].number + 1 ||
                    !before(sheet.tracks[i - 1].index01, t.index01)))
        std::abort();
    }
  } catch (const quillon::Error& e) {
    if (e.number() != quillon::errc::InvalidCall) std::abort();
  }
  return 0;
}
