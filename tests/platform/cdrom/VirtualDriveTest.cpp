// SPDX-License-Identifier: MIT
// The virtual drive answers the pass-through commands as a drive does: the data, the statuses
// and the sense codes, with a tray shared by every handle, and never a byte past the buffer.

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <vector>

#include <quillon/platform/Error.hpp>
#include "platform/cdrom/VirtualDrive.hpp"
#include "platform/cdrom/VirtualDrives.hpp"
#include "tests/platform/cdrom/TestDisc.hpp"

namespace {

namespace pf = quillon::platform;
namespace td = quillon::testdisc;

// Commands are written as raw CDB bytes, sent through the pass-through call by Send, and boiled
// down to an Answer that the tests compare. A command the drive refuses still counts as a
// completed call: the refusal shows in the status and sense fields, while a false return is kept
// for requests that are malformed. Each fixture test works on its own freshly attached three-track
// disc. Buffers are often prefilled with 0xEE so that a byte written where none belongs can be
// seen.
struct Answer {
  bool called = false;
  uint8_t status = 0xFF;
  uint32_t transferred = 0;
  uint8_t senseKey = 0;
  uint8_t asc = 0;
};

// The transfer length works both ways: it goes in as the size of the buffer and comes back as the
// number of bytes moved. The CDB must fit the request's 16-byte field, since the copy does not
// check it.
Answer Send(pf::CdromDrive& drive, std::initializer_list<uint8_t> cdb, std::vector<uint8_t>& data) {
  pf::SCSI_PASS_THROUGH_DIRECT_WITH_SENSE req{};
  req.sptd.Length = sizeof(pf::SCSI_PASS_THROUGH_DIRECT);
  req.sptd.CdbLength = static_cast<uint8_t>(cdb.size());
  req.sptd.SenseInfoLength = 14;
  req.sptd.DataIn = pf::SCSI_IOCTL_DATA_IN;
  req.sptd.DataTransferLength = static_cast<uint32_t>(data.size());
  // An empty vector's data() need not be null, so the no-data case is made explicit.
  req.sptd.DataBuffer = data.empty() ? nullptr : data.data();
  req.sptd.TimeOutValue = 5;
  std::copy(cdb.begin(), cdb.end(), req.sptd.Cdb);
  Answer a;
  a.called = drive.PassThrough(req);
  a.status = req.sptd.ScsiStatus;
  a.transferred = req.sptd.DataTransferLength;
  // The additional sense code is byte 12, so sense data is read only when at least 14 bytes came
  // back; otherwise both fields stay 0. The key is the low four bits of byte 2.
  if (req.sptd.SenseInfoLength >= 14) {
    a.senseKey = req.SenseBuf[2] & 0x0F;
    a.asc = req.SenseBuf[12];
  }
  return a;
}

Answer Send(pf::CdromDrive& drive, std::initializer_list<uint8_t> cdb) {
  std::vector<uint8_t> none;
  return Send(drive, cdb, none);
}

class VirtualDriveTest : public ::testing::Test {
 protected:
  // Track 1 covers sectors 0 to 4, track 2 covers 5 to 11 and the data track 12 to 14, with the
  // lead-out at 15. The addresses in the tests below are chosen around these boundaries.
  VirtualDriveTest()
      : disc_(dir_.path(), "disc", {{5}, {7}, {3, false}}, 11), attached_(disc_),
        drive_(pf::VirtualDriveHost().OpenDrive(attached_.name(), pf::CdromAccess::ReadWrite)) {}
  td::ScratchDir dir_;
  td::TestDisc disc_;
  td::Attached attached_;
  std::unique_ptr<pf::CdromDrive> drive_;
};

TEST_F(VirtualDriveTest, InquiryNamesTheDrive) {
  std::vector<uint8_t> data(76, 0xEE);
  const Answer a = Send(*drive_, {0x12, 0, 0, 0, 76, 0}, data);
  ASSERT_TRUE(a.called);
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.transferred, 36u);
  EXPECT_EQ(data[0], 0x05);
  // The text is three space-padded fields of 8, 16 and 4 characters: vendor, product and revision.
  EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 36),
            "QUILLON VIRTUAL CD-ROM  1.0 ");
  EXPECT_EQ(data[36], 0xEE);  // nothing past the answer's 36 bytes
}

