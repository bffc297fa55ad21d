// SPDX-License-Identifier: MIT
#pragma once
// The SCSI pass-through backend: MMC commands to each CD drive through the drive's own handle
// (SG_IO on a kernel drive, or a virtual drive), with a 5-second limit and a 14-byte sense
// area per command. A command succeeds only when the call succeeded and the drive completed
// it with GOOD status (and, for READ CD, transferred every sector asked for). Drives come from
// a CdromHost (the system's by default), each opened for reading and writing. User-interface
// thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cdaudio/cCDAccess.hpp"
#include "platform/cdrom/CdromHost.hpp"

namespace quillon {

class cdSPTI final : public cCDAccess {
 public:
  cdSPTI();
  // Drives from `host`, which must outlive the backend.
  explicit cdSPTI(platform::CdromHost& host);
  cdSPTI(const cdSPTI&) = delete;
  cdSPTI& operator=(const cdSPTI&) = delete;
  // Runs DeInitMe.
  ~cdSPTI() override;

  // Opens each drive the host lists (skipping those that cannot be opened read-write) and
  // names it from its INQUIRY answer. 0 when at least one drive was opened, otherwise 4.
  int32_t InitMe() override;
  // Closes every drive handle and sets the count to 0; the selection stays as it was.
  int32_t DeInitMe() override;
  int32_t SelectDevice(int32_t index) override;
  std::string DeviceChar(int32_t index) override;
  // Vendor (8 bytes), product (16), revision (4) as the drive answered them, each cut at its
  // first zero byte, untrimmed; two spaces when the INQUIRY failed.
  std::string DeviceName(int32_t index) override;
  int32_t DeviceCount() override { return static_cast<int32_t>(drives_.size()); }
  // READ TOC format 0 in LBA form: slots for the last track number + 1, filled from the
  // descriptors in the answer (at most the 100 that fit its 804 bytes).
  int32_t GetTOC(std::unique_ptr<cTOC>& clsTOC) override;
  // READ CD of whole sectors; 5 also with no drive selected, a negative or too large count, or
  // no buffer.
  int32_t ReadSectorsRAW(int32_t LBA, int32_t sectors, void* ptr) override;
  // START STOP UNIT, eject.
  int32_t OpenCD() override;
  // START STOP UNIT, load.
  int32_t CloseCD() override;
  // TEST UNIT READY succeeded.
  bool IsDiscPresent() override;

 private:
  struct Drive {
    std::string path;
    std::unique_ptr<platform::CdromDrive> handle;
    std::string vendor, product, revision;
  };

  // The command's outcome: succeeded, and the bytes it moved.
  struct Result {
    bool ok = false;
    uint32_t transferred = 0;
  };

  static Result Send(platform::CdromDrive& drive, const uint8_t* cdb, uint8_t cdbLength,
                     void* data, uint32_t dataLength);
  platform::CdromDrive* Selected();

  platform::CdromHost& host_;
  std::vector<Drive> drives_;
  int32_t selected_ = -1;
  bool initialised_ = false;
};

}  // namespace quillon
