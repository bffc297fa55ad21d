// SPDX-License-Identifier: MIT
#pragma once
// The virtual drives of this process: disc images attached as CD drives, for tests and for
// users without a drive. The system host (SystemCdromHost) lists them after the kernel's
// drives, in the order they were attached; each is named by the path of its CUE sheet, which
// is also its DeviceChar. This is process-wide on purpose: a host attaches images once, before
// it creates any player, and every CD backend created later finds them. Each drive has a SCSI
// address of its own: LUN 0 of a target (the lowest free one when it was attached) on the
// virtual adapter, which is 0 in VirtualDriveHost and, in the system host, the number above
// the kernel's highest host adapter. Thread-safe.

#include <string>
#include <vector>

#include "platform/cdrom/CdromHost.hpp"

namespace quillon::platform {

// Attaches the disc image described by the CUE sheet at `cuePath` (see DiscImage) as a new
// drive with its tray closed; answers the drive's name, `cuePath` itself. Throws Error 53 when
// the sheet or one of its files cannot be opened as a regular file, Error 5 when the sheet is
// malformed, a file does not hold its tracks, the disc is too long, or a drive of that name is
// already attached. Any thread.
std::string AttachVirtualDrive(const std::string& cuePath);

// Detaches the drive named `name`; handles already open on it keep working until closed.
// False when no drive has that name. Any thread.
bool DetachVirtualDrive(const std::string& name);

// The names of the attached drives, in attach order. Any thread.
std::vector<std::string> VirtualDriveNames();

// A host of the virtual drives alone (the system host's second half). Any thread.
CdromHost& VirtualDriveHost();

}  // namespace quillon::platform
