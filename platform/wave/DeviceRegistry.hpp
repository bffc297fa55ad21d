// SPDX-License-Identifier: MIT
#pragma once
// The open output devices by handle. Handles are never reused within a process, so a stale
// or made-up handle value finds nothing (MMSYSERR_INVALHANDLE) instead of another device.

#include <map>
#include <memory>
#include <mutex>

#include "platform/wave/WaveDevice.hpp"

namespace quillon::platform::wave {

class DeviceRegistry {
 public:
  // The process's registry. Thread-safe.
  static DeviceRegistry& Instance();

  // A handle that no device has had before. Never 0.
  HWAVEOUT NewHandle();
  void Add(std::shared_ptr<WaveDevice> device);
  // The device, kept alive for the caller; null for a handle that is not open.
  std::shared_ptr<WaveDevice> Find(HWAVEOUT handle) const;
  void Remove(HWAVEOUT handle);

 private:
  mutable std::mutex mutex_;
  std::map<HWAVEOUT, std::shared_ptr<WaveDevice>> devices_;
  HWAVEOUT next_;
  bool seeded_ = false;
};

}  // namespace quillon::platform::wave