TEST_F(VirtualDriveTest, ReadTocListsTracksAndLeadOut) {
  // 804 bytes, 0x0324 in the CDB, hold the largest table: a 4-byte header and 8 bytes for each of
  // 99 tracks and the lead-out.
  std::vector<uint8_t> data(804, 0);
  Answer a = Send(*drive_, {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0}, data);
  ASSERT_EQ(a.status, 0);
  // The length field leaves out its own two bytes: 2 + 4 * 8 = 34, for 36 bytes in all.
  const std::vector<uint8_t> expected = {
      0, 34, 1, 3,                            // length, first, last
      0, 0x10, 1, 0, 0, 0, 0, 0,              // track 1 at 0
      0, 0x10, 2, 0, 0, 0, 0, 5,              // track 2 at 5
      0, 0x14, 3, 0, 0, 0, 0, 12,             // data track 3 at 12
      0, 0x14, 0xAA, 0, 0, 0, 0, 15};         // lead-out at 15
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 36), expected);
  EXPECT_EQ(a.transferred, 36u);

  // MSF form from track 2: 00:02:05, then the rest.
  std::fill(data.begin(), data.end(), 0);
  a = Send(*drive_, {0x43, 0x02, 0, 0, 0, 0, 2, 0x03, 0x24, 0}, data);
  ASSERT_EQ(a.status, 0);
  // Three descriptors remain, tracks 2 and 3 and the lead-out: 2 + 3 * 8 = 26.
  EXPECT_EQ(data[1], 26);
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + 4, data.begin() + 12),
            (std::vector<uint8_t>{0, 0x10, 2, 0, 0, 0, 2, 5}));

  // An allocation length shorter than the answer cuts it.
  a = Send(*drive_, {0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0}, data);
  EXPECT_EQ(a.transferred, 12u);
}

TEST_F(VirtualDriveTest, ReadCdDeliversTheRawSectors) {
  // Sectors 4 to 6 straddle the start of track 2. The 0xF8 in the CDB asks for every part of the
  // sector, hence 2352 bytes for each.
  std::vector<uint8_t> data(3 * 2352);
  const Answer a = Send(*drive_, {0xBE, 0, 0, 0, 0, 4, 0, 0, 3, 0xF8, 0, 0}, data);
  ASSERT_EQ(a.status, 0);
  EXPECT_EQ(a.transferred, 3u * 2352);
  EXPECT_EQ(data, disc_.Sectors(4, 3));
}

