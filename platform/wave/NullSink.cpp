// SPDX-License-Identifier: MIT
#include "platform/wave/NullSink.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

namespace quillon::platform::wave {
namespace {
// 50 ms of buffer: a header is done at most that long before it would have been heard.
constexpr double kBufferSeconds = 0.05;
}  // namespace

NullSink::NullSink(const WAVEFORMATEX& format)
    : bytesPerSecond_(format.nAvgBytesPerSec),
      blockAlign_(std::max<size_t>(1, format.nBlockAlign)),
      capacity_(std::max(static_cast<double>(blockAlign_), bytesPerSecond_ * kBufferSeconds)),
      last_(Clock::now()) {}

void NullSink::Advance() {
  const Clock::time_point now = Clock::now();
  if (!paused_) {
    const double played = std::chrono::duration<double>(now - last_).count() * bytesPerSecond_;
    level_ = std::max(0.0, level_ - played);
  }
  last_ = now;
}

Sink::Result NullSink::Write(const char* /*data*/, size_t bytes, Wakeup& wake) {
  Advance();
  const double room = capacity_ - level_;
  if (room >= static_cast<double>(blockAlign_) || room >= static_cast<double>(bytes)) {
    size_t take = std::min(bytes, static_cast<size_t>(room));
    if (take < bytes) take -= take % blockAlign_;
    level_ += static_cast<double>(take);
    return {take, 0};
  }
  // Asleep until a quarter of the buffer has been played, or a command comes.
  const double wanted = std::min(static_cast<double>(bytes), capacity_ / 4) - room;
  const auto wait = std::chrono::duration<double>(wanted / bytesPerSecond_);
  wake.Wait(std::chrono::ceil<std::chrono::milliseconds>(wait));
  return {0, 0};
}

Sink::Backlog NullSink::Held() {
  Advance();
  const auto bytes = static_cast<size_t>(level_);
  return {bytes - bytes % blockAlign_, !paused_ && bytes > 0};
}

size_t NullSink::Pause() {
  Advance();
  paused_ = true;
  return 0;
}

int NullSink::Resume() {
  Advance();
  paused_ = false;
  return 0;
}

void NullSink::Drop() {
  level_ = 0;
  last_ = Clock::now();
}

int NullSink::Drain() {
  Advance();
  if (paused_ || level_ <= 0) return 0;
  // One wait for exactly what is left to play.
  std::this_thread::sleep_for(std::chrono::duration<double>(level_ / bytesPerSecond_));
  level_ = 0;
  return 0;
}

}  // namespace quillon::platform::wave
