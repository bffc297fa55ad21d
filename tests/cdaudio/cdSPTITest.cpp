// SPDX-License-Identifier: MIT
// The pass-through backend: the command blocks it sends, how it lists and names drives, the
// table it builds, and that a command the drive refuses counts as failed.

#include <gtest/gtest.h>

#include <filesystem>

#include "cdaudio/cdSPTI.hpp"
#include "platform/cdrom/SgCdromHost.hpp"
#include "platform/cdrom/VirtualDrives.hpp"
#include "tests/cdaudio/TestHost.hpp"
#include "tests/platform/cdrom/TestDisc.hpp"

namespace {

using quillon::cdSPTI;
using quillon::cTOC;
namespace pf = quillon::platform;
namespace td = quillon::testdisc;
using quillon::testhost::TestHost;

// Checks cdSPTI against two virtual drives, through a host that logs the requests it gets and lets
// a hook answer in a drive's place. The discs are attached in order, so index 0 is the small disc
// of 3 + 4 sectors and index 1 the long one of 12 tracks of 200. A test normally calls InitMe to
// list the drives, then SelectDevice, then the commands; the last test uses device nodes in a
// scratch folder instead. Member order matters: the folder must exist before the discs, and the
// discs before their attachments.
class cdSPTITest : public ::testing::Test {
 protected:
  cdSPTITest()
      : small_(dir_.path(), "small", {{3}, {4}}, 1),
        long_(dir_.path(), "long", std::vector<td::TrackLayout>(12, td::TrackLayout{200}), 2, false),
        a_(small_), b_(long_) {}
  td::ScratchDir dir_;
  td::TestDisc small_, long_;
  td::Attached a_, b_;
  TestHost host_{&pf::VirtualDriveHost()};
};

TEST_F(cdSPTITest, SendsTheCommandBlocksOfEachOperation) {
  cdSPTI spti(host_);
  ASSERT_EQ(spti.InitMe(), 0);
  ASSERT_EQ(spti.SelectDevice(1), 0);
  std::vector<uint8_t> buffer(4 * 2352);
  std::unique_ptr<cTOC> toc;
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    std::vector<uint8_t> cdb;
    uint32_t transfer;
  };
  // Sector 1000 is 0x03E8, and 4 sectors of 2352 bytes make 9408. The table request of 0x0324 =
  // 804 bytes has room for a 4-byte header and 100 descriptors of 8 bytes. The readiness check
  // must stand before the eject, since an ejected drive reports no disc.
  const Case cases[] = {
      {"READ CD", [&] { return spti.ReadSectorsRAW(1000, 4, buffer.data()); },
       {0xBE, 0, 0, 0, 0x03, 0xE8, 0, 0, 4, 0xF8, 0, 0}, 9408},
      {"READ TOC", [&] { return spti.GetTOC(toc); },
       {0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0}, 804},
      {"TEST UNIT READY", [&] { return spti.IsDiscPresent() ? 0 : 1; }, {0, 0, 0, 0, 0, 0}, 0},
      {"eject", [&] { return spti.OpenCD(); }, {0x1B, 0, 0, 0, 0x02, 0}, 0},
      {"load", [&] { return spti.CloseCD(); }, {0x1B, 0, 0, 0, 0x03, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // InitMe and the earlier cases have logged commands of their own. With the log cleared, a size
    // of 1 shows that the operation sent one command and no more.
    host_.log.clear();
    EXPECT_EQ(c.call(), 0);
    ASSERT_EQ(host_.log.size(), 1u);
    const auto& sent = host_.log[0];
    EXPECT_EQ(sent.drive, long_.cue());
    EXPECT_EQ(sent.cdb, c.cdb);
    EXPECT_EQ(sent.request.DataTransferLength, c.transfer);
    EXPECT_EQ(sent.request.DataIn, pf::SCSI_IOCTL_DATA_IN);
    EXPECT_EQ(sent.request.TimeOutValue, 5u);
    EXPECT_EQ(sent.request.SenseInfoLength, 14);
    EXPECT_EQ(sent.request.SenseInfoOffset, pf::kSenseOffset);
  }
  // The 24-bit count goes most significant byte first.
  host_.log.clear();
  spti.ReadSectorsRAW(0x01020304, 0x050607, nullptr);
  EXPECT_TRUE(host_.log.empty());  // no buffer: nothing sent
  // (The drive is not reached: the call fails before anything could be written.)
  host_.hook = [](const std::string&, pf::SCSI_PASS_THROUGH_DIRECT_WITH_SENSE&) {
    // The hook decides what becomes of a request: false fails it, true completes it with what the
    // hook wrote, and an empty optional passes it on to the drive.
    return std::optional<bool>(false);
  };
  uint8_t tiny[1];
  EXPECT_EQ(spti.ReadSectorsRAW(0x01020304, 0x010203, tiny), 5);
  ASSERT_EQ(host_.log.size(), 1u);
  EXPECT_EQ(host_.log[0].cdb,
            (std::vector<uint8_t>{0xBE, 0, 1, 2, 3, 4, 1, 2, 3, 0xF8, 0, 0}));
}

TEST_F(cdSPTITest, ListsAndNamesDrivesAndKeepsTheSelection) {
  cdSPTI spti(host_);
  EXPECT_EQ(spti.DeviceCount(), 0);
  ASSERT_EQ(spti.InitMe(), 0);
  // One INQUIRY of 76 bytes for each drive.
  const auto inquiries = host_.Commands(0x12);
  ASSERT_EQ(inquiries.size(), 2u);
  EXPECT_EQ(inquiries[0].cdb, (std::vector<uint8_t>{0x12, 0, 0, 0, 76, 0}));
  ASSERT_EQ(spti.DeviceCount(), 2);
  EXPECT_EQ(spti.DeviceChar(0), small_.cue());
  EXPECT_EQ(spti.DeviceChar(1), long_.cue());
  EXPECT_EQ(spti.DeviceChar(2), "");
  // The inquiry fields keep their padding: 8 characters, 16 characters and 4 characters, joined by
  // single spaces.
  EXPECT_EQ(spti.DeviceName(0), "QUILLON  VIRTUAL CD-ROM   1.0 ");
  EXPECT_EQ(spti.DeviceName(-1), "");

  std::unique_ptr<cTOC> toc;
  // Drives are listed but none is selected yet. The table and tray calls report this as 9, while a
  // sector read gives the same 5 as any other failed read.
  EXPECT_EQ(spti.GetTOC(toc), 9);
  EXPECT_EQ(spti.OpenCD(), 9);
  EXPECT_EQ(spti.CloseCD(), 9);
  EXPECT_FALSE(spti.IsDiscPresent());
  std::vector<uint8_t> sector(2352);
  EXPECT_EQ(spti.ReadSectorsRAW(0, 1, sector.data()), 5);

  ASSERT_EQ(spti.SelectDevice(1), 0);
  // An index outside 0 to 1 is refused with 3 and must leave the earlier selection in force, which
  // the table read next confirms.
  EXPECT_EQ(spti.SelectDevice(-1), 3);
  EXPECT_EQ(spti.SelectDevice(2), 3);
  ASSERT_EQ(spti.GetTOC(toc), 0);
  // Still the second drive: twelve tracks and the lead-out in slot 13.
  ASSERT_EQ(toc->TrackCount(), 13);
  // Slots count from 1, so track 12 starts after eleven tracks of 200 sectors, at 2200, and the
  // lead-out at 2400.
  EXPECT_EQ(toc->track(12)->StartLBA(), 11 * 200);
  EXPECT_EQ(toc->track(13)->TrackNumber(), 0xAA);
  EXPECT_EQ(toc->track(13)->StartLBA(), 12 * 200);

  EXPECT_EQ(spti.DeInitMe(), 0);
  EXPECT_EQ(spti.DeviceCount(), 0);
  // DeInitMe drops the selection along with the list, so the result is 9 again.
  EXPECT_EQ(spti.GetTOC(toc), 9);
}

TEST_F(cdSPTITest, ACommandTheDriveRefusesFails) {
  cdSPTI spti(host_);
  ASSERT_EQ(spti.InitMe(), 0);
  ASSERT_EQ(spti.SelectDevice(0), 0);
  EXPECT_TRUE(spti.IsDiscPresent());
  ASSERT_EQ(spti.OpenCD(), 0);
  // An empty drive answers NOT READY: no disc, no table, no sectors.
  EXPECT_FALSE(spti.IsDiscPresent());
  std::unique_ptr<cTOC> toc;
  EXPECT_EQ(spti.GetTOC(toc), 4);
  EXPECT_EQ(toc, nullptr);
  std::vector<uint8_t> sector(2352);
  EXPECT_EQ(spti.ReadSectorsRAW(0, 1, sector.data()), 5);
  ASSERT_EQ(spti.CloseCD(), 0);
  EXPECT_TRUE(spti.IsDiscPresent());

  // A read the drive completes short, or past the lead-out, fails too.
  host_.hook = [](const std::string&, pf::SCSI_PASS_THROUGH_DIRECT_WITH_SENSE& r)
      -> std::optional<bool> {
    if (r.sptd.Cdb[0] != 0xBE) return std::nullopt;
    r.sptd.ScsiStatus = 0;
    // Status 0 alone is not success: two sectors need 4704 bytes and the drive reports 2352.
    r.sptd.DataTransferLength = 2352;
    return true;
  };
  std::vector<uint8_t> two(2 * 2352);
  EXPECT_EQ(spti.ReadSectorsRAW(0, 2, two.data()), 5);
  host_.hook = nullptr;
  // The disc has sectors 0 to 6. Two sectors from 6 would need sector 7, where the lead-out
  // begins; two from 5 end exactly on the last one.
  EXPECT_EQ(spti.ReadSectorsRAW(6, 2, two.data()), 5);
  EXPECT_EQ(spti.ReadSectorsRAW(5, 2, two.data()), 0);
  EXPECT_EQ(two, small_.Sectors(5, 2));
}

TEST_F(cdSPTITest, AnAnswerClaimingMoreTracksThanFitIsReadWithinItsBuffer) {
  host_.hook = [](const std::string&, pf::SCSI_PASS_THROUGH_DIRECT_WITH_SENSE& r)
      -> std::optional<bool> {
    if (r.sptd.Cdb[0] != 0x43) return std::nullopt;
    auto* p = static_cast<uint8_t*>(r.sptd.DataBuffer);
    std::fill(p, p + r.sptd.DataTransferLength, 0x01);  // every descriptor: track 1
    // Byte 3 is the last track number. It claims 255 tracks although 804 bytes hold 100
    // descriptors.
    p[3] = 255;
    r.sptd.ScsiStatus = 0;
    return true;
  };
  cdSPTI spti(host_);
  ASSERT_EQ(spti.InitMe(), 0);
  ASSERT_EQ(spti.SelectDevice(0), 0);
  std::unique_ptr<cTOC> toc;
  ASSERT_EQ(spti.GetTOC(toc), 0);
  // The count follows the claim, 255 tracks plus the lead-out, but track 2 stays at 0 because no
  // descriptor names it.
  EXPECT_EQ(toc->TrackCount(), 256);
  EXPECT_EQ(toc->track(1)->StartLBA(), 0x01010101);
  EXPECT_EQ(toc->track(2)->StartLBA(), 0);
}

// The kernel path: a node that opens but is no SCSI drive is listed with empty names, and
// every command on it fails at the SG_IO call.
TEST(cdSPTIOnTheKernel, ANodeThatTakesNoPassThroughFailsEveryCommand) {
  td::ScratchDir dir;
  const std::string dev = dir.path() + "/dev";
  std::filesystem::create_directory(dev);
  pf::SgCdromHost empty(dir.path() + "/info", dev);
  cdSPTI none(empty);
  EXPECT_EQ(none.InitMe(), 4);
  EXPECT_EQ(none.DeviceCount(), 0);

  // The link is made after the first host has been tested on the empty folder. /dev/null opens
  // like a drive node but rejects the SG_IO request.
  std::filesystem::create_symlink("/dev/null", dev + "/sr0");
  pf::SgCdromHost host(dir.path() + "/info", dev);
  cdSPTI spti(host);
  ASSERT_EQ(spti.InitMe(), 0);
  EXPECT_EQ(spti.DeviceChar(0), dev + "/sr0");
  // Three empty fields still get their two joining spaces.
  EXPECT_EQ(spti.DeviceName(0), "  ");
  ASSERT_EQ(spti.SelectDevice(0), 0);
  EXPECT_FALSE(spti.IsDiscPresent());
  std::unique_ptr<cTOC> toc;
  // A drive is selected here, so the failure is 4 and not the 9 of a missing selection.
  EXPECT_EQ(spti.GetTOC(toc), 4);
  std::vector<uint8_t> sector(2352);
  EXPECT_EQ(spti.ReadSectorsRAW(0, 1, sector.data()), 5);
  EXPECT_EQ(spti.OpenCD(), 4);
}

}  // namespace
