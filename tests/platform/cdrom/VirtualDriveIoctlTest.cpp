// SPDX-License-Identifier: MIT
// The virtual drive answers the kernel's CD-ROM ioctls for its disc as the kernel's driver
// does, and every virtual drive has a SCSI address of its own.

#include <gtest/gtest.h>
#include <linux/cdrom.h>

#include <cerrno>

#include "platform/cdrom/VirtualDrives.hpp"
#include "tests/platform/cdrom/TestDisc.hpp"

namespace {

namespace pf = quillon::platform;
namespace td = quillon::testdisc;

// Each test builds a small three-track image, attaches it as a virtual drive and sends it CD-ROM
// ioctls through an open handle, judging the answers by return value, errno and the bytes
// delivered. The drive is found by the name the attachment returned, so a handle can be opened
// only while the attachment lives. The tray belongs to the drive and not to a handle, which the
// tray test shows with a second handle. The address test needs no fixture, because it attaches and
// detaches several discs itself.
class VirtualDriveIoctlTest : public ::testing::Test {
 protected:
  // Track 2 starts at 00:02:05 (LBA 5); track 3 is data; the lead-out is at 15.
  VirtualDriveIoctlTest()
      : disc_(dir_.path(), "disc", {{5}, {7}, {3, false}}, 12), attached_(disc_),
        drive_(pf::VirtualDriveHost().OpenDrive(attached_.name(), pf::CdromAccess::ReadOnly)) {}
  // errno of a failed call, 0 for success.
  int Errno(unsigned long request, void* arg) {
    // Cleared first so that an errno left by an earlier call cannot pass for this one's. Only a
    // return of 0 counts as success, so CDROM_DRIVE_STATUS, which answers with a positive state,
    // is called directly instead.
    errno = 0;
    return drive_->CdromIoctl(request, arg) == 0 ? 0 : errno;
  }
  // Declaration order matters: the disc is written into the folder, then attached, then opened.
  // Destruction runs backwards, so the handle closes and the drive detaches before the files go.
  td::ScratchDir dir_;
  td::TestDisc disc_;
  td::Attached attached_;
  std::unique_ptr<pf::CdromDrive> drive_;
};

TEST_F(VirtualDriveIoctlTest, AnswersTheTableInBothForms) {
  cdrom_tochdr hdr{};
  ASSERT_EQ(drive_->CdromIoctl(CDROMREADTOCHDR, &hdr), 0);
  EXPECT_EQ(hdr.cdth_trk0, 1);
  EXPECT_EQ(hdr.cdth_trk1, 3);
  struct Case {
    uint8_t track;
    int32_t lba;
    uint8_t ctrl;
  };
  // The starts add up the track lengths: 0, 5, 5 + 7 = 12, and 12 + 3 = 15 for the lead-out.
  // Control 4 marks data, and the lead-out carries the control of the last track.
  for (const Case c : {Case{1, 0, 0}, Case{2, 5, 0}, Case{3, 12, 4}, Case{CDROM_LEADOUT, 15, 4}}) {
    SCOPED_TRACE(int(c.track));
    cdrom_tocentry e{};
    e.cdte_track = c.track;
    e.cdte_format = CDROM_LBA;
    ASSERT_EQ(drive_->CdromIoctl(CDROMREADTOCENTRY, &e), 0);
    EXPECT_EQ(e.cdte_addr.lba, c.lba);
    EXPECT_EQ(e.cdte_ctrl, c.ctrl);
    EXPECT_EQ(e.cdte_adr, 1);
    e.cdte_format = CDROM_MSF;
    ASSERT_EQ(drive_->CdromIoctl(CDROMREADTOCENTRY, &e), 0);
    // MSF addresses count the 150 frames before sector 0, so track 2 at LBA 5 reads 00:02:05,
    // which is 2 * 75 + 5 = 155.
    EXPECT_EQ(e.cdte_addr.msf.minute * 4500 + e.cdte_addr.msf.second * 75 + e.cdte_addr.msf.frame,
              c.lba + 150);
  }
  cdrom_tocentry missing{};
  missing.cdte_track = 4;
  missing.cdte_format = CDROM_LBA;
  EXPECT_EQ(Errno(CDROMREADTOCENTRY, &missing), EINVAL);
  // Back to a track that exists, so that the unknown format alone causes the refusal.
  missing.cdte_track = 1;
  missing.cdte_format = 7;
  EXPECT_EQ(Errno(CDROMREADTOCENTRY, &missing), EINVAL);
}

TEST_F(VirtualDriveIoctlTest, ReadsAudioSectorsWithinTheKernelsLimits) {
  std::vector<uint8_t> buf(76 * 2352, 0xEE);
  cdrom_read_audio ra{};
  ra.addr_format = CDROM_LBA;
  // Sectors 3 to 6 run over the boundary at 5 between two audio tracks, which one read may cross.
  ra.addr.lba = 3;
  ra.nframes = 4;
  ra.buf = buf.data();
  ASSERT_EQ(drive_->CdromIoctl(CDROMREADAUDIO, &ra), 0);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 4 * 2352, disc_.Sectors(3, 4).begin()));
  EXPECT_EQ(buf[4 * 2352], 0xEE);  // nothing past the frames asked for
  // The same sector by its MSF address, 00:02:03.
  ra.addr_format = CDROM_MSF;
  ra.addr.msf = cdrom_msf0{0, 2, 3};
  ra.nframes = 1;
  ASSERT_EQ(drive_->CdromIoctl(CDROMREADAUDIO, &ra), 0);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 2352, disc_.Sectors(3, 1).begin()));

  struct Case {
    int32_t lba;
    int frames;
    int error;
  };
  // A bad frame count is EINVAL, while a good count over sectors that cannot be read as audio is
  // EIO. From 10, three frames take in sector 12, the first of the data track.
  const Case cases[] = {
      {0, 76, EINVAL}, {0, -1, EINVAL}, {10, 3, EIO},  // reaches the data track
      {-1, 1, EIO},    {14, 2, EIO},                   // before the disc; past the lead-out
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.lba << " + " << c.frames);
    ra.addr_format = CDROM_LBA;
    ra.addr.lba = c.lba;
    ra.nframes = c.frames;
    EXPECT_EQ(Errno(CDROMREADAUDIO, &ra), c.error);
  }
}

