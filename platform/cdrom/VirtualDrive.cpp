// SPDX-License-Identifier: MIT
#include "platform/cdrom/VirtualDrive.hpp"

#include <linux/cdrom.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace quillon::platform {

namespace {

// Answers SCSI commands and CD-ROM ioctls from a disc image, with one tray flag behind both.
// PassThrough checks the request, takes the mutex and picks the command by its operation code; the
// command then ends in Good or Check, which set the status, the data length and the sense length.
// A refused command still returns true, with the reason in the sense data. ReadToc and ReadCd
// count on the caller holding the mutex and having found the disc loaded. CdromIoctl takes the
// same mutex, so an eject by either path is seen by the other, but it reports failure through
// errno.
void Good(SCSI_PASS_THROUGH_DIRECT& r, uint32_t transferred) {
  r.ScsiStatus = SCSISTAT_GOOD;
  r.DataTransferLength = transferred;
  r.SenseInfoLength = 0;
}

void Check(SCSI_PASS_THROUGH_DIRECT_WITH_SENSE& request, uint8_t key, uint8_t asc) {
  // Fixed-format sense data, 18 bytes, cut to what the request has room for.
  uint8_t s[18] = {};
  s[0] = 0x70;
  s[2] = key;
  // The count of bytes that follow byte 7: 18 - 8 = 10.
  s[7] = 10;
  s[12] = asc;
  SCSI_PASS_THROUGH_DIRECT& r = request.sptd;
  // SenseInfoLength is the room on entry and the count on return, so it is read here before it is
  // overwritten. A request for 18 bytes gets the 16 that SenseBuf holds; the code in byte 12
  // arrives only if at least 13 were wanted.
  const size_t n = std::min({sizeof s, sizeof request.SenseBuf, size_t{r.SenseInfoLength}});
  std::memcpy(request.SenseBuf, s, n);
  r.ScsiStatus = SCSISTAT_CHECK_CONDITION;
  r.DataTransferLength = 0;
  r.SenseInfoLength = static_cast<uint8_t>(n);
}

// Copies an answer of `bytes`, cut to the allocation length and the buffer.
void Answer(SCSI_PASS_THROUGH_DIRECT& r, const std::vector<uint8_t>& bytes, uint32_t alloc) {
  // A short allocation is no error: a 36-byte answer with an allocation of 5 and a 100-byte buffer
  // gives 5 bytes and GOOD.
  const uint32_t n = std::min({static_cast<uint32_t>(bytes.size()), alloc, r.DataTransferLength});
  if (n > 0) std::memcpy(r.DataBuffer, bytes.data(), n);
  Good(r, n);
}

// The CDB length of an operation code's group; 0 for the groups no drive command here uses.
size_t GroupLength(uint8_t op) {
  // The top three bits are the group: 0x12 is group 0 (6 bytes), 0x43 group 2 (10), 0xBE group 5
  // (12).
  switch (op >> 5) {
    case 0: return 6;
    case 1:
    case 2: return 10;
    case 4: return 16;
    case 5: return 12;
    default: return 0;
  }
}

void PutBE32(uint8_t* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u >> 24);
  p[1] = static_cast<uint8_t>(u >> 16);
  p[2] = static_cast<uint8_t>(u >> 8);
  p[3] = static_cast<uint8_t>(u);
}

}  // namespace

bool VirtualDrive::Loaded() const {
  std::lock_guard lock(mutex_);
  return loaded_;
}

