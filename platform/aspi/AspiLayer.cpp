// SPDX-License-Identifier: MIT
#include "platform/aspi/AspiLayer.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

namespace quillon::platform::aspi {

namespace {

// Answers ASPI request blocks by turning them into SCSI pass-through calls on the drives of one
// host: the one attached last, or the fallback. Rescan builds the drive list, Find looks an
// address up in it, and Send dispatches on the block's command, with Execute translating SCSI
// commands and their results. mutex_ guards the host stack and the list, while each drive's own
// busy lock serialises its commands. The list is built on first need and dropped by Attach and
// Detach.
constexpr uint32_t kInquiryBytes = 36;
// The layer's own limit for a command: long enough for a drive to spin up or move its tray.
constexpr uint32_t kTimeoutSeconds = 30;

// The cast is unchecked: read a block as SRB_Header first, and pick the larger type only from its
// SRB_Cmd.
template <class Block>
Block& As(void* srb) {
  return *static_cast<Block*>(srb);
}

// The status goes last, so that a caller watching it sees the rest of the answer complete.
void Complete(void* srb, uint8_t status) {
  std::atomic_ref<uint8_t>(static_cast<SRB_Header*>(srb)->SRB_Status)
      .store(status, std::memory_order_release);
}

// Fills a fixed-width field: text is padded with spaces, cut at size, and gets no terminating
// zero.
void PutText(uint8_t* field, size_t size, const char* text) {
  std::memset(field, ' ', size);
  std::memcpy(field, text, std::min(size, std::strlen(text)));
}

}  // namespace

AspiLayer::AspiLayer(CdromHost& fallback) : fallback_(fallback) {}

void AspiLayer::Attach(CdromHost* host) {
  std::lock_guard lock(mutex_);
  hosts_.push_back(host);
  devices_.clear();
  listed_ = false;
}

void AspiLayer::Detach(CdromHost* host) {
  std::lock_guard lock(mutex_);
  const auto it = std::find(hosts_.rbegin(), hosts_.rend(), host);
  if (it == hosts_.rend()) return;
  // A reverse iterator's base() lies one element further on, hence the next(). With hosts A, B, A,
  // detaching A erases the last A and leaves A, B.
  hosts_.erase(std::next(it).base());
  // Handles opened through that host must not outlive it: every command holding one has to
  // finish before the host goes.
  for (const auto& d : devices_) {
    // Waits out a command running on this drive. One that has found the device but not yet locked
    // it sees the empty drive afterwards and answers SS_NO_DEVICE.
    std::lock_guard busy(d->busy);
    d->drive.reset();
  }
  devices_.clear();
  listed_ = false;
}

// Call with mutex_ held. The list is built aside and then replaces the old one. A failed or empty
// listing still counts as listed, so commands do not retry it; SupportInfo, Attach or Detach leads
// to a new one.
void AspiLayer::Rescan() {
  CdromHost& host = hosts_.empty() ? fallback_ : *hosts_.back();
  Devices found;
  std::vector<std::string> names;
  try {
    names = host.ListDrives();
  } catch (...) {
    names.clear();
  }
  for (const std::string& name : names) {
    std::unique_ptr<CdromDrive> drive;
    try {
      drive = host.OpenDrive(name, CdromAccess::ReadWrite);
      if (!drive) drive = host.OpenDrive(name, CdromAccess::ReadOnly);
    } catch (...) {
      drive.reset();
    }
    if (!drive) continue;
    SCSI_ADDRESS address{};
    if (!drive->GetScsiAddress(address) || address.TargetId == 0xFF) continue;
    // A drive that cannot say what it is, or says it in fewer bytes than the standard answer,
    // is left out.
    std::array<uint8_t, kInquiryBytes> inquiry{};
    SCSI_PASS_THROUGH_DIRECT_WITH_SENSE req{};
    req.sptd.Length = sizeof req.sptd;
    req.sptd.CdbLength = 6;
    req.sptd.Cdb[0] = scsiop::INQUIRY;
    req.sptd.Cdb[4] = kInquiryBytes;
    req.sptd.SenseInfoLength = sizeof req.SenseBuf;
    req.sptd.SenseInfoOffset = kSenseOffset;
    req.sptd.DataIn = SCSI_IOCTL_DATA_IN;
    req.sptd.DataTransferLength = kInquiryBytes;
    req.sptd.DataBuffer = inquiry.data();
    req.sptd.TimeOutValue = kTimeoutSeconds;
    // The top three bits of the first INQUIRY byte must be 0, meaning a device is really present
    // at this LUN; the low five are its type. 0x05 passes as type 5, while 0x7F gives 3 and is
    // skipped.
    if (!drive->PassThrough(req) || req.sptd.ScsiStatus != SCSISTAT_GOOD ||
        req.sptd.DataTransferLength < kInquiryBytes || (inquiry[0] >> 5) != 0)
      continue;
    // Find goes by address alone, so a second drive with the same address could never be reached.
    // The first one listed keeps it.
    const bool taken = std::any_of(found.begin(), found.end(), [&](const auto& d) {
      return d->ha == address.PortNumber && d->target == address.TargetId &&
             d->lun == address.Lun;
    });
    if (taken) continue;
    auto d = std::make_shared<Device>();
    d->ha = address.PortNumber;
    d->target = address.TargetId;
    d->lun = address.Lun;
    d->type = inquiry[0] & 0x1F;
    d->name = name;
    d->drive = std::move(drive);
    found.push_back(std::move(d));
  }
  devices_ = std::move(found);
  listed_ = true;
}

const AspiLayer::Devices& AspiLayer::DevicesLocked() {
  if (!listed_) Rescan();
  return devices_;
}

uint8_t AspiLayer::Adapters() const {
  int highest = -1;
  for (const auto& d : devices_) highest = std::max<int>(highest, d->ha);
  // This is the highest adapter number plus one, not the number of adapters in use: drives on 0
  // and 3 give 4. No drives give 0. The cap keeps adapter 255 from wrapping the count round to 0.
  return static_cast<uint8_t>(std::min(highest + 1, 255));
}

uint32_t AspiLayer::SupportInfo() {
  std::lock_guard lock(mutex_);
  Rescan();
  if (devices_.empty()) return uint32_t{SS_NO_ADAPTERS} << 8;
  return uint32_t{SS_COMP} << 8 | Adapters();
}

// Writes status only on failure, so callers set SS_COMP beforehand. Takes mutex_ itself and must
// not be called with it held. The shared pointer keeps the device alive if the list is replaced
// while a command uses it.
std::shared_ptr<AspiLayer::Device> AspiLayer::Find(uint8_t ha, uint8_t target, uint8_t lun,
                                                   uint8_t& status) {
  std::lock_guard lock(mutex_);
  const Devices& devices = DevicesLocked();
  if (ha >= Adapters()) {
    status = SS_INVALID_HA;
    return nullptr;
  }
  for (const auto& d : devices) {
    if (d->ha == ha && d->target == target && d->lun == lun) return d;
  }
  status = SS_NO_DEVICE;
  return nullptr;
}

uint32_t AspiLayer::Send(void* srb) {
  if (srb == nullptr) return SS_INVALID_SRB;
  const SRB_Header& header = As<SRB_Header>(srb);
  uint8_t status = SS_COMP;
  switch (header.SRB_Cmd) {
    case SC_HA_INQUIRY: {
      auto& b = As<SRB_HAInquiry>(srb);
      // Held to the end of the case, so that the adapter count and the targets come from the same
      // list.
      std::lock_guard lock(mutex_);
      const Devices& devices = DevicesLocked();
      const uint8_t adapters = Adapters();
      if (b.SRB_HaId >= adapters) {
        status = SS_INVALID_HA;
        break;
      }
      int targets = 0;
      for (const auto& d : devices) {
        if (d->ha == b.SRB_HaId) targets = std::max(targets, d->target + 1);
      }
      b.HA_Count = adapters;
      b.HA_SCSI_ID = 7;
      PutText(b.HA_ManagerId, sizeof b.HA_ManagerId, "QUILLON ASPI");
      PutText(b.HA_Identifier, sizeof b.HA_Identifier, "SG_IO");
      std::memset(b.HA_Unique, 0, sizeof b.HA_Unique);
      // The number of targets to scan: enough to reach the highest one, never fewer than 8.
      b.HA_Unique[3] = static_cast<uint8_t>(std::max(targets, 8));
      break;
    }
    case SC_GET_DEV_TYPE: {
      auto& b = As<SRB_GDEVBlock>(srb);
      const auto d = Find(b.SRB_HaId, b.SRB_Target, b.SRB_Lun, status);
      // 0 is also a valid device type; only the status tells a missing device from one of type 0.
      b.SRB_DeviceType = d ? d->type : 0;
      break;
    }
    case SC_EXEC_SCSI_CMD:
      status = Execute(As<SRB_ExecSCSICmd>(srb));
      break;
    case SC_GET_DISK_INFO: {
      auto& b = As<SRB_GetDiskInfo>(srb);
      // No drive here is reached through the firmware's disk services.
      if (Find(b.SRB_HaId, b.SRB_Target, b.SRB_Lun, status)) {
        b.SRB_DriveFlags = 0;
        b.SRB_Int13HDriveInfo = 0;
        b.SRB_Heads = 0;
        b.SRB_Sectors = 0;
      }
      break;
    }
    default:
      status = SS_INVALID_CMD;
  }
  Complete(srb, status);
  if (header.SRB_Cmd == SC_EXEC_SCSI_CMD) {
    const auto& b = As<SRB_ExecSCSICmd>(srb);
    // Runs on the caller's thread, for failed commands too, after the final status is stored. No
    // lock of the layer is held, so the callback may send further commands.
    if ((b.SRB_Flags & SRB_POSTING) != 0 && b.SRB_PostProc != nullptr) b.SRB_PostProc(srb);
  }
  return status;
}

uint8_t AspiLayer::Execute(SRB_ExecSCSICmd& b) {
  // Cleared first, so that the early returns below do not leave the results of an earlier command
  // in a reused block.
  b.SRB_HaStat = HASTAT_OK;
  b.SRB_TargStat = 0;
  if (b.SRB_CDBLen == 0 || b.SRB_CDBLen > sizeof b.CDBByte ||
      (b.SRB_BufLen > 0 && b.SRB_BufPointer == nullptr))
    return SS_INVALID_SRB;
  uint8_t status = SS_COMP;
  const auto device = Find(b.SRB_HaId, b.SRB_Target, b.SRB_Lun, status);
  if (!device) return status;

  SCSI_PASS_THROUGH_DIRECT_WITH_SENSE req{};
  SCSI_PASS_THROUGH_DIRECT& r = req.sptd;
  r.Length = sizeof r;
  r.CdbLength = b.SRB_CDBLen;
  r.SenseInfoLength = static_cast<uint8_t>(std::min<size_t>(b.SRB_SenseLen, sizeof req.SenseBuf));
  r.SenseInfoOffset = kSenseOffset;
  // Data goes out only when SRB_DIR_OUT stands alone; with both flags or neither, the transfer is
  // treated as inbound.
  r.DataIn = (b.SRB_Flags & SRB_DIR_OUT) != 0 && (b.SRB_Flags & SRB_DIR_IN) == 0
                 ? SCSI_IOCTL_DATA_OUT
                 : SCSI_IOCTL_DATA_IN;
  r.DataTransferLength = b.SRB_BufLen;
  r.DataBuffer = b.SRB_BufLen > 0 ? b.SRB_BufPointer : nullptr;
  r.TimeOutValue = kTimeoutSeconds;
  std::memcpy(r.Cdb, b.CDBByte, b.SRB_CDBLen);

  bool called;
  {
    // Find has already released mutex_, so a slow command does not itself hold up lookups for
    // other drives. Detach takes mutex_ and then busy; holding busy while asking for mutex_ here
    // could deadlock with it.
    std::lock_guard busy(device->busy);
    if (!device->drive) return SS_NO_DEVICE;  // its host was detached meanwhile
    called = device->drive->PassThrough(req);
  }
  if (!called) {
    // The pass-through itself failed, so there is no SCSI status to pass on; whatever the cause,
    // it is reported as a timeout.
    b.SRB_HaStat = HASTAT_TIMEOUT;
    return SS_ERR;
  }
  b.SRB_TargStat = r.ScsiStatus;
  // Bounded by the sense length in the request after the call, the length the caller asked for and
  // the room in the block.
  const size_t sense = std::min<size_t>({r.SenseInfoLength, b.SRB_SenseLen, sizeof b.SenseArea});
  std::memcpy(b.SenseArea, req.SenseBuf, sense);
  // A status other than GOOD is an error to the caller, who finds the details in SRB_TargStat and
  // the sense bytes.
  return r.ScsiStatus == SCSISTAT_GOOD ? SS_COMP : SS_ERR;
}

}  // namespace quillon::platform::aspi
