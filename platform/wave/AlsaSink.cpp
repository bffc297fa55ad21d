// SPDX-License-Identifier: MIT
#include "platform/wave/AlsaSink.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

#include "platform/wave/alsa/HwParams.hpp"
#include "platform/wave/alsa/QuietErrors.hpp"

namespace quillon::platform::wave {
namespace {

// What the device holds after a header is done, and how much room it makes before it wakes
// the feeder. Headers are typically some tens of milliseconds long: a period of several of
// them lets each wake-up hand over several, so the feeder, the thread that refills them and a
// sound server behind the PCM wake a few times a second rather than once per header. A sound
// server's PCM splits its buffer into three periods at least: 600 ms in periods of 200 ms
// wakes five times a second with 400 ms still queued. The play-out at the close runs on the
// feeder thread, and a volume change rewrites what the device holds, so neither waits for the
// buffer's length.
constexpr unsigned kBufferMicros = AlsaSink::kBufferMs * 1000;
constexpr unsigned kPeriodMicros = AlsaSink::kPeriodMs * 1000;
// Recoveries from an under-run in a row, with nothing taken in between, before the device
// counts as failed.
constexpr int kMaxRecoveries = 3;
// How long a device that reported room it did not have is left before it is asked again.
constexpr int kRetryPauseMs = 5;

snd_pcm_format_t AlsaFormat(uint16_t bits) {
  switch (bits) {
    case 8: return SND_PCM_FORMAT_U8;
    case 16: return SND_PCM_FORMAT_S16_LE;
    case 24: return SND_PCM_FORMAT_S24_3LE;
    default: return SND_PCM_FORMAT_S32_LE;
  }
}

MMRESULT OpenError(int err) {
  if (err == -EBUSY || err == -EAGAIN) return MMSYSERR_ALLOCATED;
  if (err == -ENOMEM) return MMSYSERR_NOMEM;
  return MMSYSERR_NODRIVER;
}

}  // namespace

AlsaSink::AlsaSink(alsa::Pcm pcm, size_t frameBytes, bool canPause, int playoutMs, unsigned rate)
    : pcm_(std::move(pcm)), frameBytes_(frameBytes), canPause_(canPause), playoutMs_(playoutMs), rate_(rate) {}

MMRESULT AlsaSink::Open(const std::string& name, const WAVEFORMATEX& format, bool queryOnly,
                        std::unique_ptr<AlsaSink>& sink) {
  alsa::Pcm pcm;
  if (int err = pcm.Open(name, SND_PCM_STREAM_PLAYBACK); err < 0) return OpenError(err);
  snd_pcm_t* p = pcm.get();
  alsa::HwParams hw;
  if (hw.Any(p) < 0) return MMSYSERR_NODRIVER;
  if (snd_pcm_hw_params_set_access(p, hw.get(), SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(p, hw.get(), AlsaFormat(format.wBitsPerSample)) < 0 ||
      snd_pcm_hw_params_set_channels(p, hw.get(), format.nChannels) < 0 ||
      snd_pcm_hw_params_set_rate(p, hw.get(), format.nSamplesPerSec, 0) < 0)
    return WAVERR_BADFORMAT;
  if (queryOnly) return MMSYSERR_NOERROR;

  unsigned buffer = kBufferMicros, period = kPeriodMicros;
  snd_pcm_hw_params_set_buffer_time_near(p, hw.get(), &buffer, nullptr);
  snd_pcm_hw_params_set_period_time_near(p, hw.get(), &period, nullptr);
  if (int err = snd_pcm_hw_params(p, hw.get()); err < 0)
    return err == -EBUSY ? MMSYSERR_ALLOCATED : WAVERR_BADFORMAT;
  const bool canPause = snd_pcm_hw_params_can_pause(hw.get()) == 1;
  snd_pcm_hw_params_get_buffer_time(hw.get(), &buffer, nullptr);

  snd_pcm_uframes_t periodFrames = 0;
  snd_pcm_hw_params_get_period_size(hw.get(), &periodFrames, nullptr);
  snd_pcm_sw_params_t* swRaw = nullptr;
  if (snd_pcm_sw_params_malloc(&swRaw) == 0) {
    std::unique_ptr<snd_pcm_sw_params_t, decltype(&snd_pcm_sw_params_free)> sw(swRaw, snd_pcm_sw_params_free);
    if (snd_pcm_sw_params_current(p, sw.get()) == 0) {
      // Wake the feeder once a period is free; start as soon as one period is queued.
      snd_pcm_sw_params_set_avail_min(p, sw.get(), std::max<snd_pcm_uframes_t>(1, periodFrames));
      snd_pcm_sw_params_set_start_threshold(p, sw.get(), std::max<snd_pcm_uframes_t>(1, periodFrames));
      snd_pcm_sw_params(p, sw.get());
    }
  }
  sink.reset(new AlsaSink(std::move(pcm), format.nBlockAlign, canPause, static_cast<int>(buffer / 1000),
                          format.nSamplesPerSec));
  return MMSYSERR_NOERROR;
}

int AlsaSink::FetchFds() {
  // The PCM's descriptors are fetched once: they stay the same while it is open, and asking a
  // sound server's plugin for them takes its lock each time.
  if (!fds_.empty()) return 0;
  snd_pcm_t* p = pcm_.get();
  const int count = snd_pcm_poll_descriptors_count(p);
  if (count < 0) return count;
  fds_.assign(static_cast<size_t>(count) + 1, pollfd{});
  snd_pcm_poll_descriptors(p, fds_.data(), static_cast<unsigned>(count));
  return 0;
}

int AlsaSink::WaitWritable(Wakeup& wake, Clock::time_point deadline, bool pause) {
  if (const int r = FetchFds(); r < 0) return r;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return -EIO;  // the device took nothing for the stall time: it has gone
  // After a wake-up that reported room the device then did not have, only the wake-up signal
  // is waited for, briefly: asking such a device again at once would spin.
  const size_t count = fds_.size() - 1;
  pollfd* fds = pause ? &fds_[count] : fds_.data();
  const size_t n = pause ? 1 : fds_.size();
  const int timeout = static_cast<int>(pause ? std::min<long long>(left.count(), kRetryPauseMs) : left.count());
  fds_[count] = {wake.Fd(), POLLIN, 0};
  int r;
  do {
    r = poll(fds, n, timeout);
  } while (r < 0 && errno == EINTR);
  if (fds_[count].revents & POLLIN) {
    wake.Consume();
    return 1;
  }
  if (pause || r <= 0) return 0;
  unsigned short revents = 0;
  snd_pcm_poll_descriptors_revents(pcm_.get(), fds_.data(), static_cast<unsigned>(count), &revents);
  // An under-run shows here too; the next attempt reports the state and recovers from it.
  if ((revents & POLLERR) && snd_pcm_state(pcm_.get()) == SND_PCM_STATE_DISCONNECTED) return -ENODEV;
  return 0;
}

Sink::Result AlsaSink::Write(const char* data, size_t bytes, Wakeup& wake) {
  alsa::QuietErrors quiet;  // failures are reported through the result codes
  snd_pcm_t* p = pcm_.get();
  const auto frames = static_cast<snd_pcm_sframes_t>(bytes / frameBytes_);
  if (frames == 0) return {};
  // A stall is measured in time: however often the device wakes the feeder, a write that gets
  // nothing through for the stall time fails it.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kStallMs);
  int recoveries = 0;
  bool pause = false;  // the last wait was a poll that reported room, which was not there
  for (;;) {
    // Offered no more than the device has room for: asked for more, a non-blocking PCM may
    // answer EAGAIN while it has room for less than a period.
    snd_pcm_sframes_t n = snd_pcm_avail_update(p);
    if (n > 0) n = snd_pcm_writei(p, data, static_cast<snd_pcm_uframes_t>(std::min(frames, n)));
    if (n > 0) return {static_cast<size_t>(n) * frameBytes_, 0};
    if (n == -EPIPE || n == -ESTRPIPE || n == -EINTR) {
      // Under-run (or suspend): start again silently with what comes next. A device that keeps
      // answering so without taking anything (a sound server's dead connection) has failed.
      if (++recoveries > kMaxRecoveries || Clock::now() >= deadline) return Failed(static_cast<int>(n));
      if (int err = snd_pcm_recover(p, static_cast<int>(n), 1); err < 0) return Failed(err);
      continue;
    }
    if (n < 0 && n != -EAGAIN) return Failed(static_cast<int>(n));
    const int w = WaitWritable(wake, deadline, pause);
    if (w < 0) return Failed(w);
    if (w > 0) return {};
    pause = !pause;
  }
}

Sink::Backlog AlsaSink::Held() {
  alsa::QuietErrors quiet;
  snd_pcm_t* p = pcm_.get();
  // The delay counts what the PCM and whatever is behind it (a sound server) have not played.
  // A starved or failed PCM holds nothing that will be heard.
  snd_pcm_sframes_t delay = 0;
  if (snd_pcm_delay(p, &delay) < 0 || delay < 0) delay = 0;
  return {static_cast<size_t>(delay) * frameBytes_, snd_pcm_state(p) == SND_PCM_STATE_RUNNING};
}

Sink::Result AlsaSink::Failed(int error) {
  error_ = error;
  return {0, error};
}

size_t AlsaSink::Pause() {
  alsa::QuietErrors quiet;
  snd_pcm_t* p = pcm_.get();
  const snd_pcm_state_t state = snd_pcm_state(p);
  if (state == SND_PCM_STATE_RUNNING && canPause_ && snd_pcm_pause(p, 1) == 0) {
    hwPaused_ = true;
    return 0;
  }
  // No pause on this device: drop what it holds and hand back what was not heard yet.
  snd_pcm_sframes_t delay = 0;
  if (state == SND_PCM_STATE_RUNNING || state == SND_PCM_STATE_PREPARED) {
    if (snd_pcm_delay(p, &delay) < 0) delay = 0;
  }
  snd_pcm_drop(p);
  dropped_ = true;
  return static_cast<size_t>(std::max<snd_pcm_sframes_t>(0, delay)) * frameBytes_;
}

int AlsaSink::Resume() {
  alsa::QuietErrors quiet;
  snd_pcm_t* p = pcm_.get();
  if (hwPaused_) {
    hwPaused_ = false;
    if (snd_pcm_pause(p, 0) == 0) return 0;
  }
  dropped_ = false;
  const snd_pcm_state_t state = snd_pcm_state(p);
  if (state == SND_PCM_STATE_PREPARED || state == SND_PCM_STATE_RUNNING) return 0;
  const int r = snd_pcm_prepare(p);
  return r < 0 ? r : 0;
}

void AlsaSink::Drop() {
  alsa::QuietErrors quiet;
  snd_pcm_t* p = pcm_.get();
  snd_pcm_drop(p);
  snd_pcm_prepare(p);
  hwPaused_ = false;
  dropped_ = false;
}

int AlsaSink::Drain() {
  alsa::QuietErrors quiet;
  // ALSA's drain answers 0 after a write that failed: a device that failed says so here.
  if (error_ < 0) return error_;
  snd_pcm_t* p = pcm_.get();
  if (snd_pcm_state(p) == SND_PCM_STATE_DISCONNECTED) return -ENODEV;
  // When the last frame will be heard, by the heard clock: a sound server's drain ends once it
  // has taken everything, which its sink may still be playing.
  snd_pcm_sframes_t delay = 0;
  if (snd_pcm_delay(p, &delay) < 0 || delay < 0) delay = 0;
  const Clock::time_point heardEnd =
      Clock::now() + std::chrono::microseconds(static_cast<int64_t>(delay) * 1000000 / std::max(1u, rate_));
  // Blocking for the drain: it returns once the device has played what it holds. An under-run
  // on the way means that everything was played.
  snd_pcm_nonblock(p, 0);
  const int r = snd_pcm_drain(p);
  if (r < 0 && r != -EPIPE && r != -ESTRPIPE) return r;
  std::this_thread::sleep_until(heardEnd);
  return 0;
}

}  // namespace quillon::platform::wave