bool VirtualDrive::PassThrough(SCSI_PASS_THROUGH_DIRECT_WITH_SENSE& request) {
  SCSI_PASS_THROUGH_DIRECT& r = request.sptd;
  if (r.CdbLength == 0 || r.CdbLength > sizeof r.Cdb) return false;
  if (r.DataTransferLength > 0 && r.DataBuffer == nullptr) return false;
  const uint8_t* cdb = r.Cdb;
  const size_t need = GroupLength(cdb[0]);
  // A CDB shorter than its group is refused like an unknown command. This lets the handlers below
  // read their CDB bytes without checking again: ReadCd reads up to byte 10 of 12.
  if (need == 0 || r.CdbLength < need) {
    Check(request, sense::ILLEGAL_REQUEST, sense::ASC_INVALID_OPCODE);
    return true;
  }

  // Held until the command is answered, so an eject waits for a running read. The mutex is not
  // recursive: nothing called below may lock it again, Loaded included.
  std::lock_guard lock(mutex_);
  switch (cdb[0]) {
    case scsiop::INQUIRY: {
      if ((cdb[1] & 0x01) != 0) {  // vital product data pages are not offered
        Check(request, sense::ILLEGAL_REQUEST, sense::ASC_INVALID_FIELD_IN_CDB);
        break;
      }
      std::vector<uint8_t> a(36, 0);
      a[0] = 0x05;  // CD/DVD device
      a[1] = 0x80;  // removable medium
      a[2] = 0x05;
      a[3] = 0x02;
      // Additional length, the bytes after this one: 36 - 5 = 31.
      a[4] = 31;
      std::memcpy(&a[8], kVendor, 8);
      std::memcpy(&a[16], kProduct, 16);
      std::memcpy(&a[32], kRevision, 4);
      Answer(r, a, static_cast<uint32_t>(cdb[3] << 8 | cdb[4]));
      break;
    }
    case scsiop::TEST_UNIT_READY:
      if (loaded_) Good(r, 0);
      else Check(request, sense::NOT_READY, sense::ASC_MEDIUM_NOT_PRESENT);
      break;
    case scsiop::START_STOP_UNIT:
      // Without the LoEj bit the tray stays as it is: 0x02 opens it, 0x03 closes it, 0x01 changes
      // nothing. All three answer GOOD.
      if ((cdb[4] & 0x02) != 0) loaded_ = (cdb[4] & 0x01) != 0;  // LoEj: eject or load
      Good(r, 0);
      break;
    case scsiop::READ_TOC:
      if (!loaded_) Check(request, sense::NOT_READY, sense::ASC_MEDIUM_NOT_PRESENT);
      else ReadToc(request);
      break;
    case scsiop::READ_CD:
      if (!loaded_) Check(request, sense::NOT_READY, sense::ASC_MEDIUM_NOT_PRESENT);
      else ReadCd(request);
      break;
    default:
      Check(request, sense::ILLEGAL_REQUEST, sense::ASC_INVALID_OPCODE);
  }
  return true;
}

void VirtualDrive::ReadToc(SCSI_PASS_THROUGH_DIRECT_WITH_SENSE& request) {
  SCSI_PASS_THROUGH_DIRECT& r = request.sptd;
  const uint8_t* cdb = r.Cdb;
  const bool msf = (cdb[1] & 0x02) != 0;
  const uint8_t format = cdb[2] & 0x0F;
  const uint8_t from = cdb[6];
  const std::vector<DiscTrack>& tracks = image_->Tracks();
  const uint8_t first = tracks.front().number;
  const uint8_t last = tracks.back().number;
  // A starting track of 0 passes and lists the whole disc; 0xAA is above any real track number but
  // valid, and lists the lead-out alone.
  if (format != 0 || (from > last && from != 0xAA)) {
    Check(request, sense::ILLEGAL_REQUEST, sense::ASC_INVALID_FIELD_IN_CDB);
    return;
  }
  std::vector<uint8_t> a(4, 0);
  const auto put = [&](uint8_t control, uint8_t number, int32_t lba) {
    uint8_t d[8] = {0, static_cast<uint8_t>(0x10 | control), number, 0, 0, 0, 0, 0};
    if (msf) {
      // MSF addresses start two seconds (150 frames) before LBA 0. LBA 10000 is frame 10150, which
      // is 2:15:25.
      const int32_t f = lba + 150;
      d[5] = static_cast<uint8_t>(f / 4500);
      d[6] = static_cast<uint8_t>(f / 75 % 60);
      d[7] = static_cast<uint8_t>(f % 75);
    } else {
      PutBE32(d + 4, lba);
    }
    a.insert(a.end(), d, d + 8);
  };
  for (const DiscTrack& t : tracks) {
    if (from != 0xAA && t.number >= from) put(t.control, t.number, t.startLBA);
  }
  // The lead-out carries the control bits of the last track.
  put(tracks.back().control, 0xAA, image_->LeadOutLBA());
  // The length leaves out its own two bytes: two tracks and the lead-out make 4 + 24 = 28 bytes,
  // so 26. It is the full length even if Answer cuts the data, so a caller can read the header
  // first and learn the size.
  const size_t length = a.size() - 2;
  a[0] = static_cast<uint8_t>(length >> 8);
  a[1] = static_cast<uint8_t>(length);
  a[2] = first;
  a[3] = last;
  Answer(r, a, static_cast<uint32_t>(cdb[7] << 8 | cdb[8]));
}

