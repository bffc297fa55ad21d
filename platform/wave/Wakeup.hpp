// SPDX-License-Identifier: MIT
#pragma once
// A wake-up signal that a thread can wait for together with other file descriptors (an
// eventfd): the feeder thread sleeps on it, and on the device's poll descriptors, so that
// commands reach it at once without any polling loop.

#include <chrono>
#include <optional>

namespace quillon::platform::wave {

class Wakeup {
 public:
  // Throws std::system_error when no eventfd can be made.
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // Any thread: makes the current or the next Wait return. Signals do not queue up.
  void Signal();
  // Waits until signalled, or until `timeout` passes when one is given; clears the signal.
  // True when signalled.
  bool Wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  // Clears a pending signal without waiting; true when there was one.
  bool Consume();
  // For poll(): readable while signalled.
  int Fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace quillon::platform::wave
