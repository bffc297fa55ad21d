// SPDX-License-Identifier: MIT
#include <quillon/cdaudio/CdBackend.hpp>

#include <atomic>

namespace quillon {

namespace {
// A host-wide setting, as the attached disc images are: players create their managers
// themselves, so the choice cannot travel with each one.
std::atomic<CdBackend> g_backend{CdBackend::Any};
}  // namespace

void UseCdBackend(CdBackend backend) noexcept { g_backend.store(backend); }

CdBackend CdBackendInUse() noexcept { return g_backend.load(); }

std::optional<CdBackend> CdBackendNamed(std::string_view name) noexcept {
  if (name == "spti") return CdBackend::SPTI;
  if (name == "ioctl") return CdBackend::IOCTL;
  if (name == "aspi") return CdBackend::ASPI;
  return std::nullopt;
}

}  // namespace quillon
