// SPDX-License-Identifier: MIT
#pragma once
// The kernel's CD drives. The drive list comes from the kernel's CD-ROM information
// (/proc/sys/dev/cdrom/info, "drive name:" line), or, where that file is absent, from the
// /dev/srN nodes; drives are ordered by their number, sr0 first, and named by their device
// node. Commands go to the node through the SG_IO ioctl.

#include <memory>
#include <string>
#include <vector>

#include "platform/cdrom/CdromHost.hpp"

namespace quillon::platform {

class SgCdromHost final : public CdromHost {
 public:
  // `infoFile` and `devDir` are where the kernel publishes its drives; other values serve
  // tests. Nothing is read before the first call.
  explicit SgCdromHost(std::string infoFile = "/proc/sys/dev/cdrom/info",
                       std::string devDir = "/dev");

  // "<devDir>/srN" for each drive found; empty when there are none. Any thread.
  std::vector<std::string> ListDrives() override;
  // Opens the node non-blocking (so an empty drive opens too), read-write or read-only.
  // nullptr when the open fails. Any thread.
  std::unique_ptr<CdromDrive> OpenDrive(const std::string& name, CdromAccess access) override;

 private:
  std::string infoFile_;
  std::string devDir_;
};

// A drive node opened by SgCdromHost: each PassThrough is one SG_IO ioctl, each CdromIoctl the
// CD-ROM ioctl itself.
class SgDrive final : public CdromDrive {
 public:
  explicit SgDrive(int fd) noexcept : fd_(fd) {}
  SgDrive(const SgDrive&) = delete;
  SgDrive& operator=(const SgDrive&) = delete;
  ~SgDrive() override;

  // False when the ioctl fails (for example a node that is not a SCSI device), or reports a
  // host adapter or driver error; otherwise the command's status and sense as the drive gave
  // them.
  bool PassThrough(SCSI_PASS_THROUGH_DIRECT_WITH_SENSE& request) override;
  // The ioctl itself on the node.
  int CdromIoctl(unsigned long request, void* arg) override;
  // The kernel's host, channel, target and LUN of the node; false for a host or target
  // number above 255 or a node that is no SCSI device.
  bool GetScsiAddress(SCSI_ADDRESS& address) override;

 private:
  int fd_;
};

}  // namespace quillon::platform
