// SPDX-License-Identifier: MIT
// The kernel's drives: found from the kernel's CD-ROM information or the /dev/srN nodes, in
// number order, and driven through SG_IO.

#include <gtest/gtest.h>

#include <linux/cdrom.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <fstream>

#include "platform/cdrom/SgCdromHost.hpp"
#include "tests/platform/cdrom/TestDisc.hpp"

namespace {

namespace pf = quillon::platform;
namespace td = quillon::testdisc;

TEST(SgCdromHost, ListsDrivesInNumberOrder) {
  td::ScratchDir dir;
  const std::string info = dir.path() + "/info", dev = dir.path() + "/dev";
  std::filesystem::create_directory(dev);
  for (const char* n : {"sr0", "sr2", "sr10", "sda", "srx", "sr"}) std::ofstream(dev + "/" + n);

  // Without the kernel's information the nodes count.
  EXPECT_EQ(pf::SgCdromHost(info, dev).ListDrives(),
            (std::vector<std::string>{dev + "/sr0", dev + "/sr2", dev + "/sr10"}));

  // With it, its "drive name:" line alone (newest drive first there), and nothing but srN names.
  std::ofstream(info) << "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\n"
                         "drive name:\t\tsr1\tsr0\t../../etc/passwd\tsr0\n"
                         "drive speed:\t\t24\t24\n";
  EXPECT_EQ(pf::SgCdromHost(info, dev).ListDrives(),
            (std::vector<std::string>{dev + "/sr0", dev + "/sr1"}));

  std::ofstream(info, std::ios::trunc) << "CD-ROM information\n";
  EXPECT_TRUE(pf::SgCdromHost(info, dev).ListDrives().empty());
}

TEST(SgCdromHost, ANodeThatIsNotADriveFailsTheCall) {
  pf::SgCdromHost host;
  EXPECT_EQ(host.OpenDrive("/nonexistent/sr0", pf::CdromAccess::ReadWrite), nullptr);
  // /dev/null opens read-write, and the kernel refuses SG_IO on it.
  auto drive = host.OpenDrive("/dev/null", pf::CdromAccess::ReadWrite);
  ASSERT_NE(drive, nullptr);
  uint8_t data[36] = {};
  pf::SCSI_PASS_THROUGH_DIRECT_WITH_SENSE req{};
  req.sptd.CdbLength = 6;
  req.sptd.Cdb[0] = 0x12;
  req.sptd.Cdb[4] = sizeof data;
  req.sptd.SenseInfoLength = 14;
  req.sptd.DataIn = pf::SCSI_IOCTL_DATA_IN;
  req.sptd.DataTransferLength = sizeof data;
  req.sptd.DataBuffer = data;
  req.sptd.TimeOutValue = 5;
  EXPECT_FALSE(drive->PassThrough(req));
  req.sptd.CdbLength = 0;
  EXPECT_FALSE(drive->PassThrough(req));

  // Nor does it take a CD-ROM ioctl or have a SCSI address; requests outside the CD-ROM set
  // are refused before the kernel sees them.
  cdrom_tochdr hdr{};
  errno = 0;
  EXPECT_EQ(drive->CdromIoctl(CDROMREADTOCHDR, &hdr), -1);
  EXPECT_EQ(drive->CdromIoctl(CDROM_DRIVE_STATUS, nullptr), -1);
  EXPECT_EQ(drive->CdromIoctl(CDROMREADTOCHDR, nullptr), -1);
  EXPECT_EQ(errno, EFAULT);
  EXPECT_EQ(drive->CdromIoctl(FIONREAD, &hdr), -1);
  EXPECT_EQ(errno, ENOTTY);
  pf::SCSI_ADDRESS address{};
  EXPECT_FALSE(drive->GetScsiAddress(address));
}

}  // namespace
