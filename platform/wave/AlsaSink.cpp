#include "platform/wave/AlsaSink.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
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
// wakes five times a second with 400 ms still queued. A longer buffer would wake less often
// still, but the close at the end of a file waits while the device plays it out.
constexpr unsigned kBufferMicros = 600000;
constexpr unsigned kPeriodMicros = 200000;
// Wake-ups in a row that let nothing through before the device counts as broken (guards
// against a plugin whose descriptors report ready while it takes nothing).
constexpr int kMaxIdleWakeups = 1000;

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

AlsaSink::AlsaSink(alsa::Pcm pcm, size_t frameBytes, bool canPause, int stallMs)
    : pcm_(std::move(pcm)), frameBytes_(frameBytes), canPause_(canPause), stallMs_(stallMs) {}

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
  const int stallMs = std::max(2000, static_cast<int>(buffer / 1000) * 4);
  sink.reset(new AlsaSink(std::move(pcm), format.nBlockAlign, canPause, stallMs));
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

std::vector<pollfd> AlsaSink::WatchFds() {
  if (FetchFds() < 0) return {};
  return {fds_.begin(), fds_.end() - 1};
}

bool AlsaSink::Writable(std::span<pollfd> fds) {
  alsa::QuietErrors quiet;
  unsigned short revents = 0;
  // When the descriptors cannot be read, the write that follows tells what is wrong.
  const bool room = snd_pcm_poll_descriptors_revents(pcm_.get(), fds.data(), static_cast<unsigned>(fds.size()), &revents) < 0 ||
                    (revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) != 0;
  if (room) full_ = false;
  return room;
}

size_t AlsaSink::Room() {
  alsa::QuietErrors quiet;
  const snd_pcm_sframes_t frames = snd_pcm_avail_update(pcm_.get());
  // An under-run or a failure: the write reports it (and recovers from an under-run).
  if (frames < 0) return SIZE_MAX;
  room_ = static_cast<snd_pcm_uframes_t>(frames);
  if (frames == 0) full_ = true;
  return static_cast<size_t>(frames) * frameBytes_;
}

bool AlsaSink::WaitWritable(Wakeup& wake, int& error) {
  snd_pcm_t* p = pcm_.get();
  std::vector<pollfd>& fds = fds_;
  if (const int r = FetchFds(); r < 0) {
    error = r;
    return false;
  }
  const size_t count = fds.size() - 1;
  fds[count] = {wake.Fd(), POLLIN, 0};
  int r;
  do {
    r = poll(fds.data(), fds.size(), stallMs_);
  } while (r < 0 && errno == EINTR);
  if (fds[count].revents & POLLIN) {
    wake.Consume();
    return false;
  }
  if (r == 0) {
    error = -EIO;  // the device took nothing for a long time: it has gone
    return false;
  }
  unsigned short revents = 0;
  snd_pcm_poll_descriptors_revents(p, fds.data(), static_cast<unsigned>(count), &revents);
  if (revents & POLLERR) {
    // An under-run shows here too; the next write reports the state and recovers from it.
    if (snd_pcm_state(p) == SND_PCM_STATE_DISCONNECTED) {
      error = -ENODEV;
      return false;
    }
  }
  return true;
}

std::optional<Sink::Result> AlsaSink::Attempt(const char* data, snd_pcm_uframes_t frames) {
  snd_pcm_t* p = pcm_.get();
  const std::optional<snd_pcm_uframes_t> room = std::exchange(room_, std::nullopt);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const snd_pcm_sframes_t n = snd_pcm_writei(p, data, frames);
    if (n > 0) {
      const auto taken = static_cast<snd_pcm_uframes_t>(n);
      full_ = taken < frames || (room && taken >= *room);
      return Result{static_cast<size_t>(n) * frameBytes_, 0};
    }
    if (n == -EPIPE || n == -ESTRPIPE || n == -EINTR) {
      // Under-run (or suspend): start again silently with what comes next.
      if (int err = snd_pcm_recover(p, static_cast<int>(n), 1); err < 0) return Result{0, err};
      continue;
    }
    if (n < 0 && n != -EAGAIN) return Result{0, static_cast<int>(n)};
    break;
  }
  full_ = true;
  return std::nullopt;
}

Sink::Result AlsaSink::Write(const char* data, size_t bytes, Wakeup& wake) {
  alsa::QuietErrors quiet;  // failures are reported through the result codes
  const auto frames = static_cast<snd_pcm_uframes_t>(bytes / frameBytes_);
  if (frames == 0) return {bytes, 0};  // a part frame cannot be played
  if (full_) {
    int error = 0;
    if (!WaitWritable(wake, error)) return {0, error};
  }
  for (int idle = 0; idle < kMaxIdleWakeups; ++idle) {
    if (const std::optional<Result> r = Attempt(data, frames)) return *r;
    int error = 0;
    if (!WaitWritable(wake, error)) return {0, error};
  }
  return {0, -EIO};
}

std::optional<Sink::Result> AlsaSink::TryWrite(const char* data, size_t bytes) {
  alsa::QuietErrors quiet;
  const auto frames = static_cast<snd_pcm_uframes_t>(bytes / frameBytes_);
  if (frames == 0) return Result{bytes, 0};
  if (const std::optional<Result> r = Attempt(data, frames)) return r;
  return Result{0, 0};  // full: the feeder waits for room
}

size_t AlsaSink::Pause() {
  alsa::QuietErrors quiet;
  full_ = false;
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
  full_ = false;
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
  full_ = false;
  snd_pcm_t* p = pcm_.get();
  snd_pcm_drop(p);
  snd_pcm_prepare(p);
  hwPaused_ = false;
  dropped_ = false;
}

void AlsaSink::Drain() {
  alsa::QuietErrors quiet;
  snd_pcm_t* p = pcm_.get();
  // Blocking for the drain: it returns once the device has played what it holds.
  snd_pcm_nonblock(p, 0);
  snd_pcm_drain(p);
}

}  // namespace quillon::platform::wave
