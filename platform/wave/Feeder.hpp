#pragma once
// The output of a real device (ALSA or Null output): a feeder thread that writes the queued
// headers in order into a Sink and completes each one as soon as the sink has taken all of
// it. Commands (reset, pause, restart, close) are carried out by the feeder thread itself, so
// only that thread ever touches the sink; the calling thread waits until they are done.

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "platform/wave/Sink.hpp"
#include "platform/wave/Wakeup.hpp"
#include "platform/wave/WaveOutput.hpp"

namespace quillon::platform::wave {

class Feeder : public WaveOutput {
 public:
  explicit Feeder(std::unique_ptr<Sink> sink);
  ~Feeder() override;

  void Start(WaveDevice& device) override;
  void Queued() override;
  void Reset() override;
  void Pause() override;
  void Restart() override;
  void Close(bool drain) override;

  // Whether the feeder thread sleeps for want of a header (for tests).
  bool Idle() const { return idle_.load(); }

 private:
  enum class Command { None, Reset, Pause, Restart, Close, Drain };
  // Hands `command` to the feeder thread and waits until it has been carried out.
  void Run(Command command);
  void Loop();
  // Lists in pieces_ the next write, from the front of the queue (which holds a header); 0
  // when the front header had nothing left to hand over: it is completed, look again.
  size_t NextWriteLocked();
  // Lists in pieces_ the bytes of the next write: the front header's rest (`front`, `bytes`)
  // and the whole-frame headers queued behind it, within kGatherHeaders and kGatherBytes.
  // Answers their total. Called with the state lock held.
  size_t Gather(const char* front, size_t bytes);
  // Whether the pieces holding the first `total` bytes follow each other in memory (a host's
  // ring of buffers in one block): they are then written as they stand, without joining.
  bool Adjacent(size_t total) const;
  // Serves the queue on the calling thread (WriteHere); when the device is full, has this
  // thread wait for room if it can (WatchLocked), else wakes the feeder thread.
  static void Serve(void* self);
  // A watch set by WatchLocked has run on the completions' thread: serves the queue when the
  // device has room (or the thread's loop ended), else watches again.
  static void Watched(void* self, std::span<pollfd> fds);
  // While the feeder thread sleeps and headers wait for a full device: has the thread that the
  // completions go to wait for the device's room too, if it waits for messages in
  // RunMessageLoop. True when it does; the feeder thread then need not wake for each refill.
  // State lock held.
  bool WatchLocked();
  // Whether a thread other than the feeder may hand the queue over now, as far as commands,
  // pause, the sink and the queue go (the feeder must sleep too). State lock held.
  bool ServableHereLocked() const;
  // While the feeder thread sleeps, hands the queued headers to the sink on the calling
  // thread, as far as the sink takes them at once. False when the feeder thread must go on.
  bool WriteHere();
  // The first `total` bytes listed in pieces_ as one block: in place when adjacent, else
  // joined in staging_.
  const char* Joined(size_t total);
  // Completes the headers of the last write that the device took all of (`taken` bytes), and
  // moves the front offset past what it took of the next one. State lock held.
  void CompleteTakenLocked(size_t taken);
  // Wakes the feeder thread if it sleeps for want of a header.
  static void WakeIfIdle(void* self);
  // Carries out a command on the feeder thread; `lock` holds the device's state lock.
  // False when the thread must end.
  bool Execute(Command command, std::unique_lock<std::mutex>& lock);

  static constexpr size_t kGatherHeaders = 8;
  static constexpr size_t kGatherBytes = 64 * 1024;

  std::unique_ptr<Sink> sink_;
  std::vector<std::pair<const char*, size_t>> pieces_;  // the write under way, header by header
  std::vector<char> staging_;                          // several headers' bytes, joined
  WaveDevice* device_ = nullptr;
  Wakeup wake_;
  // Set (under the device's state lock) while the thread sleeps for want of a header: only
  // then does a newly queued header need a wake-up; a busy thread finds it by itself.
  std::atomic<bool> idle_{false};
  // Guarded by the device's state lock.
  Command command_ = Command::None;
  std::condition_variable done_;
  bool sinkPaused_ = false;
  // A caller is writing to the sink (WriteHere): the feeder thread and commands leave the
  // sink alone meanwhile; done_ is notified when it ends.
  bool writingHere_ = false;
  // Cleared for good once the sink turns out to take audio on the feeder thread only.
  bool canWriteHere_ = true;
  // The sink's descriptors for WatchLocked, asked for once by the feeder thread.
  std::vector<pollfd> watchFds_;
  bool askedWatchFds_ = false;
  uint64_t servedHere_ = 0;  // bytes handed over by WriteHere, in all (state lock)
  // The completions' thread waits for room (WatchLocked); while it does, the sleeping feeder
  // thread times the device's stall. rearm_: it was asleep without a limit when the watch came.
  bool watched_ = false;
  bool rearm_ = false;
  std::thread thread_;
};

}  // namespace quillon::platform::wave
