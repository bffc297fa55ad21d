// SPDX-License-Identifier: MIT
#pragma once
// A set of wave devices: what waveOut*/waveIn* calls that take a device id are served by.
// ALSA serves them unless a test has installed the scripted backend.

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/wave/WaveOutput.hpp"
#include <quillon/platform/wave/wave.hpp>

namespace quillon::platform::wave {

class WaveBackend {
 public:
  virtual ~WaveBackend() = default;

  // Every member may be called from any thread.
  virtual UINT OutputCount() = 0;
  // 0, or MMSYSERR_BADDEVICEID for an id that is neither WAVE_MAPPER nor below the count.
  virtual MMRESULT OutputCaps(UINT deviceId, WAVEOUTCAPS& caps) = 0;
  virtual UINT InputCount() = 0;
  virtual MMRESULT InputCaps(UINT deviceId, WAVEINCAPS& caps) = 0;

  // Opens device `deviceId` for the PCM `format` (already checked to be well formed). With
  // `queryOnly` it only answers whether the format would open. On success `output` holds
  // the device's output, not started yet.
  virtual MMRESULT OpenOutput(UINT deviceId, const WAVEFORMATEX& format, bool queryOnly,
                              std::unique_ptr<WaveOutput>& output) = 0;
  // A scripted answer for the open, which then has no effect; nullopt normally.
  virtual std::optional<MMRESULT> InterceptOpen() { return std::nullopt; }
  // Told of each device opened on it, after it started.
  virtual void Opened(UINT /*deviceId*/, const WAVEFORMATEX& /*format*/, std::uintptr_t /*callback*/,
                      uint32_t /*flags*/, const std::shared_ptr<WaveDevice>& /*device*/) {}
};

// The backend now in use: the installed scripted backend if any, else ALSA.
std::shared_ptr<WaveBackend> CurrentBackend();
// Makes `backend` serve every call until it is destroyed (a weak reference is kept).
void InstallBackend(const std::shared_ptr<WaveBackend>& backend);

}  // namespace quillon::platform::wave
