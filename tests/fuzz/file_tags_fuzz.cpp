// SPDX-License-Identifier: MIT
// Fuzzes the tag readers of the WAV and sndfile decoders: any bytes as a RIFF/WAVE, AIFF and
// FLAC file and as an ID3v2 tag. Every text they give must be valid UTF-8 and no longer than
// the bytes could make (a byte of Latin-1 or two of UTF-16 become at most 3 bytes, and a field
// given more than once joins its values with "; ").

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/riff/FileTags.hpp"
#include "tests/fuzz/FuzzCheck.hpp"
#include "tests/fuzz/FuzzFile.hpp"

namespace {

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<uint8_t>(s[i]);
    size_t n = 0;
    if (c >= 0x80) {
      if (c >= 0xC2 && c < 0xE0) n = 1;
      else if (c >= 0xE0 && c < 0xF0) n = 2;
      else if (c >= 0xF0 && c < 0xF5) n = 3;
      else return false;
    }
    if (n > s.size() - i - 1) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

void CheckTags(const quillon::platform::FileTags& t, size_t size) {
  for (const std::string* f : {&t.artist, &t.album, &t.title, &t.year, &t.track, &t.genre, &t.comment, &t.copyright}) {
    Check(ValidUtf8(*f));
    Check(f->size() <= 4 * size + 16);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillon::platform;
  quillon::platform::FileTags id3;
  ParseId3v2(data, size, id3);
  CheckTags(id3, size);
  const std::string path = fuzz::WriteInput("tags", data, size);
  CheckTags(ReadWaveTags(path), size);
  CheckTags(ReadAiffTags(path), size);
  CheckTags(ReadFlacTags(path), size);
  return 0;
}
