// SPDX-License-Identifier: MIT
#include "player/HeardLog.hpp"

#include <algorithm>
#include <cstring>

namespace quillon {

namespace {

// What is kept besides two seconds of audio: the player's whole ring and a buffer more, which a
// slow format (8-bit mono at a low rate) takes many seconds to play.
constexpr size_t kRingBytes = 10 * 8000;

}  // namespace

void HeardLog::Open(uint16_t blockAlign, uint32_t bytesPerSecond, uint8_t silence,
                    int64_t streamFrame) {
  blockAlign_ = blockAlign == 0 ? 1 : blockAlign;
  silence_ = silence;
  // Two seconds hold what a device (a sound server's latency included) still has to play, so
  // that the bytes of the frame heard now are always at hand.
  size_t size = kRingBytes + 2 * static_cast<size_t>(bytesPerSecond);
  size -= size % blockAlign_;
  bytes_.assign(size, silence_);
  Restart(streamFrame);
}

void HeardLog::Close() noexcept {
  Forget();
  blockAlign_ = 0;
  bytes_.clear();
  bytes_.shrink_to_fit();
}

void HeardLog::Forget() noexcept {
  written_ = 0;
  restartFrame_ = 0;
  stretches_.clear();
}

void HeardLog::Restart(int64_t streamFrame) {
  Forget();
  restartFrame_ = streamFrame;
}

void HeardLog::Written(const uint8_t* data, size_t bytes, int64_t streamFrame,
                       uint64_t audioFrames) {
  if (!IsOpen() || bytes == 0) return;
  const size_t size = bytes_.size();
  // Only the last `size` bytes can be kept.
  size_t skip = bytes > size ? bytes - size : 0;
  for (size_t done = skip; done < bytes;) {
    const size_t at = static_cast<size_t>((written_ + done) % size);
    const size_t n = std::min(bytes - done, size - at);
    std::memcpy(bytes_.data() + at, data + done, n);
    done += n;
  }
  const uint64_t frames = bytes / blockAlign_;
  stretches_.push_back({written_ / blockAlign_, frames, streamFrame, std::min(audioFrames, frames)});
  written_ += bytes;
  // Stretches whose bytes are no longer kept place nothing that can still be heard.
  const uint64_t keptFrom = (written_ > size ? written_ - size : 0) / blockAlign_;
  while (stretches_.size() > 1 &&
         stretches_.front().deviceFrame + stretches_.front().frames <= keptFrom)
    stretches_.pop_front();
}

uint64_t HeardLog::Widen(uint32_t heardFrames) const noexcept {
  const uint64_t written = WrittenFrames();
  const auto behind = static_cast<uint32_t>(static_cast<uint32_t>(written) - heardFrames);
  return behind > written ? 0 : written - behind;
}

int64_t HeardLog::StreamFrameAt(uint64_t heardFrames) const noexcept {
  if (stretches_.empty()) return restartFrame_;
  // The last stretch that starts at or before the frame heard.
  auto it = std::upper_bound(stretches_.begin(), stretches_.end(), heardFrames,
                             [](uint64_t f, const Stretch& s) { return f < s.deviceFrame; });
  if (it == stretches_.begin()) return stretches_.front().streamFrame;
  const Stretch& s = *std::prev(it);
  const uint64_t into = std::min(heardFrames - s.deviceFrame, s.audioFrames);
  return s.streamFrame + static_cast<int64_t>(into);
}

void HeardLog::CopyFrom(uint64_t heardFrames, uint8_t* dest, size_t n) const noexcept {
  std::memset(dest, silence_, n);
  if (!IsOpen() || bytes_.empty()) return;
  const size_t size = bytes_.size();
  const uint64_t from = heardFrames * blockAlign_;
  const uint64_t keptFrom = written_ > size ? written_ - size : 0;
  // The part of [from, from + n) that is written and still kept.
  const uint64_t begin = std::max(from, keptFrom);
  const uint64_t end = std::min<uint64_t>(from + n, written_);
  for (uint64_t o = begin; o < end;) {
    const size_t at = static_cast<size_t>(o % size);
    const size_t len = static_cast<size_t>(std::min<uint64_t>(end - o, size - at));
    std::memcpy(dest + (o - from), bytes_.data() + at, len);
    o += len;
  }
}

}  // namespace quillon
