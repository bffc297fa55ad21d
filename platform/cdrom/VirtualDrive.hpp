// SPDX-License-Identifier: MIT
#pragma once
// A CD drive that exists only in this process: it holds a disc image and answers the
// pass-through commands a real drive answers for an audio CD (INQUIRY, READ TOC format 0,
// READ CD, TEST UNIT READY, START STOP UNIT), with the statuses and sense data a drive gives:
// NOT READY / medium not present while the tray is open, ILLEGAL REQUEST for a command or
// field it does not support or an address past the lead-out, MEDIUM ERROR when the image
// cannot deliver a sector. It answers the kernel's CD-ROM ioctls for the same disc as well.
// Every handle opened on the drive shares its tray.

#include <memory>
#include <mutex>

#include "platform/cdrom/DiscImage.hpp"
#include "platform/cdrom/scsi.hpp"

namespace quillon::platform {

class VirtualDrive {
 public:
  static constexpr char kVendor[] = "QUILLON ";
  static constexpr char kProduct[] = "VIRTUAL CD-ROM  ";
  static constexpr char kRevision[] = "1.0 ";

  // The drive with `image` loaded (tray closed).
  explicit VirtualDrive(std::shared_ptr<const DiscImage> image) : image_(std::move(image)) {}

  // As CdromDrive::PassThrough: false for a malformed request (no CDB, a CDB over 16 bytes, a
  // data length without a buffer); otherwise the command's answer. Data is never written past
  // DataTransferLength: a READ CD whose sectors do not fit is refused. Any thread.
  bool PassThrough(SCSI_PASS_THROUGH_DIRECT_WITH_SENSE& request);

  // As CdromDrive::CdromIoctl: the table header and entries (MSF or LBA form), raw audio
  // sectors (at most 75 a call, audio tracks only), eject, close and the drive status. Fails
  // (-1, with errno) with the tray open (ENOMEDIUM), for a track, address or count outside the
  // disc or the kernel's limits (EINVAL, EIO), and for any other request (ENOTTY). Any thread.
  int CdromIoctl(unsigned long request, void* arg);

  // True while the tray is closed on the disc.
  bool Loaded() const;

 private:
  void ReadToc(SCSI_PASS_THROUGH_DIRECT_WITH_SENSE& request);
  void ReadCd(SCSI_PASS_THROUGH_DIRECT_WITH_SENSE& request);

  std::shared_ptr<const DiscImage> image_;
  mutable std::mutex mutex_;
  bool loaded_ = true;
};

}  // namespace quillon::platform