TEST_F(VirtualDriveTest, RefusesWhatADriveRefuses) {
  // The cdb lists only refer to arrays that live as long as the table below. Moving the cases into
  // a vector would leave them dangling.
  struct Case {
    const char* name;
    std::initializer_list<uint8_t> cdb;
    size_t buffer;
    uint8_t key, asc;
  };
  // Each case breaks one rule and keeps the rest. Two sectors from 14 would need sector 15, the
  // lead-out; two from 11 run from audio into data; and the sub-channel case has room for the
  // extra 96 bytes, so it is not refused for size.
  const Case cases[] = {
      {"past the lead-out", {0xBE, 0, 0, 0, 0, 14, 0, 0, 2, 0xF8, 0, 0}, 2 * 2352, 5, 0x21},
      {"negative address", {0xBE, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0xF8, 0, 0}, 2352, 5, 0x21},
      {"buffer too small", {0xBE, 0, 0, 0, 0, 0, 0, 0, 2, 0xF8, 0, 0}, 2352 + 2351, 5, 0x24},
      {"CD-DA asked of data", {0xBE, 0x04, 0, 0, 0, 11, 0, 0, 2, 0xF8, 0, 0}, 2 * 2352, 5, 0x64},
      {"sub-channel data", {0xBE, 0, 0, 0, 0, 0, 0, 0, 1, 0xF8, 1, 0}, 2352 + 96, 5, 0x24},
      {"TOC format 2", {0x43, 0, 2, 0, 0, 0, 0, 0x03, 0x24, 0}, 804, 5, 0x24},
      {"TOC from track 4", {0x43, 0, 0, 0, 0, 0, 4, 0x03, 0x24, 0}, 804, 5, 0x24},
      {"unknown command", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048, 5, 0x20},
      {"CDB too short", {0xBE, 0, 0, 0, 0, 0}, 2352, 5, 0x20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data(c.buffer, 0xEE);
    const Answer a = Send(*drive_, c.cdb, data);
    ASSERT_TRUE(a.called);
    EXPECT_EQ(a.status, pf::SCSISTAT_CHECK_CONDITION);
    EXPECT_EQ(a.transferred, 0u);
    EXPECT_EQ(a.senseKey, c.key);
    EXPECT_EQ(a.asc, c.asc);
    EXPECT_EQ(data, std::vector<uint8_t>(c.buffer, 0xEE));
  }
}

TEST_F(VirtualDriveTest, MalformedRequestsFailTheCall) {
  pf::SCSI_PASS_THROUGH_DIRECT_WITH_SENSE req{};
  req.sptd.CdbLength = 0;
  EXPECT_FALSE(drive_->PassThrough(req));
  // One more than the 16 bytes a CDB can have.
  req.sptd.CdbLength = 17;
  EXPECT_FALSE(drive_->PassThrough(req));
  req.sptd.CdbLength = 6;
  req.sptd.Cdb[0] = 0x12;
  req.sptd.DataTransferLength = 36;  // and no buffer
  EXPECT_FALSE(drive_->PassThrough(req));
}

TEST_F(VirtualDriveTest, TrayIsSharedAndAnEmptyDriveIsNotReady) {
  auto other = pf::VirtualDriveHost().OpenDrive(attached_.name(), pf::CdromAccess::ReadOnly);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(Send(*drive_, {0x00, 0, 0, 0, 0, 0}).status, 0);
  EXPECT_EQ(Send(*drive_, {0x1B, 0, 0, 0, 0x02, 0}).status, 0);  // eject

  std::vector<uint8_t> toc(804), sector(2352);
  // All three commands are sent before the loop body first runs, so each meets the open tray.
  for (const Answer& a : {Send(*other, {0x00, 0, 0, 0, 0, 0}),
                          Send(*other, {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0}, toc),
                          Send(*other, {0xBE, 0, 0, 0, 0, 0, 0, 0, 1, 0xF8, 0, 0}, sector)}) {
    EXPECT_EQ(a.status, pf::SCSISTAT_CHECK_CONDITION);
    EXPECT_EQ(a.senseKey, pf::sense::NOT_READY);
    EXPECT_EQ(a.asc, pf::sense::ASC_MEDIUM_NOT_PRESENT);
  }
  EXPECT_EQ(Send(*other, {0x12, 0, 0, 0, 76, 0}, toc).status, 0);  // INQUIRY still answers
  // Bit 0x02 of this byte moves the tray and bit 0x01 gives the direction. Without 0x02 the tray
  // stays as it is, as the next line confirms.
  EXPECT_EQ(Send(*other, {0x1B, 0, 0, 0, 0x01, 0}).status, 0);     // start alone loads nothing
  EXPECT_NE(Send(*drive_, {0x00, 0, 0, 0, 0, 0}).status, 0);
  EXPECT_EQ(Send(*other, {0x1B, 0, 0, 0, 0x03, 0}).status, 0);     // load
  EXPECT_EQ(Send(*drive_, {0x00, 0, 0, 0, 0, 0}).status, 0);
}

TEST_F(VirtualDriveTest, ABinCutShortAfterAttachingIsAMediumError) {
  // Sectors 0 to 5 stay whole and sector 6 keeps only 100 bytes. The read of 4 and 5 therefore
  // succeeds, while 5 and 6 fails as a medium error and not as an address out of range, because
  // the table of contents still ends at 15.
  std::filesystem::resize_file(disc_.bin(), 6 * 2352 + 100);
  std::vector<uint8_t> data(2 * 2352);
  EXPECT_EQ(Send(*drive_, {0xBE, 0, 0, 0, 0, 4, 0, 0, 2, 0xF8, 0, 0}, data).status, 0);
  const Answer a = Send(*drive_, {0xBE, 0, 0, 0, 0, 5, 0, 0, 2, 0xF8, 0, 0}, data);
  EXPECT_EQ(a.status, pf::SCSISTAT_CHECK_CONDITION);
  EXPECT_EQ(a.senseKey, pf::sense::MEDIUM_ERROR);
}

TEST(VirtualDrives, AttachListsAndDetaches) {
  td::ScratchDir dir;
  const td::TestDisc a(dir.path(), "a", {{2}}, 1), b(dir.path(), "b", {{2}}, 2);
  {
    const td::Attached first(a), second(b);
    EXPECT_EQ(pf::VirtualDriveNames(), (std::vector<std::string>{a.cue(), b.cue()}));
    // Only the last entry is checked, so other drives listed ahead of it do not matter.
    EXPECT_EQ(pf::SystemCdromHost().ListDrives().back(), b.cue());
    try {
      pf::AttachVirtualDrive(a.cue());
      ADD_FAILURE() << "attached twice";
    } catch (const quillon::Error& e) {
      EXPECT_EQ(e.number(), 5);
    }
    // The refused second attachment has left the first one in place.
    EXPECT_NE(pf::SystemCdromHost().OpenDrive(a.cue(), pf::CdromAccess::ReadWrite), nullptr);
  }
  EXPECT_TRUE(pf::VirtualDriveNames().empty());
  // Leaving the block has already detached both drives, so there is nothing left to detach under
  // this name.
  EXPECT_FALSE(pf::DetachVirtualDrive(a.cue()));
  EXPECT_EQ(pf::VirtualDriveHost().OpenDrive(a.cue(), pf::CdromAccess::ReadWrite), nullptr);
}

}  // namespace
