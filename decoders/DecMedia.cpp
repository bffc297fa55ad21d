// SPDX-License-Identifier: MIT
#include "decoders/DecMedia.hpp"

#include <algorithm>
#include <cstdint>

namespace quillon {

namespace {
constexpr uint64_t kHnsPerSecond = 10000000;
}

std::vector<std::string> DecMedia::Extensions() {
  return {"opus", "oga", "aac", "m4a", "m4b", "mp4", "wv", "mka", "webm", "weba",
          "ac3",  "eac3", "tta", "mpc", "caf", "amr", "dts", "spx", "w64", "3gp"};
}

int32_t DecMedia::OpenSource(const std::string& path) {
  const int32_t r = DecWMAMP3::OpenSource(path);
  path_ = r == 0 ? path : std::string();
  return r;
}

int32_t DecMedia::SeekTo(int32_t value, int32_t& mode) {
  uint64_t target = 0;
  if (mode == 0) {
    if (value < 0 || value > 99) return 4;
    target = DurationHns() / 100 * static_cast<uint64_t>(value) +
             DurationHns() % 100 * static_cast<uint64_t>(value) / 100;
  } else if (mode == 1) {
    if (value < 0 || static_cast<int64_t>(value) * 1000 > Duration()) return 4;
    // Whole seconds are a whole number of frames at every rate: the reader trims the decoded
    // lead-in to exactly that frame.
    target = static_cast<uint64_t>(value) * kHnsPerSecond;
  }
  if (target != 0) {
    const int32_t r = SeekToTime(target);
    if (r != 0 || !EndOfStream()) return r;
    // The container found nothing there (a Musepack file's seek table): the target is reached
    // by decoding from the start instead.
  }
  if (path_.empty()) return 4;
  const std::string path = path_;
  if (CloseSource() != 0 || OpenSource(path) != 0) return 4;
  const uint64_t frames = target * SampleRate() / kHnsPerSecond;
  uint64_t skip = frames * WFXPointer()->nBlockAlign;
  std::vector<uint8_t> scratch(65536);
  while (skip > 0) {
    int32_t got = 0;
    const auto want = static_cast<int32_t>(std::min<uint64_t>(skip, scratch.size()));
    const int32_t r = Read(scratch.data(), want, got);
    skip -= static_cast<uint64_t>(got);
    if (r != 0) break;
  }
  return 0;
}

}  // namespace quillon
