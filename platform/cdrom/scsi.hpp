// SPDX-License-Identifier: MIT
#pragma once
// The pass-through request a CD drive backend fills for one SCSI (MMC) command, and the
// command, status and sense values the drives and the backends share. The request keeps the
// fields and meaning of the Windows direct pass-through record; on Linux the drive handle
// turns it into an SG_IO call, and the virtual drive answers it itself.

#include <cstddef>
#include <array>
#include <cstdint>

namespace quillon::platform {

inline constexpr uint8_t SCSI_IOCTL_DATA_OUT = 0;
inline constexpr uint8_t SCSI_IOCTL_DATA_IN = 1;

// Natural alignment, as the Windows record has it; the address field is pointer-sized.
struct SCSI_PASS_THROUGH_DIRECT {
  uint16_t Length;            // size of this record
  uint8_t ScsiStatus;         // answer: the command's SCSI status (0 = GOOD)
  uint8_t PathId;
  uint8_t TargetId;
  uint8_t Lun;
  uint8_t CdbLength;          // 6, 10, 12 or 16
  uint8_t SenseInfoLength;    // sense bytes wanted; answer: sense bytes returned
  uint8_t DataIn;             // SCSI_IOCTL_DATA_*
  uint32_t DataTransferLength;  // bytes of DataBuffer; answer: bytes actually transferred
  uint32_t TimeOutValue;      // seconds
  void* DataBuffer;
  uint32_t SenseInfoOffset;   // offset of the sense area from the start of the record
  uint8_t Cdb[16];
};

// The request as the backends send it: the record followed by its sense area.
struct SCSI_PASS_THROUGH_DIRECT_WITH_SENSE {
  SCSI_PASS_THROUGH_DIRECT sptd;
  uint8_t SenseBuf[16];
};

inline constexpr uint32_t kSenseOffset = offsetof(SCSI_PASS_THROUGH_DIRECT_WITH_SENSE, SenseBuf);

// A drive's SCSI address, as the kernel numbers it: host adapter (PortNumber), channel
// (PathId), target and LUN. The record of the Windows address query.
struct SCSI_ADDRESS {
  uint32_t Length;  // size of this record
  uint8_t PortNumber;
  uint8_t PathId;
  uint8_t TargetId;
  uint8_t Lun;
};

// Command operation codes used by the backends.
namespace scsiop {
inline constexpr uint8_t TEST_UNIT_READY = 0x00;
inline constexpr uint8_t INQUIRY = 0x12;
inline constexpr uint8_t START_STOP_UNIT = 0x1B;
inline constexpr uint8_t READ_TOC = 0x43;
inline constexpr uint8_t READ_CD = 0xBE;
}  // namespace scsiop

// SCSI status bytes.
inline constexpr uint8_t SCSISTAT_GOOD = 0x00;
inline constexpr uint8_t SCSISTAT_CHECK_CONDITION = 0x02;

// Sense keys and the additional sense codes the virtual drive reports.
namespace sense {
inline constexpr uint8_t NOT_READY = 0x2;
inline constexpr uint8_t MEDIUM_ERROR = 0x3;
inline constexpr uint8_t ILLEGAL_REQUEST = 0x5;
inline constexpr uint8_t ASC_UNRECOVERED_READ = 0x11;
inline constexpr uint8_t ASC_INVALID_OPCODE = 0x20;
inline constexpr uint8_t ASC_LBA_OUT_OF_RANGE = 0x21;
inline constexpr uint8_t ASC_INVALID_FIELD_IN_CDB = 0x24;
inline constexpr uint8_t ASC_MEDIUM_NOT_PRESENT = 0x3A;
inline constexpr uint8_t ASC_ILLEGAL_MODE_FOR_TRACK = 0x64;
}  // namespace sense

// Raw CD sector: 2352 bytes, 588 stereo 16-bit frames of audio.
inline constexpr uint32_t kRawSectorBytes = 2352;

// READ CD of `sectors` whole raw sectors from `lba`: expected sector type any; sync, all
// headers, user data and EDC/ECC, so each sector is its full 2,352 bytes.
inline std::array<uint8_t, 12> ReadCdCdb(uint32_t lba, uint32_t sectors) {
  return {scsiop::READ_CD,
          0,
          static_cast<uint8_t>(lba >> 24),
          static_cast<uint8_t>(lba >> 16),
          static_cast<uint8_t>(lba >> 8),
          static_cast<uint8_t>(lba),
          static_cast<uint8_t>(sectors >> 16),
          static_cast<uint8_t>(sectors >> 8),
          static_cast<uint8_t>(sectors),
          0xF8,
          0,
          0};
}

}  // namespace quillon::platform
