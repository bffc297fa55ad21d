// SPDX-License-Identifier: MIT
#include "platform/wave/Watchdog.hpp"

#include <pthread.h>

#include <thread>

namespace quillon::platform::wave {

Watchdog& Watchdog::Instance() {
  static auto* watchdog = new Watchdog();
  return *watchdog;
}

uint64_t Watchdog::Add(std::function<void()> giveUp) {
  std::lock_guard lock(mutex_);
  // The thread starts with the first entry. It may be detached because the instance it uses is
  // never destroyed, and its Loop waits for mutex_ until Add returns.
  if (!started_) {
    std::thread([this] {
      pthread_setname_np(pthread_self(), "wave-watchdog");
      Loop();
    }).detach();
    started_ = true;
  }
  // Ids start at 1, which leaves 0 free to mean "none" in running_ and in Loop's due.
  const uint64_t id = nextId_++;
  entries_.emplace(id, Entry{std::move(giveUp), std::nullopt});
  return id;
}

void Watchdog::Arm(uint64_t id, std::chrono::milliseconds limit) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  const Clock::time_point deadline = Clock::now() + limit;
  it->second.deadline = deadline;
  // A thread that looks before this deadline anyway finds it then: no wake-up needed, which
  // is the usual case while a device plays.
  if (!nextLook_ || deadline < *nextLook_) wake_.notify_one();
}

void Watchdog::Disarm(uint64_t id) {
  std::lock_guard lock(mutex_);
  // The thread is not woken: it looks at the old time, finds nothing due and sleeps again.
  if (auto it = entries_.find(id); it != entries_.end()) it->second.deadline.reset();
}

void Watchdog::Remove(uint64_t id) {
  std::unique_lock lock(mutex_);
  entries_.erase(id);
  // With the entry erased first, Loop cannot pick it again, so only a run already under way is
  // left to wait for.
  ended_.wait(lock, [&] { return running_ != id; });
}

void Watchdog::Loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    const Clock::time_point now = Clock::now();
    nextLook_.reset();
    uint64_t due = 0;
    for (auto& [id, entry] : entries_) {
      if (!entry.deadline) continue;
      if (*entry.deadline <= now) {
        due = id;
        break;
      }
      if (!nextLook_ || *entry.deadline < *nextLook_) nextLook_ = entry.deadline;
    }
    if (due != 0) {
      Entry& entry = entries_.at(due);
      // Cleared before the call, so that an Arm made while the function runs is kept.
      entry.deadline.reset();
      // A copy, since Remove may erase the entry while the lock is released.
      const std::function<void()> giveUp = entry.giveUp;
      running_ = due;
      lock.unlock();
      giveUp();
      lock.lock();
      running_ = 0;
      ended_.notify_all();
      // The scan stopped at the first due entry; others may be due too, so look again before
      // sleeping.
      continue;
    }
    if (nextLook_)
      wake_.wait_until(lock, *nextLook_);
    else
      wake_.wait(lock);
  }
}

}  // namespace quillon::platform::wave