TEST_F(VirtualDriveIoctlTest, TheTrayIsSharedAndAnEmptyDriveAnswersNothing) {
  EXPECT_EQ(drive_->CdromIoctl(CDROM_DRIVE_STATUS, nullptr), CDS_DISC_OK);
  auto other = pf::VirtualDriveHost().OpenDrive(attached_.name(), pf::CdromAccess::ReadWrite);
  ASSERT_EQ(other->CdromIoctl(CDROMEJECT, nullptr), 0);
  EXPECT_EQ(drive_->CdromIoctl(CDROM_DRIVE_STATUS, nullptr), CDS_TRAY_OPEN);
  cdrom_tochdr hdr{};
  EXPECT_EQ(Errno(CDROMREADTOCHDR, &hdr), ENOMEDIUM);
  std::vector<uint8_t> sector(2352);
  cdrom_read_audio ra{};
  ra.addr_format = CDROM_LBA;
  ra.nframes = 1;
  ra.buf = sector.data();
  EXPECT_EQ(Errno(CDROMREADAUDIO, &ra), ENOMEDIUM);
  // The first handle closes the tray that the second one opened, and the disc is readable again.
  ASSERT_EQ(drive_->CdromIoctl(CDROMCLOSETRAY, nullptr), 0);
  EXPECT_EQ(Errno(CDROMREADTOCHDR, &hdr), 0);

  EXPECT_EQ(Errno(CDROMPLAYMSF, &hdr), ENOTTY);  // no other request is offered
  EXPECT_EQ(Errno(CDROMREADTOCHDR, nullptr), EFAULT);
}

TEST(VirtualDriveAddress, EachDriveHasATargetOfItsOwn) {
  td::ScratchDir dir;
  const td::TestDisc a(dir.path(), "a", {{1}}, 1), b(dir.path(), "b", {{1}}, 2),
      c(dir.path(), "c", {{1}}, 3);
  const auto address = [](const td::TestDisc& disc) {
    pf::SCSI_ADDRESS s{};
    const auto drive = pf::VirtualDriveHost().OpenDrive(disc.cue(), pf::CdromAccess::ReadOnly);
    EXPECT_TRUE(drive->GetScsiAddress(s));
    return std::array<int, 4>{s.PortNumber, s.PathId, s.TargetId, s.Lun};
  };
  // Held by pointer so that this drive can be detached in the middle of the test while the second
  // stays attached.
  auto first = std::make_unique<td::Attached>(a);
  const td::Attached second(b);
  EXPECT_EQ(address(a), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(address(b), (std::array<int, 4>{0, 0, 1, 0}));
  // A detached drive's target goes to the next one attached; the others keep theirs.
  first.reset();
  const td::Attached third(c);
  EXPECT_EQ(address(c), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(address(b), (std::array<int, 4>{0, 0, 1, 0}));
}

}  // namespace
