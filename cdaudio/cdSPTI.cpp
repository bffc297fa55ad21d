// SPDX-License-Identifier: MIT
#include "cdaudio/cdSPTI.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/cdrom/scsi.hpp"

namespace quillon {

namespace pf = quillon::platform;

namespace {

constexpr uint32_t kTimeoutSeconds = 5;
constexpr uint8_t kSenseLength = 14;
// Must stay below 256, since it travels in the single length byte of the INQUIRY command, and must
// reach past byte 35, where the revision ends.
constexpr uint32_t kInquiryBytes = 76;
constexpr uint32_t kTocBytes = 804;
constexpr int32_t kMaxDescriptors = (kTocBytes - 4) / 8;

// Copies up to the first NUL or n bytes, as the fields need not be terminated. Padding spaces are
// kept, so a four-letter vendor padded to 8 stays 8 characters long.
std::string Text(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

}  // namespace

cdSPTI::cdSPTI() : cdSPTI(pf::SystemCdromHost()) {}

cdSPTI::cdSPTI(pf::CdromHost& host) : host_(host) {}

cdSPTI::~cdSPTI() { DeInitMe(); }

// Every command of this backend passes through here. The sense data lands in the local request and
// is dropped, so callers learn only success and the byte count. cdbLength must not exceed the Cdb
// array, as it is copied unchecked.
cdSPTI::Result cdSPTI::Send(pf::CdromDrive& drive, const uint8_t* cdb, uint8_t cdbLength,
                            void* data, uint32_t dataLength) {
  pf::SCSI_PASS_THROUGH_DIRECT_WITH_SENSE req{};
  pf::SCSI_PASS_THROUGH_DIRECT& r = req.sptd;
  r.Length = sizeof(pf::SCSI_PASS_THROUGH_DIRECT);
  r.CdbLength = cdbLength;
  r.SenseInfoLength = kSenseLength;
  // Every command is sent data-in, also those that move no data.
  r.DataIn = pf::SCSI_IOCTL_DATA_IN;
  r.DataTransferLength = dataLength;
  r.TimeOutValue = kTimeoutSeconds;
  r.DataBuffer = dataLength > 0 ? data : nullptr;
  r.SenseInfoOffset = pf::kSenseOffset;
  std::memcpy(r.Cdb, cdb, cdbLength);
  Result result;
  // Both tests are needed: the request can reach the drive and still end in an error status.
  // PassThrough runs first because it fills in ScsiStatus.
  result.ok = drive.PassThrough(req) && r.ScsiStatus == pf::SCSISTAT_GOOD;
  // Read back after the call, when the field holds the bytes moved rather than the bytes asked
  // for; ReadSectorsRAW relies on this to spot short reads.
  result.transferred = result.ok ? r.DataTransferLength : 0;
  return result;
}

pf::CdromDrive* cdSPTI::Selected() {
  if (selected_ < 0 || selected_ >= DeviceCount()) return nullptr;
  return drives_[static_cast<size_t>(selected_)].handle.get();
}

int32_t cdSPTI::InitMe() {
  drives_.clear();
  for (const std::string& path : host_.ListDrives()) {
    auto handle = host_.OpenDrive(path, pf::CdromAccess::ReadWrite);
    if (!handle) continue;
    Drive d{path, std::move(handle), {}, {}, {}};
    std::array<uint8_t, kInquiryBytes> answer{};
    const uint8_t inquiry[6] = {pf::scsiop::INQUIRY, 0, 0, 0, kInquiryBytes, 0};
    // A drive that fails INQUIRY is still listed, with empty name fields. The handle has moved
    // into d by now, so the command must go through d.handle.
    if (Send(*d.handle, inquiry, sizeof inquiry, answer.data(), kInquiryBytes).ok) {
      d.vendor = Text(&answer[8], 8);
      d.product = Text(&answer[16], 16);
      d.revision = Text(&answer[32], 4);
    }
    drives_.push_back(std::move(d));
  }
  if (drives_.empty()) return 4;
  initialised_ = true;
  return 0;
}

int32_t cdSPTI::DeInitMe() {
  if (initialised_) drives_.clear();
  return 0;
}

int32_t cdSPTI::SelectDevice(int32_t index) {
  // The choice survives a new InitMe, so the same index may then mean another drive.
  if (index < 0 || index > DeviceCount() - 1) return 3;
  selected_ = index;
  return 0;
}

std::string cdSPTI::DeviceChar(int32_t index) {
  if (index < 0 || index >= DeviceCount()) return "";
  return drives_[static_cast<size_t>(index)].path;
}

std::string cdSPTI::DeviceName(int32_t index) {
  if (index < 0 || index >= DeviceCount()) return "";
  const Drive& d = drives_[static_cast<size_t>(index)];
  return d.vendor + " " + d.product + " " + d.revision;
}

int32_t cdSPTI::GetTOC(std::unique_ptr<cTOC>& clsTOC) {
  pf::CdromDrive* drive = Selected();
  if (drive == nullptr) return 9;
  std::array<uint8_t, kTocBytes> answer{};
  // The zero bytes ask for format 0 with LBA addresses, starting from the first track, so the
  // descriptors need no conversion. The length is big-endian: 804 is 0x0324, sent as 03 24.
  const uint8_t readToc[10] = {pf::scsiop::READ_TOC, 0, 0, 0, 0, 0, 0,
                               static_cast<uint8_t>(kTocBytes >> 8),
                               static_cast<uint8_t>(kTocBytes & 0xFF), 0};
  if (!Send(*drive, readToc, sizeof readToc, answer.data(), kTocBytes).ok) return 4;
  // Byte 3 of the header is the last track number. One more entry is counted for the lead-out: 12
  // tracks give 13.
  const int32_t last = answer[3];
  if (last == 0) return 4;
  auto toc = std::make_unique<cTOC>();
  toc->TrackCount(last + 1);
  // A last track number above 99 would point past the answer: only descriptors inside it.
  const int32_t descriptors = std::min(last + 1, kMaxDescriptors);
  for (int32_t i = 1; i <= descriptors; ++i) {
    TrackDescriptor d;
    // Descriptors follow the 4-byte header: i = 1 reads from byte 4, and i = 100 from byte 796,
    // ending exactly at 804.
    std::memcpy(d.data(), &answer[static_cast<size_t>(4 + 8 * (i - 1))], d.size());
    toc->AddTrack(d);
  }
  clsTOC = std::move(toc);
  return 0;
}

int32_t cdSPTI::ReadSectorsRAW(int32_t LBA, int32_t sectors, void* ptr) {
  pf::CdromDrive* drive = Selected();
  // READ CD holds its sector count in 24 bits, hence the 0xFFFFFF limit.
  if (drive == nullptr || ptr == nullptr || sectors < 0 || sectors > 0xFFFFFF) return 5;
  const uint64_t bytes = static_cast<uint64_t>(sectors) * pf::kRawSectorBytes;
  // The request's transfer length has 32 bits, which is the tighter limit: at 2352 bytes a sector,
  // 1,826,091 sectors still fit.
  if (bytes > UINT32_MAX) return 5;
  const auto lba = static_cast<uint32_t>(LBA);
  const auto n = static_cast<uint32_t>(sectors);
  const auto readCd = pf::ReadCdCdb(lba, n);
  const Result r = Send(*drive, readCd.data(), static_cast<uint8_t>(readCd.size()), ptr, static_cast<uint32_t>(bytes));
  // A short transfer would leave stale bytes in the buffer: that is a failed read too.
  return r.ok && r.transferred == bytes ? 0 : 5;
}

int32_t cdSPTI::OpenCD() {
  pf::CdromDrive* drive = Selected();
  if (drive == nullptr) return 9;
  // In byte 4, bit 1 moves the tray and bit 0 is the start bit: 0x02 stops and ejects, while 0x03
  // in CloseCD loads and starts.
  const uint8_t eject[6] = {pf::scsiop::START_STOP_UNIT, 0, 0, 0, 0x02, 0};
  return Send(*drive, eject, sizeof eject, nullptr, 0).ok ? 0 : 4;
}

int32_t cdSPTI::CloseCD() {
  pf::CdromDrive* drive = Selected();
  if (drive == nullptr) return 9;
  const uint8_t load[6] = {pf::scsiop::START_STOP_UNIT, 0, 0, 0, 0x03, 0};
  return Send(*drive, load, sizeof load, nullptr, 0).ok ? 0 : 4;
}

bool cdSPTI::IsDiscPresent() {
  pf::CdromDrive* drive = Selected();
  if (drive == nullptr) return false;
  const uint8_t testUnitReady[6] = {pf::scsiop::TEST_UNIT_READY, 0, 0, 0, 0, 0};
  // A drive that is still spinning up also answers with an error status, so false can turn to true
  // shortly after a disc goes in.
  return Send(*drive, testUnitReady, sizeof testUnitReady, nullptr, 0).ok;
}

}  // namespace quillon
