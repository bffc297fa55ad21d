// SPDX-License-Identifier: MIT
#pragma once
// Which drive access backends the drive managers try: all of them in their order (the usual
// case), or one alone, so that a user can see which access method works on a machine.

#include <cstdint>
#include <optional>
#include <string_view>
#include <quillon/platform/Export.hpp>

namespace quillon {

// A drive access backend, or Any for all of them in their order.
enum class CdBackend : int32_t {
  Any = 0,  // SCSI pass-through, then the CD-ROM ioctls, then ASPI
  SPTI,
  IOCTL,
  ASPI,
};

// Makes every drive manager whose InitManager runs afterwards try only `backend` (Any: all, in
// their order). InitManager(true) still leaves the ioctl backend out, so choosing IOCTL then
// finds no backend. Call it before creating a player, like AttachDiscImage; any thread.
QUILLON_API void UseCdBackend(CdBackend backend) noexcept;
// The choice in force. Any thread.
QUILLON_API CdBackend CdBackendInUse() noexcept;
// The backend named "spti", "ioctl" or "aspi" (as a command line gives it), or nothing.
QUILLON_API std::optional<CdBackend> CdBackendNamed(std::string_view name) noexcept;

}  // namespace quillon
