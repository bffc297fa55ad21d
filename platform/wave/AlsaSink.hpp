// SPDX-License-Identifier: MIT
#pragma once
// An ALSA playback PCM opened for one wave format, as a feeder's sink. Writes are
// non-blocking and the feeder thread sleeps in poll() on the PCM's descriptors and its
// wake-up signal. Under-runs recover silently, a few times in a row at most; any other error,
// or a device that takes nothing for the stall time, ends the device.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>

#include <quillon/platform/mmreg.hpp>
#include "platform/wave/Sink.hpp"
#include "platform/wave/alsa/Pcm.hpp"

namespace quillon::platform::wave {

class AlsaSink : public Sink {
 public:
  // How long a device may take nothing, or one call on it may last, before it counts as gone;
  // opening a device, or asking it for its formats, is given up on after as long.
  static constexpr int kStallMs = 2000;
  // The device's buffer and period asked for: the period is how much room it makes before it
  // wakes the feeder, and so the longest a play-out may run on past its last frame.
  static constexpr int kBufferMs = 600;
  static constexpr int kPeriodMs = 200;

  // Opens PCM `name` for `format` (well-formed PCM). Answers 0 and sets `sink`, or a Windows
  // result code (WAVERR_BADFORMAT for a format the device refuses, MMSYSERR_ALLOCATED for a
  // busy device, MMSYSERR_NODRIVER when it cannot be opened). With `queryOnly`, only checks.
  // May block as long as the PCM's plugin does (a sound server that does not answer).
  static MMRESULT Open(const std::string& name, const WAVEFORMATEX& format, bool queryOnly,
                       std::unique_ptr<AlsaSink>& sink);

  size_t FrameBytes() const override { return frameBytes_; }
  Result Write(const char* data, size_t bytes, Wakeup& wake) override;
  Backlog Held() override;
  int StallMs() const override { return kStallMs; }
  int PlayoutMs() const override { return playoutMs_; }
  size_t Pause() override;
  int Resume() override;
  void Drop() override;
  int Drain() override;

 private:
  using Clock = std::chrono::steady_clock;
  AlsaSink(alsa::Pcm pcm, size_t frameBytes, bool canPause, int playoutMs, unsigned rate);
  // Waits until the PCM reports room (0), `wake` is signalled (1, signal consumed) or the
  // deadline passes or the device reports a failure (a negative errno). With `pause`, waits
  // only a few milliseconds, for the signal alone.
  int WaitWritable(Wakeup& wake, Clock::time_point deadline, bool pause);
  // Fetches the PCM's poll descriptors into fds_ (plus a slot for a wake-up) the first time.
  int FetchFds();
  // A write failed for good: remembered for the drain.
  Result Failed(int error);

  alsa::Pcm pcm_;
  const size_t frameBytes_;
  const bool canPause_;
  const int playoutMs_;    // the buffer's length
  const unsigned rate_;    // frames a second
  bool hwPaused_ = false;  // paused with snd_pcm_pause
  bool dropped_ = false;   // paused by dropping (the device cannot pause)
  int error_ = 0;          // the failure of the last write that failed
  std::vector<pollfd> fds_;  // kept between waits: no allocation per wake-up
};

}  // namespace quillon::platform::wave
