// SPDX-License-Identifier: MIT
#pragma once
// The ASPI programming interface as libwnaspi32.so offers it: the request blocks (SRBs), their
// command and status codes, and the two entry points. Blocks are packed, little-endian, in
// their given field order; the execution block carries a 64-bit buffer address and
// completion routine, so its fields after the buffer address sit 4 and 8 bytes later than in
// the 32-bit form (sense length at 24, CDB at 56, sense area at 72).

#include <cstddef>
#include <cstdint>

namespace quillon::platform::aspi {

// SRB_Cmd values.
inline constexpr uint8_t SC_HA_INQUIRY = 0x00;
inline constexpr uint8_t SC_GET_DEV_TYPE = 0x01;
inline constexpr uint8_t SC_EXEC_SCSI_CMD = 0x02;
inline constexpr uint8_t SC_GET_DISK_INFO = 0x06;

// SRB_Status values (and the status byte of GetASPI32SupportInfo).
inline constexpr uint8_t SS_PENDING = 0x00;
inline constexpr uint8_t SS_COMP = 0x01;
inline constexpr uint8_t SS_ERR = 0x04;
inline constexpr uint8_t SS_INVALID_CMD = 0x80;
inline constexpr uint8_t SS_INVALID_HA = 0x81;
inline constexpr uint8_t SS_NO_DEVICE = 0x82;
inline constexpr uint8_t SS_INVALID_SRB = 0xE0;
inline constexpr uint8_t SS_NO_ADAPTERS = 0xE8;

// SRB_HaStat values.
inline constexpr uint8_t HASTAT_OK = 0x00;
inline constexpr uint8_t HASTAT_TIMEOUT = 0x09;

// SRB_Flags bits.
inline constexpr uint8_t SRB_POSTING = 0x01;
inline constexpr uint8_t SRB_DIR_IN = 0x08;
inline constexpr uint8_t SRB_DIR_OUT = 0x10;

// SRB_DeviceType of a CD-ROM device.
inline constexpr uint8_t DTYPE_CDROM = 0x05;

inline constexpr size_t SENSE_LEN = 14;

#pragma pack(push, 1)

// The first bytes every block shares.
struct SRB_Header {
  uint8_t SRB_Cmd;
  uint8_t SRB_Status;
  uint8_t SRB_HaId;
  uint8_t SRB_Flags;
  uint32_t SRB_Hdr_Rsvd;
};

// Host adapter inquiry: byte 3 of HA_Unique (offset 45) is the number of targets, 0 for 8.
struct SRB_HAInquiry {
  uint8_t SRB_Cmd;
  uint8_t SRB_Status;
  uint8_t SRB_HaId;
  uint8_t SRB_Flags;
  uint32_t SRB_Hdr_Rsvd;
  uint8_t HA_Count;
  uint8_t HA_SCSI_ID;
  uint8_t HA_ManagerId[16];
  uint8_t HA_Identifier[16];
  uint8_t HA_Unique[16];
  uint8_t HA_Rsvd1[22];
};

// Device type query.
struct SRB_GDEVBlock {
  uint8_t SRB_Cmd;
  uint8_t SRB_Status;
  uint8_t SRB_HaId;
  uint8_t SRB_Flags;
  uint32_t SRB_Hdr_Rsvd;
  uint8_t SRB_Target;
  uint8_t SRB_Lun;
  uint8_t SRB_DeviceType;
  uint8_t SRB_Rsvd1[69];
};

// SCSI command execution. The completion routine, called with the block once it completes
// when SRB_POSTING is set.
using SRB_PostProcedure = void (*)(void* srb);
struct SRB_ExecSCSICmd {
  uint8_t SRB_Cmd;
  uint8_t SRB_Status;
  uint8_t SRB_HaId;
  uint8_t SRB_Flags;
  uint32_t SRB_Hdr_Rsvd;
  uint8_t SRB_Target;
  uint8_t SRB_Lun;
  uint16_t SRB_Rsvd1;
  uint32_t SRB_BufLen;
  uint8_t* SRB_BufPointer;
  uint8_t SRB_SenseLen;
  uint8_t SRB_CDBLen;
  uint8_t SRB_HaStat;
  uint8_t SRB_TargStat;
  SRB_PostProcedure SRB_PostProc;
  uint8_t SRB_Rsvd2[20];
  uint8_t CDBByte[16];
  uint8_t SenseArea[SENSE_LEN + 6];
};

// Disk information query.
struct SRB_GetDiskInfo {
  uint8_t SRB_Cmd;
  uint8_t SRB_Status;
  uint8_t SRB_HaId;
  uint8_t SRB_Flags;
  uint32_t SRB_Hdr_Rsvd;
  uint8_t SRB_Target;
  uint8_t SRB_Lun;
  uint8_t SRB_DriveFlags;
  uint8_t SRB_Int13HDriveInfo;
  uint8_t SRB_Heads;
  uint8_t SRB_Sectors;
  uint8_t SRB_Rsvd1[10];
};

#pragma pack(pop)

static_assert(sizeof(SRB_HAInquiry) == 80 && offsetof(SRB_HAInquiry, HA_Unique) + 3 == 45);
static_assert(sizeof(SRB_GDEVBlock) == 80 && offsetof(SRB_GDEVBlock, SRB_DeviceType) == 10);
static_assert(sizeof(SRB_GetDiskInfo) == 24 && offsetof(SRB_GetDiskInfo, SRB_Int13HDriveInfo) == 11);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufLen) == 12 &&
              offsetof(SRB_ExecSCSICmd, SRB_BufPointer) == 16 &&
              offsetof(SRB_ExecSCSICmd, SRB_SenseLen) == 24 &&
              offsetof(SRB_ExecSCSICmd, SRB_PostProc) == 28 &&
              offsetof(SRB_ExecSCSICmd, CDBByte) == 56 &&
              offsetof(SRB_ExecSCSICmd, SenseArea) == 72 && sizeof(SRB_ExecSCSICmd) == 92);

// The entry points' C signatures, as a caller binds them by name.
using GetASPI32SupportInfoFn = uint32_t();
using SendASPI32CommandFn = uint32_t(void* srb);
// Ours: the drives the layer serves (see AttachASPI32DriveHost below).
using AttachASPI32DriveHostFn = void(void* host);

}  // namespace quillon::platform::aspi

extern "C" {
// Bits 8 to 15: SS_COMP with bits 0 to 7 the number of host adapters (one above the highest
// adapter number that holds a drive), or SS_NO_ADAPTERS with 0 when there is no drive. The
// drives are found afresh on every call. Any thread.
uint32_t GetASPI32SupportInfo();
// Carries out the request block at `srb` and completes it before returning (SRB_Status is
// never left SS_PENDING); answers the final SRB_Status, SS_INVALID_SRB for a null block.
// Commands to one drive run one at a time; any thread.
uint32_t SendASPI32Command(void* srb);
// Makes the layer find its drives through `host`, a quillon::platform::CdromHost of the
// calling process that stays alive until it is detached, in place of the layer's own view of
// the kernel's drives. Hosts stack: the one attached last and not yet detached serves. This is
// how the drives of a process (its virtual drives included) reach the layer. Any thread.
void AttachASPI32DriveHost(void* host);
// Takes `host` off the stack (its latest attachment) and closes the drives opened through it.
void DetachASPI32DriveHost(void* host);
}
