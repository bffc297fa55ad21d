// SPDX-License-Identifier: MIT
#include "platform/wave/Feeder.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/wave/Volume.hpp"
#include "platform/wave/Watchdog.hpp"
#include "platform/wave/WaveDevice.hpp"

namespace quillon::platform::wave {

using Clock = std::chrono::steady_clock;

// What the feeder thread needs while it is inside a sink call: a thread that was given up on
// may return from the call long after the device and the feeder are gone, so it keeps these
// alive itself.
struct Feeder::Core {
  explicit Core(std::unique_ptr<Sink> s) : sink(std::move(s)) {}
  std::unique_ptr<Sink> sink;
  Wakeup wake;
  std::vector<char> staging;  // what the sink is handed: copies, never the host's buffers
  std::vector<char> scaled;   // staging's bytes at the device's volume, when it is not unity
  // The device, kept alive by a close that left its play-out to the thread; released by the
  // thread as it ends.
  std::shared_ptr<WaveDevice> closing;
  // Held by the feeder thread whenever it is outside a sink call: whoever gives up on the
  // device takes it first, so that a thread given up on never touches the device again.
  std::mutex gate;
  bool inCall = false;     // under gate
  bool abandoned = false;  // under gate
  uint64_t watch = 0;
};

Feeder::Feeder(std::unique_ptr<Sink> sink)
    : core_(std::make_shared<Core>(std::move(sink))),
      frame_(std::max<size_t>(1, core_->sink->FrameBytes())) {}

Feeder::~Feeder() {
  if (thread_.joinable()) Close(false);
  Watchdog::Instance().Remove(watch_);
}

void Feeder::Start(WaveDevice& device) {
  device_ = &device;
  // The device's whole buffer and a period more, in bytes.
  keepBytes_ = static_cast<uint64_t>(core_->sink->PlayoutMs() + 250) * device.Format().nAvgBytesPerSec / 1000;
  watch_ = Watchdog::Instance().Add([this] { GiveUp(); });
  core_->watch = watch_;
  thread_ = std::thread([this, core = core_] {
    // Named so that tools listing threads (top -H, perf, gdb) tell the device's feeder apart.
    pthread_setname_np(pthread_self(), "wave-feeder");
    Loop(*core);
    // A sink left open by a thread given up on is closed here, off the host's thread.
    core->sink.reset();
    // Last: this may destroy the device, and this feeder with it (nothing of it is touched
    // from here on).
    std::shared_ptr<WaveDevice> closing;
    {
      std::lock_guard gate(core->gate);
      closing = std::move(core->closing);
    }
    if (closing) {
      // No give-up may run once the device is gone.
      Watchdog::Instance().Remove(core->watch);
      closing.reset();
    }
  });
}

// The header was queued under the state lock before this call, so a thread that is not idle
// yet will see it when it next looks at the queue.
void Feeder::Queued() {
  if (idle_.exchange(false)) core_->wake.Signal();
}

bool Feeder::Reset() { return Run(Command::Reset); }
bool Feeder::Pause() { return Run(Command::Pause); }
bool Feeder::Restart() { return Run(Command::Restart); }

bool Feeder::Close(bool drain) {
  if (device_ == nullptr) return true;
  if (thread_.joinable()) {
    Run(drain ? Command::Drain : Command::Close);
    bool gaveUp;
    {
      std::lock_guard lock(device_->StateMutex());
      gaveUp = gaveUp_;
    }
    // A thread given up on ends by itself if its call ever returns.
    if (gaveUp)
      thread_.detach();
    else
      thread_.join();
    Watchdog::Instance().Remove(watch_);
  }
  std::lock_guard lock(device_->StateMutex());
  return !closeFailed_;
}

bool Feeder::CloseLater(std::shared_ptr<WaveDevice> device) {
  if (device_ == nullptr || !thread_.joinable()) return false;
  {
    std::lock_guard gate(core_->gate);
    if (core_->abandoned) return false;
    core_->closing = std::move(device);
  }
  std::lock_guard lock(device_->StateMutex());
  closingLater_ = true;
  command_ = Command::Drain;
  core_->wake.Signal();
  // The thread ends by itself, and may be the one that destroys this feeder.
  thread_.detach();
  return true;
}

void Feeder::VolumeChanged() {
  if (device_ == nullptr) return;
  std::lock_guard lock(device_->StateMutex());
  volumeChanged_ = true;
  // A change soon after the last rewrite waits for the thread's next look at the device.
  if (Clock::now() - rewrittenAt_ >= kRewriteEvery) core_->wake.Signal();
}

bool Feeder::Run(Command command) {
  std::unique_lock lock(device_->StateMutex());
  if (gaveUp_) return false;
  command_ = command;
  commandFailed_ = false;
  core_->wake.Signal();
  // Bounded: the thread carries commands out between sink calls, and the watchdog gives up
  // on a sink call that does not return in time.
  done_.wait(lock, [this] { return command_ == Command::None || gaveUp_; });
  return !gaveUp_ && !commandFailed_;
}

void Feeder::GiveUp() {
  {
    std::lock_guard gate(core_->gate);
    if (!core_->inCall || core_->abandoned) return;
    core_->abandoned = true;
  }
  std::lock_guard lock(device_->StateMutex());
  gaveUp_ = true;
  closeFailed_ = true;
  device_->FailLocked();
  // A play-out left to the thread ends here: the thread may never come back.
  if (closingLater_ && !closeNoticed_) {
    closeNoticed_ = true;
    device_->ClosedLocked(MMSYSERR_NODRIVER);
  }
  done_.notify_all();
}

template <typename Call>
bool Feeder::Outside(Core& core, std::unique_lock<std::mutex>& gate,
                     std::unique_lock<std::mutex>& lock, int limitMs, Call&& call) {
  core.inCall = true;
  lock.unlock();
  gate.unlock();
  Watchdog& watchdog = Watchdog::Instance();
  watchdog.Arm(core.watch, std::chrono::milliseconds(limitMs));
  call();
  watchdog.Disarm(core.watch);
  gate.lock();
  core.inCall = false;
  if (core.abandoned) return false;
  lock.lock();
  return true;
}

void Feeder::Loop(Core& core) {
  std::unique_lock gate(core.gate);
  std::unique_lock lock(device_->StateMutex());
  // A write may wait for room up to the stall time inside the sink, which then fails it
  // itself; the watchdog is for a write that does not come back at all.
  const int stallMs = core.sink->StallMs();
  for (;;) {
    if (command_ != Command::None) {
      const Command command = command_;
      if (!Execute(command, core, gate, lock)) return;
      command_ = Command::None;
      done_.notify_all();
      if (command == Command::Drain && closingLater_ && !closeNoticed_) {
        closeNoticed_ = true;
        device_->ClosedLocked(closeFailed_ ? MMSYSERR_NODRIVER : MMSYSERR_NOERROR);
      }
      if (command == Command::Close || command == Command::Drain) return;
      continue;
    }
    // The sink stays paused until the restart command has resumed it, even once the device
    // no longer counts as paused.
    if (sinkPaused_ || !device_->CanPlayLocked()) {
      idle_.store(true);
      lock.unlock();
      gate.unlock();
      core.wake.Wait();
      gate.lock();
      lock.lock();
      idle_.store(false);
      continue;
    }
    if (volumeChanged_ && written_ > base_ && Clock::now() - rewrittenAt_ >= kRewriteEvery) {
      // What the device holds and has not played yet is handed over again at the new volume:
      // staging still holds it, as for a pause that drops it.
      Sink::Backlog held;
      if (!Outside(core, gate, lock, stallMs, [&] {
            held = core.sink->Held();
            core.sink->Drop();
          }))
        return;
      volumeChanged_ = false;
      rewrittenAt_ = Clock::now();
      const uint64_t unheard = std::min<uint64_t>(held.bytes - held.bytes % frame_, written_ - base_);
      written_ -= unheard;
      PublishLocked({0, false}, rewrittenAt_);
      continue;
    }
    if (volumeChanged_ && written_ == base_) volumeChanged_ = false;  // nothing handed over yet
    FillLocked(core);
    const size_t whole = static_cast<size_t>(copied_ - written_) / frame_ * frame_;
    if (whole == 0) {  // only a part frame is left, and nothing queued behind it
      CompleteLocked();
      continue;
    }
    const char* data = core.staging.data() + (written_ - base_);
    size_t offer = whole;
    // At a volume other than unity a copy is scaled, a bounded stretch at a time: what the
    // device does not take is scaled again with the volume of the next write.
    if (const uint32_t volume = device_->VolumeLocked(); volume != kUnityVolume) {
      offer = std::min(whole, kScaledBytes / frame_ * frame_);
      if (offer == 0) offer = whole;
      core.scaled.resize(offer);
      ApplyVolume(data, core.scaled.data(), offer, device_->Format(), volume);
      data = core.scaled.data();
    }
    Sink::Result r;
    Sink::Backlog held;
    Clock::time_point at;
    if (!Outside(core, gate, lock, stallMs + 500, [&] {
          r = core.sink->Write(data, offer, core.wake);
          if (r.error != 0) return;
          held = core.sink->Held();
          at = Clock::now();
        }))
      return;
    if (r.error != 0) {
      FailLocked(core);
      continue;
    }
    written_ += r.bytes - r.bytes % frame_;
    PublishLocked(held, at);
    CompleteLocked();
  }
}

bool Feeder::Execute(Command command, Core& core, std::unique_lock<std::mutex>& gate,
                     std::unique_lock<std::mutex>& lock) {
  Sink& sink = *core.sink;
  const int stallMs = sink.StallMs();
  switch (command) {
    case Command::Reset:
      if (!Outside(core, gate, lock, stallMs, [&] { sink.Drop(); })) return false;
      ClearStaging(core);  // the device hands every queued header back
      return true;
    case Command::Pause: {
      size_t dropped = 0;
      Sink::Backlog held;
      if (!Outside(core, gate, lock, stallMs, [&] {
            dropped = sink.Pause();
            held = sink.Held();
          }))
        return false;
      // What the device dropped is handed over again: staging still holds it.
      written_ = std::max(base_, written_ - std::min<uint64_t>(dropped, written_));
      sinkPaused_ = true;
      PublishLocked(held, Clock::now());
      return true;
    }
    case Command::Restart: {
      int r = 0;
      Sink::Backlog held;
      if (sinkPaused_ && !Outside(core, gate, lock, stallMs, [&] {
            r = sink.Resume();
            held = sink.Held();
          }))
        return false;
      if (!sinkPaused_) return true;
      sinkPaused_ = false;
      PublishLocked(held, Clock::now());
      if (r < 0) {
        FailLocked(core);
        commandFailed_ = true;
      }
      return true;
    }
    case Command::Drain: {
      // A part frame left at the very end cannot be played: it is dropped.
      int r = 0;
      // Bounded by the stall time like any call, as long as that leaves the device time to
      // play out its buffer (and a sound server its latency).
      const int limitMs = std::max(stallMs, sink.PlayoutMs() + 500);
      if (!Outside(core, gate, lock, limitMs, [&] {
            r = sink.Drain();
            core.sink.reset();
          }))
        return false;
      closeFailed_ = r < 0;
      return true;
    }
    case Command::Close:
    case Command::None:
      return Outside(core, gate, lock, stallMs, [&] {
        sink.Drop();
        core.sink.reset();
      });
  }
  return true;
}

void Feeder::FillLocked(Core& core) {
  // Staging keeps what the device may still hold, for a pause that drops it; what lies before
  // is dropped once it is half of staging, so that each byte is moved once at most.
  uint64_t keep = written_ > keepBytes_ ? written_ - keepBytes_ : 0;
  keep -= keep % frame_;
  if (keep > base_ && keep - base_ >= core.staging.size() / 2) {
    core.staging.erase(core.staging.begin(), core.staging.begin() + static_cast<std::ptrdiff_t>(keep - base_));
    base_ = keep;
  }
  for (size_t i = ends_.size(); copied_ - written_ < kStagingBytes; ++i) {
    const WAVEHDR* hdr = device_->QueuedLocked(i);
    if (hdr == nullptr) break;
    const size_t room = kStagingBytes - static_cast<size_t>(copied_ - written_);
    const size_t n = std::min<size_t>(hdr->dwBufferLength - copyOffset_, room);
    if (n > 0) core.staging.insert(core.staging.end(), hdr->lpData + copyOffset_, hdr->lpData + copyOffset_ + n);
    copied_ += n;
    copyOffset_ += n;
    if (copyOffset_ < hdr->dwBufferLength) break;
    ends_.push_back(copied_);
    copyOffset_ = 0;
  }
}

void Feeder::CompleteLocked() {
  // A header whose last bytes are a part frame is done once everything before that frame is
  // written: the part frame waits in staging for the bytes of the next header.
  while (!ends_.empty() && ends_.front() < written_ + frame_) {
    ends_.pop_front();
    device_->CompleteFrontLocked();
  }
}

void Feeder::ClearStaging(Core& core) {
  core.staging.clear();
  base_ = written_ = copied_ = 0;
  ends_.clear();
  copyOffset_ = 0;
  clockWritten_ = clockHeld_ = 0;
  clockPlaying_ = false;
}

void Feeder::PublishLocked(const Sink::Backlog& held, Clock::time_point at) {
  clockWritten_ = written_;
  clockHeld_ = std::min<uint64_t>(held.bytes, written_);
  clockPlaying_ = held.playing && !sinkPaused_;
  clockAt_ = at;
}

std::optional<uint64_t> Feeder::HeardBytes() {
  if (device_ == nullptr) return 0;
  std::lock_guard lock(device_->StateMutex());
  uint64_t heard = clockWritten_ - clockHeld_;
  // Between the feeder's looks at the device (a few times a second), the device plays on at
  // its rate; never beyond what it was given.
  if (clockPlaying_) {
    const double played = std::chrono::duration<double>(Clock::now() - clockAt_).count() *
                          device_->Format().nAvgBytesPerSec;
    heard += static_cast<uint64_t>(std::max(0.0, played));
  }
  return std::min(heard, clockWritten_);
}

void Feeder::FailLocked(Core& core) {
  ClearStaging(core);
  device_->FailLocked();
}

}  // namespace quillon::platform::wave
