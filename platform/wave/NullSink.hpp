// SPDX-License-Identifier: MIT
#pragma once
// "Null output": a device of our own that plays nothing but takes audio at the rate it would
// be heard, so that a machine without sound still plays in real time. It holds a short
// buffer, like a sound card, and sleeps until the clock has made room.

#include <chrono>

#include <quillon/platform/mmreg.hpp>
#include "platform/wave/Sink.hpp"

namespace quillon::platform::wave {

class NullSink : public Sink {
 public:
  explicit NullSink(const WAVEFORMATEX& format);

  size_t FrameBytes() const override { return blockAlign_; }
  Result Write(const char* data, size_t bytes, Wakeup& wake) override;
  Backlog Held() override;
  size_t Pause() override;
  int Resume() override;
  void Drop() override;
  int Drain() override;

 private:
  using Clock = std::chrono::steady_clock;
  // Lets the clock consume what has been played since the last update.
  void Advance();

  const double bytesPerSecond_;
  const size_t blockAlign_;
  const double capacity_;  // bytes the pretend device buffers
  double level_ = 0;       // bytes buffered and not yet played
  bool paused_ = false;
  Clock::time_point last_;
};

}  // namespace quillon::platform::wave
