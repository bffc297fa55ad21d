// SPDX-License-Identifier: MIT
// The entry points of libwnaspi32.so, served by one layer over the process's drives: the
// kernel's, or those of the drive host a caller attached (the virtual drives of the control
// library reach the layer that way, since the layer keeps no registry of its own).

#include "platform/aspi/AspiLayer.hpp"
#include "platform/cdrom/SgCdromHost.hpp"

namespace {

quillon::platform::aspi::AspiLayer& Layer() {
  static quillon::platform::SgCdromHost kernel;
  static quillon::platform::aspi::AspiLayer layer(kernel);
  return layer;
}

}  // namespace

#define QN_ASPI_EXPORT extern "C" __attribute__((visibility("default")))

QN_ASPI_EXPORT uint32_t GetASPI32SupportInfo() { return Layer().SupportInfo(); }

QN_ASPI_EXPORT uint32_t SendASPI32Command(void* srb) { return Layer().Send(srb); }

QN_ASPI_EXPORT void AttachASPI32DriveHost(void* host) {
  Layer().Attach(static_cast<quillon::platform::CdromHost*>(host));
}

QN_ASPI_EXPORT void DetachASPI32DriveHost(void* host) {
  Layer().Detach(static_cast<quillon::platform::CdromHost*>(host));
}
