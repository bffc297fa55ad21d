// SPDX-License-Identifier: MIT
#pragma once
// The ASPI backend: MMC commands through an ASPI layer bound at run time by name
// (libwnaspi32.so, ours over SG_IO, by default), both entry points called as cdecl. The layer
// numbers the drives by host adapter, target and LUN; a command succeeds when its block
// completes with SS_COMP. The drive host (the system's by default) is attached to the layer
// while the backend lives, so the layer reaches the same drives, virtual ones included; a
// layer without that entry point serves the drives it finds itself. User-interface thread
// only.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cdaudio/cCDAccess.hpp"
#include "decoders/cDLL.hpp"
#include "platform/cdrom/CdromHost.hpp"

namespace quillon {

class cdASPI final : public cCDAccess {
 public:
  static constexpr const char* kLibrary = "libwnaspi32.so";

  cdASPI();
  // Drives from `host` (which must outlive the backend), through the ASPI layer `library` (a
  // soname or a path).
  explicit cdASPI(platform::CdromHost& host, std::string library = kLibrary);
  cdASPI(const cdASPI&) = delete;
  cdASPI& operator=(const cdASPI&) = delete;
  // Detaches the drive host from the layer and releases the layer.
  ~cdASPI() override;

  // 4 when the layer cannot be loaded, its support status is not 1, or no adapter holds a
  // CD-ROM device; 0 otherwise. Throws Error 1 "Export missing!" when the layer lacks
  // GetASPI32SupportInfo or SendASPI32Command.
  int32_t InitMe() override;
  // Clears the initialised flag; the device list and the layer stay.
  int32_t DeInitMe() override;
  int32_t SelectDevice(int32_t index) override;
  // The path of the drive whose SCSI address is that of device `index` (the channel is not
  // compared), or "" when none has it.
  std::string DeviceChar(int32_t index) override;
  // Vendor, product and revision from the INQUIRY of the scan; two spaces when it failed.
  std::string DeviceName(int32_t index) override;
  int32_t DeviceCount() override { return static_cast<int32_t>(devices_.size()); }
  // READ TOC format 0 in LBA form; 4 when it fails or the last track is 0 or above 99.
  int32_t GetTOC(std::unique_ptr<cTOC>& clsTOC) override;
  // READ CD of whole sectors; 5 when it fails, with no device selected, a negative or too
  // large count, or no buffer.
  int32_t ReadSectorsRAW(int32_t LBA, int32_t sectors, void* ptr) override;
  int32_t OpenCD() override;
  int32_t CloseCD() override;
  // TEST UNIT READY completed with SS_COMP (an empty drive reports an error: false).
  bool IsDiscPresent() override;

  // One device of the scan.
  struct Device {
    uint8_t ha, target, lun;
    std::string vendor, product, revision;
  };
  const std::vector<Device>& Devices() const noexcept { return devices_; }

 private:
  bool LoadLayer();
  // The command result: the block's status, then the first 14 sense bytes.
  using Result = std::array<uint8_t, 20>;

  Result Execute(const Device& d, const uint8_t* cdb, uint8_t cdbLength, void* data,
                 uint32_t dataLength);
  uint32_t SupportInfo();
  void Scan();
  const Device* Selected() const;

  platform::CdromHost& host_;
  std::string library_;
  cDLL dll_;
  bool attached_ = false;
  std::vector<Device> devices_;
  int32_t selected_ = -1;
  bool initialised_ = false;
};

}  // namespace quillon
