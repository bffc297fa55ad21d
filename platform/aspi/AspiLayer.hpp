// SPDX-License-Identifier: MIT
#pragma once
// The ASPI layer's work: the CD drives of a drive host numbered by their SCSI addresses
// (host adapter, target, LUN as the drive reports them), and the request blocks carried out
// on them through SG_IO pass-through (or the virtual drive in its place). Each command runs to
// completion before Send returns. libwnaspi32.so serves its entry points from one AspiLayer;
// tests may make their own. Thread-safe; commands to one drive run one at a time.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/aspi/aspi.hpp"
#include "platform/cdrom/CdromHost.hpp"

namespace quillon::platform::aspi {

class AspiLayer {
 public:
  // Finds its drives through `fallback` (which must outlive the layer) while no host is
  // attached.
  explicit AspiLayer(CdromHost& fallback);
  AspiLayer(const AspiLayer&) = delete;
  AspiLayer& operator=(const AspiLayer&) = delete;

  // Lists the drives afresh: each one that opens (read-write, else read-only), reports a SCSI
  // address, and answers a standard INQUIRY of at least 36 bytes with GOOD status. Answers
  // SS_COMP << 8 | the adapter count, or SS_NO_ADAPTERS << 8 without a drive.
  uint32_t SupportInfo();
  // Carries out the block at `srb` (its SRB_Cmd says which); answers its final SRB_Status.
  uint32_t Send(void* srb);
  // Stacks `host` over the ones before it / takes its latest attachment off; either drops the
  // drives listed so far (they are listed again on the next SupportInfo or command).
  void Attach(CdromHost* host);
  void Detach(CdromHost* host);

 private:
  struct Device {
    uint8_t ha, target, lun, type;
    std::string name;
    std::unique_ptr<CdromDrive> drive;
    std::mutex busy;  // one command at a time
  };
  using Devices = std::vector<std::shared_ptr<Device>>;

  // The drives, listed now when none are; under mutex_.
  const Devices& DevicesLocked();
  void Rescan();
  std::shared_ptr<Device> Find(uint8_t ha, uint8_t target, uint8_t lun, uint8_t& status);
  uint8_t Adapters() const;  // under mutex_
  uint8_t Execute(SRB_ExecSCSICmd& srb);

  CdromHost& fallback_;
  std::mutex mutex_;
  std::vector<CdromHost*> hosts_;
  Devices devices_;
  bool listed_ = false;
};

}  // namespace quillon::platform::aspi
