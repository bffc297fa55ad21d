// SPDX-License-Identifier: MIT
#include "decoders/DecMedia.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <quillon/platform/Error.hpp>

namespace quillon {

namespace {
constexpr uint64_t kHnsPerSecond = 10000000;
}

std::vector<std::string> DecMedia::Extensions() {
  return {"opus", "oga", "aac", "m4a", "m4b", "mp4", "wv", "mka", "webm", "weba",
          "ac3",  "eac3", "tta", "mpc", "caf", "amr", "dts", "spx", "w64", "3gp"};
}

namespace {

// Whether the file is Matroska (WebM too), raw AC-3 or E-AC-3, or Musepack, by its first bytes:
// the containers whose times cannot place a seek on the exact frame.
bool StampsAreCoarse(const std::string& path) {
  uint8_t head[4] = {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  if (n < 4) return false;
  const bool matroska = head[0] == 0x1A && head[1] == 0x45 && head[2] == 0xDF && head[3] == 0xA3;
  const bool ac3 = head[0] == 0x0B && head[1] == 0x77;
  const bool musepack = std::memcmp(head, "MPCK", 4) == 0 || std::memcmp(head, "MP+", 3) == 0;
  return matroska || ac3 || musepack;
}

}  // namespace

int32_t DecMedia::OpenSource(const std::string& path) {
  const int32_t r = DecWMAMP3::OpenSource(path);
  path_ = r == 0 ? path : std::string();
  decodeToSeek_ = r == 0 && StampsAreCoarse(path);
  delivered_ = 0;
  return r;
}

int32_t DecMedia::Read(void* dest, int32_t wanted, int32_t& delivered) {
  const int32_t r = DecWMAMP3::Read(dest, wanted, delivered);
  delivered_ += static_cast<uint64_t>(std::max(delivered, 0));
  return r;
}

int32_t DecMedia::position() {
  if (!decodeToSeek_ || SampleRate() <= 0 || WFXPointer()->nBlockAlign == 0) return DecWMAMP3::position();
  const double frames = static_cast<double>(delivered_ / WFXPointer()->nBlockAlign);
  return nearest(frames * 1000.0 / SampleRate());
}

int32_t DecMedia::SkipTo(uint64_t target) {
  std::vector<uint8_t> scratch(65536);
  while (delivered_ < target) {
    int32_t got = 0;
    const auto want = static_cast<int32_t>(std::min<uint64_t>(target - delivered_, scratch.size()));
    if (Read(scratch.data(), want, got) != 0) return delivered_ < target ? 4 : 0;
  }
  return 0;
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
  const uint64_t frames = target * static_cast<uint64_t>(SampleRate()) / kHnsPerSecond;
  const uint64_t bytes = frames * WFXPointer()->nBlockAlign;
  if (decodeToSeek_ && !path_.empty()) {
    if (bytes >= delivered_ && !EndOfStream()) {
      SkipTo(bytes);
      return 0;
    }
    const std::string path = path_;
    if (CloseSource() != 0 || OpenSource(path) != 0) return 4;
    SkipTo(bytes);
    return 0;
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
  SkipTo(bytes);
  return 0;
}

}  // namespace quillon
