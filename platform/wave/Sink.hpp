#pragma once
// Where a feeder thread hands audio to: an ALSA PCM or the Null output's clock. Members are
// called by one thread at a time: the feeder thread, or (TryWrite, Writable, KnownFull and
// Room only) the thread queuing a header or waiting for room while the feeder sleeps.

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/wave/Wakeup.hpp"

namespace quillon::platform::wave {

class Sink {
 public:
  struct Result {
    size_t bytes = 0;  // bytes taken by the device
    int error = 0;     // 0, or a negative errno: the device has failed for good
  };
  virtual ~Sink() = default;

  // Bytes of one frame of the device's format.
  virtual size_t FrameBytes() const = 0;

  // Hands up to `bytes` (whole frames; a trailing part frame is taken and dropped) to the
  // device, waiting until it takes some or `wake` is signalled (then 0 bytes, signal consumed).
  virtual Result Write(const char* data, size_t bytes, Wakeup& wake) = 0;
  // The same without waiting: what the device takes right now (0 bytes when it is full).
  // nullopt when this sink takes audio on its feeder thread only.
  virtual std::optional<Result> TryWrite(const char* /*data*/, size_t /*bytes*/) {
    return std::nullopt;
  }
  // The descriptors poll() reports the device's room on, for a thread that waits for room in
  // place of the feeder thread (TryWrite follows). Empty when the sink cannot be waited for so.
  virtual std::vector<pollfd> WatchFds() { return {}; }
  // Given the revents poll() left in those descriptors: whether the device has room, or an
  // error that the next write reports.
  virtual bool Writable(std::span<pollfd> /*fds*/) { return true; }
  // Whether the last write filled the device and no room has been reported since, so that a
  // TryWrite now would take nothing (asks the device nothing).
  virtual bool KnownFull() const { return false; }
  // The bytes the device would take now (whole frames), asked of the device: a caller that
  // must join several blocks for a TryWrite joins no more than this. SIZE_MAX when the sink
  // cannot tell, or when the write that follows is to report a failure.
  virtual size_t Room() { return SIZE_MAX; }
  // How long the device may take nothing before it counts as gone (0: no limit).
  virtual int StallMs() const { return 0; }
  // Silences output now. Answers how many bytes handed over but not played were dropped to
  // do so (written again after Restart, as far as they belong to the current header).
  virtual size_t Pause() = 0;
  // Resumes after Pause; a negative errno when the device cannot go on.
  virtual int Resume() = 0;
  // Drops everything buffered; ready for new audio.
  virtual void Drop() = 0;
  // Plays out everything buffered, then returns.
  virtual void Drain() = 0;
};

}  // namespace quillon::platform::wave
