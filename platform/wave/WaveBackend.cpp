// SPDX-License-Identifier: MIT
#include "platform/wave/WaveBackend.hpp"

#include <mutex>

#include "platform/wave/AlsaBackend.hpp"

namespace quillon::platform::wave {
namespace {

std::mutex installMutex;
std::weak_ptr<WaveBackend> installed;

}  // namespace

std::shared_ptr<WaveBackend> CurrentBackend() {
  {
    std::lock_guard lock(installMutex);
    if (auto b = installed.lock()) return b;
  }
  // Never destroyed, like the device registry: devices may outlive static destruction.
  static auto* alsa = new std::shared_ptr<WaveBackend>(std::make_shared<AlsaBackend>());
  return *alsa;
}

void InstallBackend(const std::shared_ptr<WaveBackend>& backend) {
  std::lock_guard lock(installMutex);
  installed = backend;
}

}  // namespace quillon::platform::wave
