// SPDX-License-Identifier: MIT
#pragma once
// The real devices. Output ids: 0 is ALSA's "default" PCM (as is the wave mapper), then the
// sound servers' PCMs ("pulse", "pipewire") where their plugin is installed and the server's
// socket is present, then the playback devices of each card,
// and last "Null output", our own real-time discarding device. Input ids: the default capture
// PCM where it opens, then the capture devices of each card.

#include <mutex>
#include <string>
#include <vector>

#include "platform/wave/WaveBackend.hpp"

namespace quillon::platform::wave {

class AlsaBackend : public WaveBackend {
 public:
  // Counting the devices scans ALSA afresh; caps and opens use the last scan (made on first
  // use when there is none).
  UINT OutputCount() override;
  MMRESULT OutputCaps(UINT deviceId, WAVEOUTCAPS& caps) override;
  UINT InputCount() override;
  MMRESULT InputCaps(UINT deviceId, WAVEINCAPS& caps) override;
  MMRESULT OpenOutput(UINT deviceId, const WAVEFORMATEX& format, bool queryOnly,
                      std::unique_ptr<WaveOutput>& output) override;

 private:
  struct Device {
    std::string pcm;  // ALSA PCM name; empty for Null output
    std::string name;
    uint32_t formats = 0;
    uint16_t channels = 0;
    // Whether formats and channels have been looked up. Devices that are listed whether or not
    // they open are probed only when their capabilities are asked for: opening one (a sound
    // server's, typically) costs more than everything else a playback starts with.
    bool probed = true;
  };
  // Looks up the formats and channels of devices[index] if that has not been done yet (and
  // of the others not looked up yet along with it).
  static void EnsureProbed(std::vector<Device>& devices, size_t index, bool playback);
  void ScanOutputs();
  void ScanInputs();

  std::mutex mutex_;
  bool outputsScanned_ = false, inputsScanned_ = false;
  std::vector<Device> outputs_, inputs_;
};

}  // namespace quillon::platform::wave
