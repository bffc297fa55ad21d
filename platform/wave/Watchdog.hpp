// SPDX-License-Identifier: MIT
#pragma once
// Gives up on device calls that do not come back in time. A caller arms its entry with a limit
// before a call that may block inside a device (a sound server that stops answering can keep
// an ALSA call waiting for ever) and disarms it when the call returns; if the limit passes
// first, the entry's give-up function runs on the watchdog's thread. One thread serves the
// whole process; it sleeps while nothing is armed and wakes about once per limit while calls
// come and go.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace quillon::platform::wave {

class Watchdog {
 public:
  using Clock = std::chrono::steady_clock;

  // The process's watchdog (never destroyed: abandoned calls may return at any time).
  static Watchdog& Instance();

  // Every member may be called from any thread.
  // Registers `giveUp`, which runs at most once per arming; answers the entry's id.
  uint64_t Add(std::function<void()> giveUp);
  // Gives up on the entry `limit` from now unless it is disarmed first.
  void Arm(uint64_t id, std::chrono::milliseconds limit);
  void Disarm(uint64_t id);
  // Unregisters the entry. Once it returns its give-up function neither runs nor will run
  // (one under way is waited for: it must not call Remove itself). Unknown ids are ignored.
  void Remove(uint64_t id);

 private:
  Watchdog() = default;
  void Loop();

  struct Entry {
    std::function<void()> giveUp;
    std::optional<Clock::time_point> deadline;
  };
  std::mutex mutex_;
  std::condition_variable wake_;   // for the thread: an earlier deadline
  std::condition_variable ended_;  // for Remove: a give-up function has returned
  std::unordered_map<uint64_t, Entry> entries_;
  uint64_t nextId_ = 1;
  uint64_t running_ = 0;  // the entry whose give-up function runs now
  // When the thread will look next (nullopt: not before an entry is armed).
  std::optional<Clock::time_point> nextLook_;
  bool started_ = false;
};

}  // namespace quillon::platform::wave
