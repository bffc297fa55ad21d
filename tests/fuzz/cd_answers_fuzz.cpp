// SPDX-License-Identifier: MIT
// Fuzzes the two CD backends with the drive's answers: every SCSI command (INQUIRY, READ TOC,
// READ CD) and every CD-ROM ioctl is answered from the input in turn, as data, a refusal, a
// failed call or the real answer of a virtual drive, while the backend finds its drives, names
// them, reads the table of contents and reads sectors by it. No answer may make a backend read
// or write outside its buffers, report a table that breaks its own rules, or fail other than
// by its answer codes.

#include <linux/cdrom.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <quillon/cdaudio/cTOC.hpp>
#include <quillon/cdaudio/cTOCTrack.hpp>
#include "cdaudio/cdIOCTL.hpp"
#include "cdaudio/cdSPTI.hpp"
#include "platform/cdrom/VirtualDrives.hpp"
#include "tests/cdaudio/TestHost.hpp"
#include "tests/platform/cdrom/TestDisc.hpp"
#include "tests/fuzz/FuzzCheck.hpp"

namespace {

namespace pf = quillon::platform;
namespace td = quillon::testdisc;
using quillon::testhost::TestHost;

// The input, taken a piece at a time; once it runs out every call goes to the real drive.
class Answers {
 public:
  Answers(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t Byte() { return empty() ? 0 : data_[at_++]; }
  // Copies up to `room` bytes (as many as a two-byte count says) to `dest`; answers the count.
  uint32_t Fill(void* dest, uint32_t room) {
    const uint32_t asked = Byte() | uint32_t{Byte()} << 8;
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>({asked, room, size_ - std::min(at_, size_)}));
    if (n > 0) std::memcpy(dest, data_ + at_, n);
    at_ += n;
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

std::optional<bool> AnswerCommand(Answers& in, pf::SCSI_PASS_THROUGH_DIRECT_WITH_SENSE& r) {
  if (in.empty()) return std::nullopt;
  switch (in.Byte() % 4) {
    case 0: return std::nullopt;
    case 1: return quillon::testhost::Refuse(r);
    case 2: return false;
    default: {
      const bool incoming = r.sptd.DataIn == pf::SCSI_IOCTL_DATA_IN && r.sptd.DataBuffer != nullptr;
      r.sptd.DataTransferLength = incoming ? in.Fill(r.sptd.DataBuffer, r.sptd.DataTransferLength) : 0;
      r.sptd.ScsiStatus = 0;
      return true;
    }
  }
}

std::optional<int> AnswerIoctl(Answers& in, unsigned long request, void* arg) {
  if (in.empty()) return std::nullopt;
  switch (in.Byte() % 4) {
    case 0: return std::nullopt;
    case 1: return -1;
    case 2: return static_cast<int>(static_cast<int8_t>(in.Byte()));  // any status
    default:
      if (request == CDROMREADTOCHDR) in.Fill(arg, sizeof(cdrom_tochdr));
      if (request == CDROMREADTOCENTRY) in.Fill(arg, sizeof(cdrom_tocentry));
      if (request == CDROMREADAUDIO) {
        auto* ra = static_cast<cdrom_read_audio*>(arg);
        in.Fill(ra->buf, static_cast<uint32_t>(std::max(ra->nframes, 0)) * CD_FRAMESIZE_RAW);
      }
      return 0;
  }
}

// Finds the drives, names them and reads the table and a few sectors of every track.
void Exercise(quillon::cCDAccess& cd) {
  if (cd.InitMe() != 0) return;
  const int32_t count = cd.DeviceCount();
  Check(count > 0);  // 0 from InitMe means a drive was found
  for (int32_t i = 0; i < count; ++i) {
    (void)cd.DeviceName(i);
    (void)cd.DeviceChar(i);
  }
  Check(cd.DeviceName(count).empty() && cd.DeviceChar(count).empty());  // one past the last
  if (count == 0 || cd.SelectDevice(0) != 0) return;
  (void)cd.IsDiscPresent();
  std::unique_ptr<quillon::cTOC> toc;
  if (cd.GetTOC(toc) == 0) {
    Check(toc != nullptr);
    std::vector<uint8_t> buf(3 * 2352);
    const int32_t n = toc->TrackCount();
    Check(n >= 2);  // a track and the lead-out
    for (int32_t j = 1; j <= std::min(n, 8); ++j) {
      const quillon::cTOCTrack* t = toc->track(j);
      Check(t != nullptr);
      (void)cd.ReadSectorsRAW(t->StartLBA(), 3, buf.data());
    }
    Check(toc->track(0) == nullptr && toc->track(n + 1) == nullptr);
  }
  std::vector<uint8_t> one(2352);
  (void)cd.ReadSectorsRAW(-150, 1, one.data());
  (void)cd.ReadSectorsRAW(INT32_MAX, 1, one.data());
  cd.DeInitMe();
}

struct Setup {
  td::ScratchDir dir;
  td::TestDisc disc{dir.path(), "disc", {{4}, {6}, {20}, {5}}, 1};
  td::Attached drive{disc};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup* const setup = new Setup;  // lives to the end: the drive stays attached
  (void)setup;
  // The first byte picks the backend; the rest are the answers.
  if (size == 0) return 0;
  Answers in(data + 1, size - 1);
  TestHost host(&pf::VirtualDriveHost());
  host.hook = [&](const std::string&, pf::SCSI_PASS_THROUGH_DIRECT_WITH_SENSE& r) {
    return AnswerCommand(in, r);
  };
  host.ioctlHook = [&](unsigned long request, void* arg) { return AnswerIoctl(in, request, arg); };
  if (data[0] & 1) {
    quillon::cdIOCTL cd(host);
    Exercise(cd);
  } else {
    quillon::cdSPTI cd(host);
    Exercise(cd);
  }
  return 0;
}
