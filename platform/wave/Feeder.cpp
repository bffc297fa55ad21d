#include "platform/wave/Feeder.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/wave/WaveDevice.hpp"
#include "platform/win/win.hpp"

namespace quillon::platform::wave {

Feeder::Feeder(std::unique_ptr<Sink> sink) : sink_(std::move(sink)) {}

Feeder::~Feeder() {
  platform::CancelDeferred(this);
  if (thread_.joinable()) Close(false);
}

void Feeder::Start(WaveDevice& device) {
  device_ = &device;
  thread_ = std::thread([this] { Loop(); });
}

// The header was queued under the state lock before this call, so a thread that is not
// idle yet will see it when it next looks at the queue. An idle one is woken at once, unless
// the header comes from a message handler: then the wake-up waits until that thread has
// dispatched the messages queued behind it (the completions of other headers, typically,
// whose handlers queue more), so that one wake-up hands over several headers instead of
// each costing one. The device holds the audio of those completed headers meanwhile.
void Feeder::Queued() {
  if (!idle_.load()) return;
  if (platform::DeferWhileDispatching(&Feeder::WakeIfIdle, this)) return;
  WakeIfIdle(this);
}

void Feeder::WakeIfIdle(void* self) {
  auto* feeder = static_cast<Feeder*>(self);
  if (feeder->idle_.exchange(false)) feeder->wake_.Signal();
}
void Feeder::Reset() { Run(Command::Reset); }
void Feeder::Pause() { Run(Command::Pause); }
void Feeder::Restart() { Run(Command::Restart); }

void Feeder::Close(bool drain) {
  if (!thread_.joinable()) return;
  Run(drain ? Command::Drain : Command::Close);
  thread_.join();
}

void Feeder::Run(Command command) {
  std::unique_lock lock(device_->StateMutex());
  command_ = command;
  wake_.Signal();
  done_.wait(lock, [this] { return command_ == Command::None; });
}

void Feeder::Loop() {
  std::unique_lock lock(device_->StateMutex());
  for (;;) {
    if (command_ != Command::None) {
      const bool goOn = Execute(command_, lock);
      command_ = Command::None;
      done_.notify_all();
      if (!goOn) return;
      continue;
    }
    // The sink stays paused until the restart command has resumed it, even once the device
    // no longer counts as paused.
    if (sinkPaused_ || !device_->CanPlayLocked()) {
      // Idle or paused: asleep until a header or a command arrives.
      idle_.store(true);
      lock.unlock();
      wake_.Wait();
      lock.lock();
      idle_.store(false);
      continue;
    }
    // Queued headers stay in place while the lock is released: only this thread removes
    // headers, except a reset, which waits for this thread first.
    WAVEHDR* hdr = device_->FrontLocked();
    const size_t offset = device_->FrontOffsetLocked();
    if (offset >= hdr->dwBufferLength) {
      device_->CompleteFrontLocked();
      continue;
    }
    const size_t total = Gather(hdr->lpData + offset, hdr->dwBufferLength - offset);
    lock.unlock();
    const char* data = pieces_[0].first;
    if (pieces_.size() > 1) {
      staging_.resize(total);
      size_t at = 0;
      for (const auto& [piece, bytes] : pieces_) {
        std::memcpy(staging_.data() + at, piece, bytes);
        at += bytes;
      }
      data = staging_.data();
    }
    const Sink::Result r = sink_->Write(data, total, wake_);
    lock.lock();
    if (r.error != 0) {
      device_->FailLocked();
      continue;
    }
    // Every header the device took all of is done; the rest of the first one it did not
    // finish waits at the front.
    size_t taken = r.bytes;
    for (size_t i = 0; i < pieces_.size(); ++i) {
      WAVEHDR* front = device_->FrontLocked();
      size_t& done = device_->FrontOffsetLocked();
      const size_t left = front->dwBufferLength - done;
      if (taken < left) {
        done += taken;
        break;
      }
      taken -= left;
      device_->CompleteFrontLocked();
    }
  }
}

size_t Feeder::Gather(const char* front, size_t bytes) {
  // The headers queued behind the front one go out in the same write while each holds whole
  // frames (a part frame ends a write, where the device drops it), so that a device with room
  // for a period takes it in one call instead of a call per header.
  pieces_.assign(1, {front, bytes});
  size_t total = bytes;
  const size_t frame = sink_->FrameBytes();
  if (frame == 0 || bytes % frame != 0) return total;
  for (size_t i = 1; i < kGatherHeaders; ++i) {
    const WAVEHDR* next = device_->QueuedLocked(i);
    if (next == nullptr || next->dwBufferLength == 0 || total + next->dwBufferLength > kGatherBytes) break;
    pieces_.emplace_back(next->lpData, next->dwBufferLength);
    total += next->dwBufferLength;
    if (next->dwBufferLength % frame != 0) break;
  }
  return total;
}

bool Feeder::Execute(Command command, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  switch (command) {
    case Command::Reset:
      sink_->Drop();
      break;
    case Command::Pause: {
      const size_t dropped = sink_->Pause();
      lock.lock();
      size_t& offset = device_->FrontOffsetLocked();
      offset -= std::min(offset, dropped);
      sinkPaused_ = true;
      return true;
    }
    case Command::Restart: {
      const int r = sinkPaused_ ? sink_->Resume() : 0;
      lock.lock();
      sinkPaused_ = false;
      if (r < 0) device_->FailLocked();
      return true;
    }
    case Command::Drain:
      sink_->Drain();
      lock.lock();
      return false;
    case Command::Close:
    case Command::None:
      sink_->Drop();
      lock.lock();
      return false;
  }
  lock.lock();
  return true;
}

}  // namespace quillon::platform::wave