void VirtualDrive::ReadCd(SCSI_PASS_THROUGH_DIRECT_WITH_SENSE& request) {
  SCSI_PASS_THROUGH_DIRECT& r = request.sptd;
  const uint8_t* cdb = r.Cdb;
  const uint8_t type = (cdb[1] >> 2) & 0x07;  // 0 any, 1 CD-DA, 2.. data modes
  // Made signed so that an address such as 0xFFFFFFFF becomes -1 and fails the range check below.
  const auto lba = static_cast<int32_t>(static_cast<uint32_t>(cdb[2]) << 24 | cdb[3] << 16 |
                                        cdb[4] << 8 | cdb[5]);
  const uint32_t count = static_cast<uint32_t>(cdb[6]) << 16 | cdb[7] << 8 | cdb[8];
  const uint8_t fields = cdb[9];
  // Whole raw sectors (F8) or no main-channel data at all (00); no sub-channel data.
  if ((fields != 0xF8 && fields != 0x00) || (cdb[10] & 0x07) != 0) {
    Check(request, sense::ILLEGAL_REQUEST, sense::ASC_INVALID_FIELD_IN_CDB);
    return;
  }
  // The sum is 64-bit so it cannot overflow. With the lead-out at 1000, ten sectors from 990 pass
  // and eleven fail. This must precede the track loop, which uses TrackAt's result without a null
  // test.
  if (lba < 0 || static_cast<int64_t>(lba) + count > image_->LeadOutLBA()) {
    Check(request, sense::ILLEGAL_REQUEST, sense::ASC_LBA_OUT_OF_RANGE);
    return;
  }
  // One sector of the wrong kind refuses the whole read before any data is copied. Type 0 accepts
  // a mix of audio and data.
  for (uint32_t i = 0; i < count && type != 0; ++i) {
    const DiscTrack* t = image_->TrackAt(lba + static_cast<int32_t>(i));
    if ((type == 1) != t->audio) {
      Check(request, sense::ILLEGAL_REQUEST, sense::ASC_ILLEGAL_MODE_FOR_TRACK);
      return;
    }
  }
  // 64-bit because a 24-bit count times 2352 can exceed 32 bits. Once it fits DataTransferLength,
  // the narrowing at the end loses nothing.
  const uint64_t bytes = fields == 0 ? 0 : uint64_t{count} * kRawSectorBytes;
  if (bytes > r.DataTransferLength) {
    Check(request, sense::ILLEGAL_REQUEST, sense::ASC_INVALID_FIELD_IN_CDB);
    return;
  }
  // With no fields selected nothing is read: the command just checks the address and type and
  // answers GOOD with length 0.
  if (bytes > 0 && !image_->ReadSectors(lba, count, static_cast<uint8_t*>(r.DataBuffer))) {
    Check(request, sense::MEDIUM_ERROR, sense::ASC_UNRECOVERED_READ);
    return;
  }
  Good(r, static_cast<uint32_t>(bytes));
}

namespace {

int Fail(int error) {
  errno = error;
  return -1;
}

}  // namespace

