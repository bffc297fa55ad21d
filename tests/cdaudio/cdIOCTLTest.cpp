// SPDX-License-Identifier: MIT
// The CD-ROM ioctl backend: the table it assembles from MSF entries, the raw reads, the tray
// and the drive status, read-only opening and the fixed names, and header answers no disc
// gives.

#include <gtest/gtest.h>
#include <linux/cdrom.h>

#include <filesystem>

#include "cdaudio/cdIOCTL.hpp"
#include "platform/cdrom/SgCdromHost.hpp"
#include "platform/cdrom/VirtualDrives.hpp"
#include "tests/cdaudio/TestHost.hpp"
#include "tests/platform/cdrom/TestDisc.hpp"

namespace {

using quillon::cdIOCTL;
using quillon::cTOC;
namespace pf = quillon::platform;
namespace td = quillon::testdisc;
using quillon::testhost::TestHost;

// Runs the ioctl backend on two virtual discs, drive 0 being the small one and drive 1 the one
// with nine tracks. TestHost sits between them, logs the ioctls and opens, and lets a hook answer
// in the drive's place, which is how the tests forge headers and failures. Calls go in the order
// InitMe, SelectDevice, then the table, reads or tray. The last test leaves the fixture aside and
// takes the kernel host to a node that is no CD drive.
class cdIOCTLTest : public ::testing::Test {
 protected:
  // Track 2 of the second disc starts at 03:25:10 (LBA 15235); nine tracks in all.
  cdIOCTLTest()
      : small_(dir_.path(), "small", {{3}, {4}}, 1),
        msf_(dir_.path(), "msf",
             {{15235}, {40}, {40}, {40}, {40}, {40}, {40}, {40, false}, {40}}, 2, false),
        a_(small_), b_(msf_) {}
  // The discs are built from dir_.path() and the attachments from the discs, so this order of
  // declaration must stay; destruction runs the other way.
  td::ScratchDir dir_;
  td::TestDisc small_, msf_;
  td::Attached a_, b_;
  TestHost host_{&pf::VirtualDriveHost()};
};

TEST_F(cdIOCTLTest, BuildsTheTableFromMsfEntries) {
  std::vector<cdrom_msf0> answered;
  // The hook is called before the drive, so to see a filled entry it has to forward the request
  // itself. It opens the drive on the virtual host directly, because going through host_ would log
  // the request again and call this hook again.
  host_.ioctlHook = [&](unsigned long request, void* arg) -> std::optional<int> {
    if (request != CDROMREADTOCENTRY) return std::nullopt;
    auto* e = static_cast<cdrom_tocentry*>(arg);
    EXPECT_EQ(e->cdte_format, CDROM_MSF);
    pf::VirtualDriveHost().OpenDrive(msf_.cue(), pf::CdromAccess::ReadOnly)->CdromIoctl(request, e);
    answered.push_back(e->cdte_addr.msf);
    return 0;
  };
  cdIOCTL ioctl(host_);
  ASSERT_EQ(ioctl.InitMe(), 0);
  ASSERT_EQ(ioctl.SelectDevice(1), 0);
  std::unique_ptr<cTOC> toc;
  ASSERT_EQ(ioctl.GetTOC(toc), 0);
  // One entry per track and the lead-out, after the header.
  ASSERT_EQ(answered.size(), 10u);
  // Being first in the log, the header request also shows that InitMe and SelectDevice send no
  // ioctl.
  EXPECT_EQ(host_.ioctls.front(), unsigned(CDROMREADTOCHDR));
  EXPECT_EQ((std::array<int, 3>{answered[0].minute, answered[0].second, answered[0].frame}),
            (std::array<int, 3>{0, 2, 0}));
  EXPECT_EQ((std::array<int, 3>{answered[1].minute, answered[1].second, answered[1].frame}),
            (std::array<int, 3>{3, 25, 10}));
  ASSERT_EQ(toc->TrackCount(), 10);
  EXPECT_EQ(toc->track(1)->Descriptor(), (quillon::TrackDescriptor{0, 0x10, 1, 0, 0, 0, 0, 0}));
  // 3:25:10 is (3 * 60 + 25) * 75 + 10 - 150 = 15235, or 0x3B83, stored big-endian in the last
  // four bytes.
  EXPECT_EQ(toc->track(2)->Descriptor(),
            (quillon::TrackDescriptor{0, 0x10, 2, 0, 0x00, 0x00, 0x3B, 0x83}));
  EXPECT_EQ(toc->track(2)->StartLBA(), 15235);
  EXPECT_FALSE(toc->track(8)->IsAudio());
  EXPECT_EQ(toc->track(10)->TrackNumber(), 0xAA);
  // Nine tracks put the lead-out in slot 10, at 15235 + 8 * 40 = 15555.
  EXPECT_EQ(toc->track(10)->StartLBA(), msf_.leadOut());
}

TEST_F(cdIOCTLTest, OpensReadOnlyAndNamesEveryDriveAlike) {
  host_.refuseReadWrite = true;
  cdIOCTL ioctl(host_);
  EXPECT_EQ(ioctl.DeviceName(0), "");
  ASSERT_EQ(ioctl.InitMe(), 0);
  // Exactly one open per drive, so the backend does not try read-write first and fall back.
  EXPECT_EQ(host_.opens, (std::vector<pf::CdromAccess>(2, pf::CdromAccess::ReadOnly)));
  ASSERT_EQ(ioctl.DeviceCount(), 2);
  EXPECT_EQ(ioctl.DeviceName(0), "Generic CD-ROM drive v1");
  EXPECT_EQ(ioctl.DeviceName(1), "Generic CD-ROM drive v1");
  EXPECT_EQ(ioctl.DeviceName(2), "");
  EXPECT_EQ(ioctl.DeviceChar(1), msf_.cue());
  EXPECT_EQ(ioctl.SelectDevice(2), 3);
  EXPECT_EQ(ioctl.SelectDevice(-1), 3);

  // Nothing selected: nothing is asked of a drive.
  std::unique_ptr<cTOC> toc;
  std::vector<uint8_t> sector(2352);
  EXPECT_EQ(ioctl.GetTOC(toc), 9);
  EXPECT_EQ(ioctl.ReadSectorsRAW(0, 1, sector.data()), 5);
  EXPECT_EQ(ioctl.OpenCD(), 9);
  EXPECT_EQ(ioctl.CloseCD(), 9);
  EXPECT_FALSE(ioctl.IsDiscPresent());
  EXPECT_TRUE(host_.ioctls.empty());

  // The device list is dropped here, whereas the ASPI backend's test expects its list to survive
  // DeInitMe.
  EXPECT_EQ(ioctl.DeInitMe(), 0);
  EXPECT_EQ(ioctl.DeviceCount(), 0);
}

TEST_F(cdIOCTLTest, ReadsRawSectorsAndWorksTheTray) {
  cdIOCTL ioctl(host_);
  ASSERT_EQ(ioctl.InitMe(), 0);
  ASSERT_EQ(ioctl.SelectDevice(0), 0);
  std::vector<int> frames;
  host_.ioctlHook = [&](unsigned long request, void* arg) -> std::optional<int> {
    // The hook notes the piece size and then returns no value, so the drive still does the read.
    if (request == CDROMREADAUDIO) frames.push_back(static_cast<cdrom_read_audio*>(arg)->nframes);
    return std::nullopt;
  };
  std::vector<uint8_t> buf(4 * 2352);
  // Track 1 has 3 sectors, so sectors 2 to 5 cross into track 2: a raw read does not stop at a
  // track's edge.
  ASSERT_EQ(ioctl.ReadSectorsRAW(2, 4, buf.data()), 0);
  EXPECT_EQ(buf, small_.Sectors(2, 4));
  // The disc ends at 3 + 4 = 7 sectors, and this asks for 5 to 8. Reads that cannot be served
  // whole answer 5, as do a negative count and a null buffer.
  EXPECT_EQ(ioctl.ReadSectorsRAW(5, 4, buf.data()), 5);  // past the lead-out
  EXPECT_EQ(ioctl.ReadSectorsRAW(0, -1, buf.data()), 5);
  EXPECT_EQ(ioctl.ReadSectorsRAW(0, 1, nullptr), 5);

  EXPECT_TRUE(ioctl.IsDiscPresent());
  // With the tray open there is no disc, so the table answers 4 and reads answer 5 until CloseCD.
  EXPECT_EQ(ioctl.OpenCD(), 0);
  EXPECT_FALSE(ioctl.IsDiscPresent());
  std::unique_ptr<cTOC> toc;
  EXPECT_EQ(ioctl.GetTOC(toc), 4);
  EXPECT_EQ(ioctl.ReadSectorsRAW(0, 1, buf.data()), 5);
  EXPECT_EQ(ioctl.CloseCD(), 0);
  EXPECT_TRUE(ioctl.IsDiscPresent());

  // A read longer than the driver moves at once goes in pieces of at most 75 sectors.
  ASSERT_EQ(ioctl.SelectDevice(1), 0);
  // Forgets the pieces of the earlier reads, so the list below holds those of the 160-sector read
  // alone.
  frames.clear();
  std::vector<uint8_t> many(160 * 2352);
  ASSERT_EQ(ioctl.ReadSectorsRAW(100, 160, many.data()), 0);
  EXPECT_EQ(frames, (std::vector<int>{75, 75, 10}));
}

TEST_F(cdIOCTLTest, RefusesHeadersNoDiscGives) {
  struct Case {
    uint8_t first, last;
    int32_t answer;
  };
  // A header is refused when its first track is 0, its last is above 99, or the first comes after
  // the last. A range that starts past track 1 is accepted.
  const Case cases[] = {{1, 0, 4}, {0, 0, 4}, {1, 100, 4}, {1, 255, 4}, {3, 2, 4}, {0, 2, 4},
                        {2, 2, 0}};
  cdIOCTL ioctl(host_);
  ASSERT_EQ(ioctl.InitMe(), 0);
  ASSERT_EQ(ioctl.SelectDevice(0), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.first) << ".." << int(c.last));
    host_.ioctlHook = [&](unsigned long request, void* arg) -> std::optional<int> {
      // The header alone is forged. Track entries still come from the real disc, which is why 2..2
      // can succeed.
      if (request != CDROMREADTOCHDR) return std::nullopt;
      *static_cast<cdrom_tochdr*>(arg) = cdrom_tochdr{c.first, c.last};
      return 0;
    };
    std::unique_ptr<cTOC> toc;
    EXPECT_EQ(ioctl.GetTOC(toc), c.answer);
    if (c.answer == 0) {
      // First track 2: slot 1 stays zero, slot 2 holds track 2, slot 3 the lead-out.
      ASSERT_EQ(toc->TrackCount(), 3);
      EXPECT_EQ(toc->track(1)->TrackNumber(), 0);
      // Track 2 starts at LBA 3, right after the 3 sectors of track 1.
      EXPECT_EQ(toc->track(2)->StartLBA(), 3);
      EXPECT_EQ(toc->track(3)->TrackNumber(), 0xAA);
    }
  }
  // An entry the driver refuses fails the whole table.
  host_.ioctlHook = [](unsigned long request, void*) -> std::optional<int> {
    if (request == CDROMREADTOCENTRY) return -1;
    return std::nullopt;
  };
  std::unique_ptr<cTOC> toc;
  EXPECT_EQ(ioctl.GetTOC(toc), 4);
}

