#include "platform/wave/Feeder.hpp"

#include <algorithm>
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
    // The front header stays in place while the lock is released: only this thread removes
    // headers, except a reset, which waits for this thread first.
    WAVEHDR* hdr = device_->FrontLocked();
    const size_t offset = device_->FrontOffsetLocked();
    if (offset >= hdr->dwBufferLength) {
      device_->CompleteFrontLocked();
      continue;
    }
    lock.unlock();
    const Sink::Result r = sink_->Write(hdr->lpData + offset, hdr->dwBufferLength - offset, wake_);
    lock.lock();
    if (r.error != 0) {
      device_->FailLocked();
      continue;
    }
    size_t& done = device_->FrontOffsetLocked();
    done += r.bytes;
    if (done >= hdr->dwBufferLength) device_->CompleteFrontLocked();
  }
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
