// SPDX-License-Identifier: MIT
#pragma once
// Where the CD drive backends find their drives: the seam between a backend and the drives.
// A host lists the drives by name (a kernel drive by its device node, "/dev/sr0"; a virtual
// drive by the name it was attached under) and opens one as a CdromDrive handle. The system
// host lists the kernel's drives first, then the attached virtual drives; tests may put their
// own host in its place.

#include <memory>
#include <string>
#include <vector>

#include "platform/cdrom/scsi.hpp"

namespace quillon::platform {

// One open drive. Closing happens with the handle.
class CdromDrive {
 public:
  virtual ~CdromDrive() = default;
  // Sends the command in `request` and waits for it (at most its TimeOutValue). Answers false
  // when the call itself failed: the request was malformed, the node does not take
  // pass-through commands, or the transport or driver reported an error. Otherwise answers
  // true with ScsiStatus, DataTransferLength (bytes transferred), SenseInfoLength and the sense
  // area filled in; a command succeeded only when ScsiStatus is SCSISTAT_GOOD as well.
  // Any thread; one command at a time per handle.
  virtual bool PassThrough(SCSI_PASS_THROUGH_DIRECT_WITH_SENSE& request) = 0;

  // One CD-ROM ioctl of <linux/cdrom.h>: CDROMREADTOCHDR, CDROMREADTOCENTRY, CDROMREADAUDIO,
  // CDROMEJECT, CDROMCLOSETRAY or CDROM_DRIVE_STATUS, with `arg` the kernel's record for the
  // request (ignored for the last three; CDROM_DRIVE_STATUS asks about the current slot).
  // Answers what the ioctl answers: -1 when it failed (any other request fails too),
  // otherwise its result (a CDS_* value for CDROM_DRIVE_STATUS, 0 for the others). Any thread;
  // one call at a time per handle.
  virtual int CdromIoctl(unsigned long request, void* arg) = 0;

  // Fills `address` with the drive's SCSI address; false when it has none (a node that is no
  // SCSI device, or an address that does not fit the record's bytes). Any thread.
  virtual bool GetScsiAddress(SCSI_ADDRESS& address) = 0;
};

enum class CdromAccess {
  ReadWrite,  // what pass-through needs
  ReadOnly,   // enough for the CD-ROM ioctls
};

class CdromHost {
 public:
  virtual ~CdromHost() = default;
  // The drives' names, in the order the backends number them. Any thread.
  virtual std::vector<std::string> ListDrives() = 0;
  // Opens the drive named `name`; nullptr when it cannot be opened with that access. Never
  // blocks on a drive without a medium. Any thread.
  virtual std::unique_ptr<CdromDrive> OpenDrive(const std::string& name, CdromAccess access) = 0;
};

// The running system: the kernel's CD drives, then the virtual drives attached in this
// process (VirtualDrives.hpp). Lives for the whole process; thread-safe.
CdromHost& SystemCdromHost();

}  // namespace quillon::platform
