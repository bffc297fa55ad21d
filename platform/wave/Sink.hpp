// SPDX-License-Identifier: MIT
#pragma once
// Where a feeder thread hands audio to: an ALSA PCM or the Null output's clock. Every member
// runs on the feeder thread, one at a time; any of them may block inside the device, which is
// why the feeder arms its watchdog around each call.

#include <cstddef>

#include "platform/wave/Wakeup.hpp"

namespace quillon::platform::wave {

class Sink {
 public:
  struct Result {
    size_t bytes = 0;  // bytes taken by the device: whole frames
    int error = 0;     // 0, or a negative errno: the device has failed for good
  };
  struct Backlog {
    size_t bytes = 0;      // handed over and not heard yet
    bool playing = false;  // being played now (a device may wait for more before it starts)
  };
  virtual ~Sink() = default;

  // Bytes of one frame of the device's format.
  virtual size_t FrameBytes() const = 0;

  // Hands up to `bytes` (whole frames) to the device, waiting until it takes some or `wake`
  // is signalled (then 0 bytes, signal consumed). A device that takes nothing for StallMs
  // answers an error.
  virtual Result Write(const char* data, size_t bytes, Wakeup& wake) = 0;
  // What the device holds, a sound server's latency included, for the heard clock.
  virtual Backlog Held() { return {0, true}; }
  // How long the device may take nothing, or one call on it may last, before it counts as
  // gone.
  virtual int StallMs() const { return 2000; }
  // What the device buffers, in milliseconds: a drain may take that long and a little more
  // (when it exceeds the stall time).
  virtual int PlayoutMs() const { return 0; }
  // Silences output now. Answers how many bytes handed over but not played were dropped to
  // do so (written again after Resume).
  virtual size_t Pause() = 0;
  // Resumes after Pause; a negative errno when the device cannot go on.
  virtual int Resume() = 0;
  // Drops everything buffered; ready for new audio.
  virtual void Drop() = 0;
  // Plays out everything buffered, then returns: 0, or a negative errno when the device
  // failed (then not all of it was heard).
  virtual int Drain() = 0;
};

}  // namespace quillon::platform::wave
