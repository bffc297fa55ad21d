// SPDX-License-Identifier: MIT
#pragma once
// While alive, ALSA's error messages on the calling thread are discarded instead of printed:
// probing for devices that may not exist is expected to fail, and the library writes no log.
// Other threads, and the host's own ALSA use, keep their handler.

#include <cstdarg>

namespace quillon::platform::wave::alsa {

class QuietErrors {
 public:
  QuietErrors();
  ~QuietErrors();
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  using Handler = void (*)(const char*, int, const char*, int, const char*, va_list);
  Handler previous_;
};

}  // namespace quillon::platform::wave::alsa
