// SPDX-License-Identifier: MIT
#include "cdaudio/cdIOCTL.hpp"

#include <linux/cdrom.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "cdaudio/MSF.hpp"
#include "platform/cdrom/scsi.hpp"

namespace quillon {

namespace pf = quillon::platform;

namespace {

// The CDROM_TOC record: length (2 bytes), first and last track, 100 entries of 8 bytes.
constexpr size_t kTocBytes = 804;
// 804 bytes less the 4-byte header leave room for 100 entries of 8 bytes: 99 tracks and the
// lead-out.
constexpr int32_t kEntries = 100;
constexpr int32_t kMaxTrack = 99;

}  // namespace

cdIOCTL::cdIOCTL() : cdIOCTL(pf::SystemCdromHost()) {}

cdIOCTL::cdIOCTL(pf::CdromHost& host) : host_(host) {}

cdIOCTL::~cdIOCTL() { DeInitMe(); }

// The index is checked on each call because selected_ outlives the drive list: after DeInitMe, or
// an InitMe that finds fewer drives, an old index gives nullptr. The list keeps ownership, so the
// pointer is good only until drives_ is cleared.
pf::CdromDrive* cdIOCTL::Selected() {
  if (selected_ < 0 || selected_ >= DeviceCount()) return nullptr;
  return drives_[static_cast<size_t>(selected_)].handle.get();
}

int32_t cdIOCTL::InitMe() {
  drives_.clear();
  for (const std::string& path : host_.ListDrives()) {
    auto handle = host_.OpenDrive(path, pf::CdromAccess::ReadOnly);
    if (handle) drives_.push_back(Drive{path, std::move(handle)});
  }
  if (drives_.empty()) return 4;
  initialised_ = true;
  return 0;
}

int32_t cdIOCTL::DeInitMe() {
  if (initialised_) drives_.clear();
  return 0;
}

int32_t cdIOCTL::SelectDevice(int32_t index) {
  // DeviceCount is signed, so an empty list compares against -1 and refuses index 0 as well.
  if (index < 0 || index > DeviceCount() - 1) return 3;
  selected_ = index;
  return 0;
}

std::string cdIOCTL::DeviceChar(int32_t index) {
  if (index < 0 || index >= DeviceCount()) return "";
  return drives_[static_cast<size_t>(index)].path;
}

std::string cdIOCTL::DeviceName(int32_t index) {
  if (index < 0 || index >= DeviceCount()) return "";
  return std::string(kVendor) + " " + kProduct + " " + kRevision;
}

// clsTOC is replaced only at the very end; on any error the caller keeps the table it passed in.
int32_t cdIOCTL::GetTOC(std::unique_ptr<cTOC>& clsTOC) {
  pf::CdromDrive* drive = Selected();
  if (drive == nullptr) return 9;

  // The table as the CD-ROM driver hands it out: header, then the tracks from the first to
  // the last and the lead-out, each address in MSF form (reserved, minute, second, frame).
  std::array<uint8_t, kTocBytes> toc{};
  cdrom_tochdr hdr{};
  if (drive->CdromIoctl(CDROMREADTOCHDR, &hdr) != 0) return 4;
  const int32_t first = hdr.cdth_trk0;
  const int32_t last = hdr.cdth_trk1;
  if (last == 0 || last > kMaxTrack || first == 0 || first > last) return 4;
  // The length leaves out its own two bytes: 2 for the track numbers plus 8 per entry, lead-out
  // included. Tracks 1 to 12 make 13 entries, so 2 + 8 * 13 = 106.
  const size_t length = 2 + 8 * static_cast<size_t>(last - first + 2);
  toc[0] = static_cast<uint8_t>(length >> 8);
  toc[1] = static_cast<uint8_t>(length);
  toc[2] = static_cast<uint8_t>(first);
  toc[3] = static_cast<uint8_t>(last);
  size_t at = 4;
  // The extra round at last + 1 asks for the lead-out, whose address marks where the last track
  // ends. With tracks 1 to 99 the 100 rounds fill the array exactly, up to byte 804.
  for (int32_t t = first; t <= last + 1; ++t, at += 8) {
    cdrom_tocentry e{};
    e.cdte_track = static_cast<uint8_t>(t <= last ? t : CDROM_LEADOUT);
    e.cdte_format = CDROM_MSF;
    if (drive->CdromIoctl(CDROMREADTOCENTRY, &e) != 0) return 4;
    // ADR goes in the high four bits and the control flags in the low four: ADR 1 with control 4
    // gives 0x14.
    toc[at + 1] = static_cast<uint8_t>(e.cdte_adr << 4 | (e.cdte_ctrl & 0x0F));
    toc[at + 2] = e.cdte_track;
    toc[at + 4] = 0;
    toc[at + 5] = e.cdte_addr.msf.minute;
    toc[at + 6] = e.cdte_addr.msf.second;
    toc[at + 7] = e.cdte_addr.msf.frame;
  }

  // Each of the first last + 1 entries becomes a descriptor in LBA form, as READ TOC gives it.
  auto table = std::make_unique<cTOC>();
  table->TrackCount(last + 1);
  for (int32_t i = 1; i <= std::min(last + 1, kEntries); ++i) {
    TrackDescriptor d;
    std::memcpy(d.data(), &toc[static_cast<size_t>(4 + 8 * (i - 1))], d.size());
    const std::array<uint8_t, 4> address{d[4], d[5], d[6], d[7]};
    const auto lba = static_cast<uint32_t>(MSFToLBA(MakeMSF(address), false));
    // The address goes back big-endian over the MSF bytes: LBA 15000 (0x3A98) is stored as 00 00
    // 3A 98.
    d[4] = static_cast<uint8_t>(lba >> 24);
    d[5] = static_cast<uint8_t>(lba >> 16);
    d[6] = static_cast<uint8_t>(lba >> 8);
    d[7] = static_cast<uint8_t>(lba);
    table->AddTrack(d);
  }
  clsTOC = std::move(table);
  return 0;
}

int32_t cdIOCTL::ReadSectorsRAW(int32_t LBA, int32_t sectors, void* ptr) {
  pf::CdromDrive* drive = Selected();
  if (drive == nullptr || ptr == nullptr || sectors < 0) return 5;
  auto* out = static_cast<uint8_t*>(ptr);
  // The driver moves at most one second of sectors a call.
  for (int32_t done = 0; done < sectors;) {
    // CD_FRAMES is 75, so a request for 160 sectors is split into reads of 75, 75 and 10. A count
    // of 0 skips the loop and succeeds.
    const int32_t n = std::min<int32_t>(sectors - done, CD_FRAMES);
    // Added in 64 bits so that a start near INT32_MAX is refused below instead of overflowing.
    const int64_t lba = int64_t{LBA} + done;
    if (lba > INT32_MAX) return 5;
    cdrom_read_audio ra{};
    ra.addr.lba = static_cast<int32_t>(lba);
    ra.addr_format = CDROM_LBA;
    ra.nframes = n;
    ra.buf = out + static_cast<size_t>(done) * pf::kRawSectorBytes;
    // Sectors from earlier rounds are already in the buffer when a later one fails, so after a 5
    // its contents are partly new.
    if (drive->CdromIoctl(CDROMREADAUDIO, &ra) != 0) return 5;
    done += n;
  }
  return 0;
}

int32_t cdIOCTL::OpenCD() {
  pf::CdromDrive* drive = Selected();
  if (drive == nullptr) return 9;
  return drive->CdromIoctl(CDROMEJECT, nullptr) == 0 ? 0 : 4;
}

int32_t cdIOCTL::CloseCD() {
  pf::CdromDrive* drive = Selected();
  if (drive == nullptr) return 9;
  return drive->CdromIoctl(CDROMCLOSETRAY, nullptr) == 0 ? 0 : 4;
}

bool cdIOCTL::IsDiscPresent() {
  pf::CdromDrive* drive = Selected();
  if (drive == nullptr || !initialised_) return false;
  // An open tray, an empty drive, one still getting ready and a failed ioctl all give other
  // values, hence false.
  return drive->CdromIoctl(CDROM_DRIVE_STATUS, nullptr) == CDS_DISC_OK;
}

}  // namespace quillon
