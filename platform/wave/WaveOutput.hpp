// SPDX-License-Identifier: MIT
#pragma once
// The active part of one open output device, supplied by a backend (ALSA, Null output or the
// scripted backend). WaveDevice keeps the header queue, the flags and the result codes; an
// output only moves audio and tells the device when a header has been handed over.

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/wave/ScriptedWaveBackend.hpp"
#include <quillon/platform/wave/wave.hpp>

namespace quillon::platform::wave {

class WaveDevice;

class WaveOutput {
 public:
  virtual ~WaveOutput() = default;

  // Starts serving `device`, which outlives the output. Called once, right after the open.
  virtual void Start(WaveDevice& device) = 0;

  // Every member below is called by WaveDevice on the calling thread of a waveOut* call,
  // one call at a time per device, without the device's state lock held.

  // A scripted answer for a call of that kind, which then has no effect; nullopt normally.
  virtual std::optional<MMRESULT> Intercept(ScriptedWaveBackend::Call) { return std::nullopt; }
  // A header was appended to the queue.
  virtual void Queued() = 0;
  // Drops buffered audio. On return the output touches no queued header any more; the device
  // then hands every queued header back. Reset, Pause and Restart answer false when the
  // device failed in carrying them out (WaveDevice::FailLocked), for one that does not answer
  // in time among others.
  virtual bool Reset() = 0;
  // Silences output before returning; keeps the unplayed audio for Restart.
  virtual bool Pause() = 0;
  virtual bool Restart() = 0;
  // Bytes heard since the start or the last reset (WaveDevice keeps it monotonic); nullopt
  // when the output cannot tell: WaveDevice then counts the bytes of the headers handed back.
  virtual std::optional<uint64_t> HeardBytes() { return std::nullopt; }
  // The device's volume changed (WaveDevice::VolumeLocked).
  virtual void VolumeChanged() {}
  // Starts playing out what the device still holds and answers at once, when the output can
  // end that way: it keeps `device` alive until then, and calls device.ClosedLocked with the
  // play-out's result once everything has been heard (or the play-out failed or was given
  // up on). False when it cannot: the device then calls Close(true).
  virtual bool CloseLater(std::shared_ptr<WaveDevice> /*device*/) { return false; }
  // Ends the output: plays out what the device still holds when `drain`, else drops it.
  // False when the device failed meanwhile (not all of it was heard) or had to be given up
  // on. On return no thread of the output touches the device any more.
  virtual bool Close(bool drain) = 0;
};

}  // namespace quillon::platform::wave