// The kernel path: a node that opens but takes no CD-ROM ioctl fails every call.
TEST(cdIOCTLOnTheKernel, ANodeThatIsNoCdDriveFailsEveryCall) {
  td::ScratchDir dir;
  const std::string dev = dir.path() + "/dev";
  std::filesystem::create_directory(dev);
  // /dev/null opens like a drive node but knows no CD-ROM ioctl, so InitMe and SelectDevice
  // succeed and the failures come with the calls below.
  std::filesystem::create_symlink("/dev/null", dev + "/sr0");
  pf::SgCdromHost host(dir.path() + "/info", dev);
  cdIOCTL ioctl(host);
  ASSERT_EQ(ioctl.InitMe(), 0);
  ASSERT_EQ(ioctl.SelectDevice(0), 0);
  EXPECT_FALSE(ioctl.IsDiscPresent());
  std::unique_ptr<cTOC> toc;
  EXPECT_EQ(ioctl.GetTOC(toc), 4);
  std::vector<uint8_t> sector(2352);
  EXPECT_EQ(ioctl.ReadSectorsRAW(0, 1, sector.data()), 5);
  // A selected drive that fails answers 4; 9 is the answer when nothing is selected.
  EXPECT_EQ(ioctl.OpenCD(), 4);
  EXPECT_EQ(ioctl.CloseCD(), 4);
}

}  // namespace
