// SPDX-License-Identifier: MIT
#pragma once
// The drive access interface every CD backend implements (SCSI pass-through, the CD-ROM
// ioctls, the ASPI layer). Each backend keeps its own drive list and
// its own selected drive (none after creation). Status codes: 0 success, 3 index out of range,
// 4 not available / command failed, 5 read failed, 9 no drive selected. All calls block the
// calling thread until the drive answers; the owner's (user-interface) thread only.

#include <cstdint>
#include <memory>
#include <string>

#include <quillon/cdaudio/cTOC.hpp>

namespace quillon {

class cCDAccess {
 public:
  virtual ~cCDAccess() = default;
  // 0: the backend works here and found at least one drive; 4: not available.
  virtual int32_t InitMe() = 0;
  // 0; releases what InitMe acquired.
  virtual int32_t DeInitMe() = 0;
  // 0: drive `index` (0-based) is now selected; 3: no such drive.
  virtual int32_t SelectDevice(int32_t index) = 0;
  // The drive's letter (on Linux its device path), or "" for an index outside the list.
  virtual std::string DeviceChar(int32_t index) = 0;
  // Vendor, product and revision joined by single spaces, or "" outside the list.
  virtual std::string DeviceName(int32_t index) = 0;
  virtual int32_t DeviceCount() = 0;
  // 0: `clsTOC` now holds a new, filled table of the selected drive's disc; 4: it could not be
  // read or the disc has no tracks; 9: no drive selected.
  virtual int32_t GetTOC(std::unique_ptr<cTOC>& clsTOC) = 0;
  // 0: `sectors` raw 2352-byte sectors from `LBA` were written to `ptr` (room for
  // sectors * 2352 bytes); 5: the read failed.
  virtual int32_t ReadSectorsRAW(int32_t LBA, int32_t sectors, void* ptr) = 0;
  // 0: tray opened; 4: failed; 9: no drive selected.
  virtual int32_t OpenCD() = 0;
  // 0: tray closed; 4: failed; 9: no drive selected.
  virtual int32_t CloseCD() = 0;
  // The selected drive reports a medium; false when no drive is selected.
  virtual bool IsDiscPresent() = 0;
};

}  // namespace quillon
