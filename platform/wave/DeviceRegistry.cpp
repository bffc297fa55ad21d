// SPDX-License-Identifier: MIT
#include "platform/wave/DeviceRegistry.hpp"

#include <random>

namespace quillon::platform::wave {

DeviceRegistry& DeviceRegistry::Instance() {
  // Never destroyed: devices still open at exit must not outlive the map they are in.
  static DeviceRegistry* registry = new DeviceRegistry;
  return *registry;
}

HWAVEOUT DeviceRegistry::NewHandle() {
  std::lock_guard lock(mutex_);
  if (!seeded_) {
    // A random start and a large odd stride keep handle values far from small integers and
    // from addresses, so a confused caller cannot hit a device by chance.
    std::random_device rd;
    next_ = (static_cast<HWAVEOUT>(rd()) << 12) | 0x5A000001u;
    seeded_ = true;
  }
  HWAVEOUT h = next_;
  next_ += 0x10002;
  if (next_ == 0) next_ = 0x5A000001u;
  return h;
}

void DeviceRegistry::Add(std::shared_ptr<WaveDevice> device) {
  std::lock_guard lock(mutex_);
  devices_[device->Handle()] = std::move(device);
}

std::shared_ptr<WaveDevice> DeviceRegistry::Find(HWAVEOUT handle) const {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(handle);
  return it == devices_.end() ? nullptr : it->second;
}

void DeviceRegistry::Remove(HWAVEOUT handle) {
  std::shared_ptr<WaveDevice> last;
  {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(handle);
    if (it == devices_.end()) return;
    last = std::move(it->second);
    devices_.erase(it);
  }
  // `last` may be the final reference: the device is destroyed outside the lock.
}

}  // namespace quillon::platform::wave
