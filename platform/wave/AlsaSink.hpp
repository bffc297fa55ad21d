#pragma once
// An ALSA playback PCM opened for one wave format, as a feeder's sink. Writes are
// non-blocking and the feeder thread sleeps in poll() on the PCM's descriptors and its
// wake-up signal. Under-runs recover silently; any other error ends the device.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>

#include "platform/mmreg.hpp"
#include "platform/wave/Sink.hpp"
#include "platform/wave/alsa/Pcm.hpp"

namespace quillon::platform::wave {

class AlsaSink : public Sink {
 public:
  // Opens PCM `name` for `format` (well-formed PCM). Answers 0 and sets `sink`, or a Windows
  // result code (WAVERR_BADFORMAT for a format the device refuses, MMSYSERR_ALLOCATED for a
  // busy device, MMSYSERR_NODRIVER when it cannot be opened). With `queryOnly`, only checks.
  static MMRESULT Open(const std::string& name, const WAVEFORMATEX& format, bool queryOnly,
                       std::unique_ptr<AlsaSink>& sink);

  size_t FrameBytes() const override { return frameBytes_; }
  Result Write(const char* data, size_t bytes, Wakeup& wake) override;
  std::optional<Result> TryWrite(const char* data, size_t bytes) override;
  std::vector<pollfd> WatchFds() override;
  bool Writable(std::span<pollfd> fds) override;
  bool KnownFull() const override { return full_; }
  size_t Room() override;
  int StallMs() const override { return stallMs_; }
  size_t Pause() override;
  int Resume() override;
  void Drop() override;
  void Drain() override;

 private:
  AlsaSink(alsa::Pcm pcm, size_t frameBytes, bool canPause, int stallMs);
  // Waits until the PCM can take audio (false with the signal consumed when woken, or with
  // `error` set when the device stalls or reports a failure).
  bool WaitWritable(Wakeup& wake, int& error);
  // Fetches the PCM's poll descriptors into fds_ (plus a slot for a wake-up) the first time.
  int FetchFds();
  // One write of `frames`, after one recovery from an under-run at most: the result when the
  // device took some or failed, nullopt when it is full (it is then marked full).
  std::optional<Result> Attempt(const char* data, snd_pcm_uframes_t frames);

  alsa::Pcm pcm_;
  const size_t frameBytes_;
  const bool canPause_;
  const int stallMs_;     // a device that takes nothing for this long has failed
  bool hwPaused_ = false; // paused with snd_pcm_pause
  bool dropped_ = false;  // paused by dropping (the device cannot pause)
  // The last write filled the device: the next one waits for room first instead of asking a
  // device that is known to be full.
  bool full_ = false;
  // Frames the device had room for when last asked (Room): a write that takes them all has
  // filled it. Cleared by the write.
  std::optional<snd_pcm_uframes_t> room_;
  std::vector<pollfd> fds_;  // kept between waits: no allocation per wake-up
};

}  // namespace quillon::platform::wave
