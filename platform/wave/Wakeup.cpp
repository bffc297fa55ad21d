// SPDX-License-Identifier: MIT
#include "platform/wave/Wakeup.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace quillon::platform::wave {

// Non-blocking mode matters to Consume, whose read would otherwise sleep while the counter is
// zero.
Wakeup::Wakeup() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Wakeup::~Wakeup() { close(fd_); }

void Wakeup::Signal() {
  const uint64_t one = 1;
  // EAGAIN only when the counter is saturated, which still leaves it signalled.
  [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

bool Wakeup::Consume() {
  uint64_t value = 0;
  // A read takes the whole counter and zeroes it, so three Signals give one true; at zero it fails
  // and gives false.
  return read(fd_, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

bool Wakeup::Wait(std::optional<std::chrono::milliseconds> timeout) {
  pollfd p{fd_, POLLIN, 0};
  // poll takes a negative time as endless, so negative timeouts are raised to 0.
  const int ms = timeout ? static_cast<int>(std::max<long long>(0, timeout->count())) : -1;
  int r;
  do {
    r = poll(&p, 1, ms);
  } while (r < 0 && errno == EINTR);
  // The counter decides, not poll's result: another thread may have consumed the signal first.
  return Consume();
}

}  // namespace quillon::platform::wave
