#include "platform/wave/Feeder.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/wave/WaveDevice.hpp"
#include "platform/win/win.hpp"

namespace quillon::platform::wave {

Feeder::Feeder(std::unique_ptr<Sink> sink) : sink_(std::move(sink)) {}

Feeder::~Feeder() {
  if (thread_.joinable()) Close(false);
}

void Feeder::Start(WaveDevice& device) {
  device_ = &device;
  thread_ = std::thread([this] {
    // Named so that tools listing threads (top -H, perf, gdb) tell the device's feeder apart.
    pthread_setname_np(pthread_self(), "wave-feeder");
    Loop();
  });
}

// The header was queued under the state lock before this call, so a thread that is not
// idle yet will see it when it next looks at the queue. While the thread sleeps for want of a
// header, what is queued is served on the calling thread instead (Serve): at once outside a
// message pump; from a message handler, once that thread has dispatched the messages queued
// behind it (the completions of other headers, typically, whose handlers queue more), so that
// several headers go out together. The device holds the audio of the completed headers
// meanwhile.
void Feeder::Queued() {
  if (!idle_.load()) return;
  if (platform::DeferWhileDispatching(&Feeder::Serve, this)) return;
  Serve(this);
}

void Feeder::Serve(void* self) {
  auto* feeder = static_cast<Feeder*>(self);
  if (feeder->WriteHere()) return;
  {
    std::lock_guard lock(feeder->device_->StateMutex());
    if (feeder->idle_.load() && feeder->WatchLocked()) return;
  }
  WakeIfIdle(feeder);
}

// A sound server or card whose feeder thread would wake for room, and then wake this thread
// with the completions, costs two thread switches per refill; the thread the completions go
// to waits for the room instead, and refills at once.
bool Feeder::ServableHereLocked() const {
  return command_ == Command::None && !sinkPaused_ && canWriteHere_ && device_->CanPlayLocked();
}

bool Feeder::WatchLocked() {
  if (watchFds_.empty() || !ServableHereLocked()) return false;
  if (!platform::WatchWhileLooping(device_->Window(), watchFds_, &Feeder::Watched, this)) return false;
  // A feeder thread asleep without a time limit must start timing the device's stall.
  if (!watched_ && idle_.load() && std::this_thread::get_id() != thread_.get_id()) {
    rearm_ = true;
    wake_.Signal();
  }
  watched_ = true;
  return true;
}

void Feeder::Watched(void* self, std::span<pollfd> fds) {
  auto* feeder = static_cast<Feeder*>(self);
  const bool fired = std::any_of(fds.begin(), fds.end(), [](const pollfd& p) { return p.revents != 0; });
  if (fired) {
    std::unique_lock lock(feeder->device_->StateMutex());
    // The feeder thread is awake (a command woke it): it waits for room itself.
    if (!feeder->idle_.load() || feeder->command_ != Command::None || feeder->sinkPaused_) return;
    feeder->writingHere_ = true;
    lock.unlock();
    const bool room = feeder->sink_->Writable(fds);
    lock.lock();
    feeder->writingHere_ = false;
    feeder->done_.notify_all();
    if (!room && feeder->WatchLocked()) return;  // woken for something else: wait on
  }
  Serve(self);
}

// A device that keeps up (a file, a fast plugin, a sound server with room) takes the queued
// headers at once: handing them over right here saves waking the feeder thread and, for its
// completions, this one: two thread switches each time. Order is kept (the feeder sleeps, and
// the queue is served from its front), and what the device does not take now waits at the
// front for the feeder, as any header does.
bool Feeder::WriteHere() {
  std::unique_lock lock(device_->StateMutex());
  for (;;) {
    // The feeder thread is awake (it finds the queue itself), a command is under way, or
    // there is nothing to play: nothing to do here.
    if (!idle_.load() || !ServableHereLocked()) return canWriteHere_;
    const size_t total = NextWriteLocked();
    if (total == 0) continue;
    // A device that is known to be full takes nothing until it reports room: wait for that.
    if (sink_->KnownFull()) return false;
    writingHere_ = true;
    lock.unlock();
    // Headers that must be joined for one write (the host's ring wraps between them) are
    // joined only as far as the device has room: it typically takes less than is queued.
    const size_t bytes = Adjacent(total) ? total : std::min(total, sink_->Room());
    std::optional<Sink::Result> r = Sink::Result{};
    if (bytes > 0) r = sink_->TryWrite(Joined(bytes), bytes);
    lock.lock();
    writingHere_ = false;
    done_.notify_all();
    if (!r) {
      canWriteHere_ = false;  // this sink is served by the feeder thread only
      return false;
    }
    if (r->error != 0) {
      device_->FailLocked();
      return true;
    }
    CompleteTakenLocked(r->bytes);
    servedHere_ += r->bytes;
    if (r->bytes < total) return false;  // the device is full: the feeder waits for room
  }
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
  // Nothing is served on a caller's thread any more (one under way on another thread is
  // waited for).
  platform::CancelDeferred(this);
  Run(drain ? Command::Drain : Command::Close);
  thread_.join();
}

void Feeder::Run(Command command) {
  std::unique_lock lock(device_->StateMutex());
  // A write on a caller's thread ends first: commands touch the sink.
  done_.wait(lock, [this] { return !writingHere_; });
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
    if (watched_ || sinkPaused_ || writingHere_ || !device_->CanPlayLocked()) {
      // Idle, paused or watched for: asleep until a header or a command arrives, or the
      // watching thread hands the wait back.
      idle_.store(true);
      for (;;) {
        const uint64_t served = servedHere_;
        const bool timed = watched_ && !sinkPaused_;
        const int stallMs = timed ? sink_->StallMs() : 0;
        lock.unlock();
        const bool signalled = stallMs > 0 ? wake_.Wait(std::chrono::milliseconds(stallMs)) : wake_.Wait();
        lock.lock();
        // Woken only because a watch was set meanwhile: sleep on, timing the stall.
        if (signalled && rearm_ && idle_.load() && command_ == Command::None) {
          rearm_ = false;
          continue;
        }
        // While the watching thread keeps the device going, sleep on; a device that took
        // nothing for the stall time is this thread's again, to wait for and fail.
        if (signalled || !timed || servedHere_ == served) break;
      }
      rearm_ = false;
      idle_.store(false);
      watched_ = false;
      continue;
    }
    // Queued headers stay in place while the lock is released: only this thread removes
    // headers while it is awake (WriteHere does so only while it sleeps), except a reset,
    // which waits for this thread first.
    const size_t total = NextWriteLocked();
    if (total == 0) continue;
    lock.unlock();
    const Sink::Result r = sink_->Write(Joined(total), total, wake_);
    lock.lock();
    if (r.error != 0) {
      device_->FailLocked();
      continue;
    }
    CompleteTakenLocked(r.bytes);
    if (r.bytes < total) {
      // The device is full. Idle from here on, so that the watching thread may serve the
      // queue as soon as the watch is set.
      if (!askedWatchFds_) {
        askedWatchFds_ = true;
        watchFds_ = sink_->WatchFds();
      }
      idle_.store(true);
      idle_.store(WatchLocked());
    }
  }
}

const char* Feeder::Joined(size_t total) {
  if (Adjacent(total)) return pieces_[0].first;
  staging_.resize(total);
  size_t at = 0;
  for (const auto& [piece, bytes] : pieces_) {
    const size_t n = std::min(bytes, total - at);
    std::memcpy(staging_.data() + at, piece, n);
    at += n;
    if (at == total) break;
  }
  return staging_.data();
}

void Feeder::CompleteTakenLocked(size_t taken) {
  // Every header the device took all of is done; the rest of the first one it did not
  // finish waits at the front.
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

size_t Feeder::NextWriteLocked() {
  WAVEHDR* hdr = device_->FrontLocked();
  const size_t offset = device_->FrontOffsetLocked();
  if (offset >= hdr->dwBufferLength) {
    device_->CompleteFrontLocked();
    return 0;
  }
  return Gather(hdr->lpData + offset, hdr->dwBufferLength - offset);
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

bool Feeder::Adjacent(size_t total) const {
  size_t covered = pieces_[0].second;
  for (size_t i = 1; i < pieces_.size() && covered < total; ++i) {
    if (pieces_[i - 1].first + pieces_[i - 1].second != pieces_[i].first) return false;
    covered += pieces_[i].second;
  }
  return true;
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
