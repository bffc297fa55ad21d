// SPDX-License-Identifier: MIT
#pragma once
// The CD-ROM ioctl backend: the kernel's CD-ROM ioctls on each drive node, opened read-only
// (non-blocking), for drives where pass-through is refused. The table comes from
// CDROMREADTOCHDR and one CDROMREADTOCENTRY in MSF form per track and for the lead-out,
// gathered into the 804-byte CDROM_TOC layout and turned into LBA descriptors entry by entry,
// so the tracks read the same as through pass-through; raw sectors come from CDROMREADAUDIO.
// Every drive is named "Generic CD-ROM drive v1". Drives come from a CdromHost (the system's
// by default). User-interface thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cdaudio/cCDAccess.hpp"
#include "platform/cdrom/CdromHost.hpp"

namespace quillon {

class cdIOCTL final : public cCDAccess {
 public:
  static constexpr const char* kVendor = "Generic";
  static constexpr const char* kProduct = "CD-ROM drive";
  static constexpr const char* kRevision = "v1";

  cdIOCTL();
  // Drives from `host`, which must outlive the backend.
  explicit cdIOCTL(platform::CdromHost& host);
  cdIOCTL(const cdIOCTL&) = delete;
  cdIOCTL& operator=(const cdIOCTL&) = delete;
  // Runs DeInitMe.
  ~cdIOCTL() override;

  // Opens each drive the host lists read-only (skipping those that do not open). 0 when at
  // least one was opened, otherwise 4.
  int32_t InitMe() override;
  // Closes every drive handle and sets the count to 0.
  int32_t DeInitMe() override;
  int32_t SelectDevice(int32_t index) override;
  std::string DeviceChar(int32_t index) override;
  // "Generic CD-ROM drive v1" for every drive in the list.
  std::string DeviceName(int32_t index) override;
  int32_t DeviceCount() override { return static_cast<int32_t>(drives_.size()); }
  // 4 when a table ioctl fails, or the header gives a first or last track of 0, a last track
  // above 99 or a first track above the last; 9 with no drive selected.
  int32_t GetTOC(std::unique_ptr<cTOC>& clsTOC) override;
  // CDROMREADAUDIO of `sectors` sectors from `LBA` (in calls of at most 75); 5 when one fails,
  // with no drive selected, a negative count or no buffer.
  int32_t ReadSectorsRAW(int32_t LBA, int32_t sectors, void* ptr) override;
  // CDROMEJECT; 4 when it fails, 9 with no drive selected.
  int32_t OpenCD() override;
  // CDROMCLOSETRAY; 4 when it fails, 9 with no drive selected.
  int32_t CloseCD() override;
  // CDROM_DRIVE_STATUS answers that a disc is in the drive.
  bool IsDiscPresent() override;

 private:
  struct Drive {
    std::string path;
    std::unique_ptr<platform::CdromDrive> handle;
  };

  platform::CdromDrive* Selected();

  platform::CdromHost& host_;
  std::vector<Drive> drives_;
  int32_t selected_ = -1;
  bool initialised_ = false;
};

}  // namespace quillon