int VirtualDrive::CdromIoctl(unsigned long request, void* arg) {
  std::lock_guard lock(mutex_);
  switch (request) {
    case CDROMEJECT:
      // The tray and status requests are answered before the checks below, since they take no
      // argument and must work with the tray open.
      loaded_ = false;
      return 0;
    case CDROMCLOSETRAY:
      loaded_ = true;
      return 0;
    case CDROM_DRIVE_STATUS:
      return loaded_ ? CDS_DISC_OK : CDS_TRAY_OPEN;
    case CDROMREADTOCHDR:
    case CDROMREADTOCENTRY:
    case CDROMREADAUDIO:
      break;
    default:
      return Fail(ENOTTY);
  }
  if (arg == nullptr) return Fail(EFAULT);
  if (!loaded_) return Fail(ENOMEDIUM);
  const std::vector<DiscTrack>& tracks = image_->Tracks();

  if (request == CDROMREADTOCHDR) {
    auto* hdr = static_cast<cdrom_tochdr*>(arg);
    hdr->cdth_trk0 = tracks.front().number;
    hdr->cdth_trk1 = tracks.back().number;
    return 0;
  }

  if (request == CDROMREADTOCENTRY) {
    auto* e = static_cast<cdrom_tocentry*>(arg);
    if (e->cdte_format != CDROM_MSF && e->cdte_format != CDROM_LBA) return Fail(EINVAL);
    int32_t lba = 0;
    uint8_t control = 0;
    if (e->cdte_track == CDROM_LEADOUT) {
      lba = image_->LeadOutLBA();
      control = tracks.back().control;
    } else {
      const auto it = std::find_if(tracks.begin(), tracks.end(),
                                   [&](const DiscTrack& t) { return t.number == e->cdte_track; });
      // The track must match exactly, unlike READ TOC, where the number is a starting point: track
      // 0 fails here.
      if (it == tracks.end()) return Fail(EINVAL);
      lba = it->startLBA;
      control = it->control;
    }
    e->cdte_adr = 1;
    e->cdte_ctrl = control & 0x0F;
    e->cdte_datamode = 0;
    if (e->cdte_format == CDROM_MSF) {
      const int32_t f = lba + 150;
      e->cdte_addr.msf.minute = static_cast<uint8_t>(f / 4500);
      e->cdte_addr.msf.second = static_cast<uint8_t>(f / 75 % 60);
      e->cdte_addr.msf.frame = static_cast<uint8_t>(f % 75);
    } else {
      e->cdte_addr.lba = lba;
    }
    return 0;
  }

  // CDROMREADAUDIO: as the kernel, at most one second of frames a call, CD-DA sectors only.
  auto* ra = static_cast<cdrom_read_audio*>(arg);
  if (ra->nframes < 0 || ra->nframes > CD_FRAMES) return Fail(EINVAL);
  int64_t lba = 0;
  if (ra->addr_format == CDROM_LBA) {
    lba = ra->addr.lba;
  } else if (ra->addr_format == CDROM_MSF) {
    // 0:02:00 gives LBA 0, and 0:00:00 gives -150, which the range check below rejects.
    lba = int64_t{ra->addr.msf.minute} * 4500 + ra->addr.msf.second * 75 + ra->addr.msf.frame - 150;
  } else {
    return Fail(EINVAL);
  }
  // Zero frames succeed once the address format is valid, even with a null buffer or an address
  // outside the disc.
  if (ra->nframes == 0) return 0;
  if (ra->buf == nullptr) return Fail(EFAULT);
  if (lba < 0 || lba + ra->nframes > image_->LeadOutLBA()) return Fail(EIO);
  // The whole range is checked before the copy, so a read that runs from audio into a data track
  // fails with the buffer untouched.
  for (int i = 0; i < ra->nframes; ++i) {
    if (!image_->TrackAt(static_cast<int32_t>(lba) + i)->audio) return Fail(EIO);
  }
  if (!image_->ReadSectors(static_cast<int32_t>(lba), static_cast<uint32_t>(ra->nframes), ra->buf))
    return Fail(EIO);
  return 0;
}

}  // namespace quillon::platform
