// SPDX-License-Identifier: MIT
#pragma once
// The scripted wave device, a test double: built into the test-only library
// (qn_wave_scripted), never into the shipped one. The kinds of call it can fail are the wave
// layer's seam (WaveOutput::Intercept).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <quillon/platform/wave/wave.hpp>

namespace quillon::platform {
// A scripted device set for tests: while an instance is installed, every waveOut* call is
// served by it instead of ALSA. Written headers are held until the test returns them.
class ScriptedWaveBackend {
 public:
  enum class Call { Open, Prepare, Unprepare, Write, Reset, Pause, Restart, Close };
  struct OpenRecord {
    UINT deviceId;
    WAVEFORMATEX format;
    std::uintptr_t callback;
    uint32_t flags;
  };

  // Installs a backend with `outputDevices` output devices and `inputDevices` input
  // devices, named "Scripted output N" / "Scripted input N". It stays installed until the
  // returned object is destroyed.
  static std::shared_ptr<ScriptedWaveBackend> Install(UINT outputDevices = 2, UINT inputDevices = 1);
  virtual ~ScriptedWaveBackend() = default;

  // The next call of that kind answers `code` (once) and has no effect.
  virtual void FailNext(Call call, MMRESULT code) = 0;
  // The next close that has audio to play out answers 0 at once, as a close does that leaves
  // its play-out to the device, and its MM_WOM_CLOSE carries `code` in lParam: the play-out
  // failed after the close had answered.
  virtual void FailPlayOutNext(MMRESULT code) = 0;
  // From now on the open device is gone: its queued headers are handed back, every later
  // call on it answers MMSYSERR_NODRIVER (close still closes).
  virtual void Vanish() = 0;

  // Headers written and not yet handed back.
  virtual size_t Queued() const = 0;
  // Hands back the oldest queued header (posting its MM_WOM_DONE); false if none.
  virtual bool ReturnNext() = 0;
  // Hands back every queued header.
  virtual size_t ReturnAll() = 0;

  virtual bool IsOpen() const = 0;
  virtual bool IsPaused() const = 0;
  virtual size_t OpenCount() const = 0;
  virtual size_t CloseCount() const = 0;
  virtual OpenRecord LastOpen() const = 0;
  // Every byte of every header handed back after being played (not after a reset), in order.
  virtual const std::vector<uint8_t>& Played() const = 0;
};

}  // namespace quillon::platform
