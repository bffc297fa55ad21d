// SPDX-License-Identifier: MIT
// Our ASPI layer over a drive host: the support answer, host adapter and device queries by
// the drives' own SCSI addresses, commands carried out through pass-through with their status
// and sense, drives that do not identify themselves properly, and stacked hosts.

#include <gtest/gtest.h>

#include <cstring>

#include "platform/aspi/AspiLayer.hpp"
#include "platform/cdrom/SgCdromHost.hpp"
#include "platform/cdrom/VirtualDrives.hpp"
#include "platform/dll/dll.hpp"
#include "tests/cdaudio/TestHost.hpp"
#include "tests/platform/cdrom/TestDisc.hpp"
#include "tests/support/TestPaths.hpp"

namespace {

namespace aspi = quillon::platform::aspi;
namespace pf = quillon::platform;
namespace td = quillon::testdisc;
using quillon::testhost::TestHost;

// A host whose drives report the addresses a test gives them.
class AddressedHost final : public pf::CdromHost {
 public:
  // The addresses pair with the drives by position in the inner host's list. The inner host is
  // held by reference, so it must outlive this object.
  AddressedHost(pf::CdromHost& inner, std::vector<pf::SCSI_ADDRESS> addresses)
      : inner_(inner), addresses_(std::move(addresses)) {}
  std::vector<std::string> ListDrives() override { return inner_.ListDrives(); }
  std::unique_ptr<pf::CdromDrive> OpenDrive(const std::string& name, pf::CdromAccess a) override {
    const auto names = inner_.ListDrives();
    const size_t i = size_t(std::find(names.begin(), names.end(), name) - names.begin());
    auto drive = inner_.OpenDrive(name, a);
    // A drive past the end of the address list cannot be opened here, so the list must have one
    // address for each drive a test wants to see.
    if (!drive || i >= addresses_.size()) return nullptr;
    return std::make_unique<Drive>(std::move(drive), addresses_[i]);
  }

 private:
  class Drive final : public pf::CdromDrive {
   public:
    Drive(std::unique_ptr<pf::CdromDrive> inner, pf::SCSI_ADDRESS a) : inner_(std::move(inner)), a_(a) {}
    bool PassThrough(pf::SCSI_PASS_THROUGH_DIRECT_WITH_SENSE& r) override { return inner_->PassThrough(r); }
    int CdromIoctl(unsigned long request, void* arg) override { return inner_->CdromIoctl(request, arg); }
    bool GetScsiAddress(pf::SCSI_ADDRESS& a) override {
      a = a_;
      return true;
    }

   private:
    std::unique_ptr<pf::CdromDrive> inner_;
    pf::SCSI_ADDRESS a_;
  };
  pf::CdromHost& inner_;
  std::vector<pf::SCSI_ADDRESS> addresses_;
};

// Builds a command block for data coming in. The block borrows data's storage, so the vector must
// stay alive and keep its size until the block has been sent. An empty vector gives a null pointer
// with length 0, as commands without data need.
aspi::SRB_ExecSCSICmd Exec(uint8_t ha, uint8_t target, uint8_t lun, std::vector<uint8_t> cdb,
                           std::vector<uint8_t>& data) {
  aspi::SRB_ExecSCSICmd b{};
  b.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
  b.SRB_HaId = ha;
  b.SRB_Target = target;
  b.SRB_Lun = lun;
  b.SRB_Flags = aspi::SRB_DIR_IN;
  b.SRB_BufLen = uint32_t(data.size());
  b.SRB_BufPointer = data.empty() ? nullptr : data.data();
  b.SRB_SenseLen = aspi::SENSE_LEN;
  b.SRB_CDBLen = uint8_t(cdb.size());
  std::copy(cdb.begin(), cdb.end(), b.CDBByte);
  return b;
}

// Provides two attached discs, a_ in the first virtual drive and b_ in the second. Members are
// destroyed in reverse order, so the attachments go before the discs they were made from, and the
// scratch folder goes last.
class AspiLayerTest : public ::testing::Test {
 protected:
  AspiLayerTest()
      : a_(dir_.path(), "a", {{3}, {4}}, 1), b_(dir_.path(), "b", {{6}}, 2), attachA_(a_),
        attachB_(b_) {}
  td::ScratchDir dir_;
  td::TestDisc a_, b_;
  td::Attached attachA_, attachB_;
  TestHost empty_{nullptr};
};

TEST_F(AspiLayerTest, NumbersDrivesByTheirOwnAddresses) {
  // The first drive on LUN 3 of target 2 of adapter 1, the second on adapter 4.
  AddressedHost host(pf::VirtualDriveHost(), {{8, 1, 0, 2, 3}, {8, 4, 1, 9, 0}});
  aspi::AspiLayer layer(host);
  // The high byte is the status, 0x01 for completed, and the low byte the adapter count: the
  // highest adapter number 4 plus 1 gives 5.
  EXPECT_EQ(layer.SupportInfo(), 0x0105u);  // adapters 0 to 4

  const auto haInquiry = [&](uint8_t ha) {
    aspi::SRB_HAInquiry b{};
    b.SRB_Cmd = aspi::SC_HA_INQUIRY;
    b.SRB_HaId = ha;
    EXPECT_EQ(layer.Send(&b), b.SRB_Status);
    return b;
  };
  EXPECT_EQ(haInquiry(1).SRB_Status, aspi::SS_COMP);
  EXPECT_EQ(haInquiry(1).HA_Count, 5);
  // Adapter 1 reports 8 targets although its drive sits on target 2, while target 9 on adapter 4
  // raises the number to 9 + 1 = 10.
  EXPECT_EQ(haInquiry(1).HA_Unique[3], 8);
  EXPECT_EQ(haInquiry(4).HA_Unique[3], 10);  // enough to reach target 9
  EXPECT_EQ(haInquiry(0).SRB_Status, aspi::SS_COMP);  // an adapter without drives
  // Adapter 0 lies below the count of 5 and so exists even when empty; 5 is the first number past
  // it.
  EXPECT_EQ(haInquiry(5).SRB_Status, aspi::SS_INVALID_HA);

  struct Case {
    uint8_t ha, target, lun, status, type;
  };
  // Type 5 is the SCSI device type of CD-ROM drives. Target 2 answers on LUN 3, so its LUN 0 is a
  // missing device, whereas adapter 7 is refused as an adapter.
  const Case cases[] = {{1, 2, 3, aspi::SS_COMP, 5}, {4, 9, 0, aspi::SS_COMP, 5},
                        {1, 2, 0, aspi::SS_NO_DEVICE, 0}, {0, 0, 0, aspi::SS_NO_DEVICE, 0},
                        {7, 0, 0, aspi::SS_INVALID_HA, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.ha) << ":" << int(c.target) << ":" << int(c.lun));
    aspi::SRB_GDEVBlock b{};
    b.SRB_Cmd = aspi::SC_GET_DEV_TYPE;
    b.SRB_HaId = c.ha;
    b.SRB_Target = c.target;
    b.SRB_Lun = c.lun;
    EXPECT_EQ(layer.Send(&b), c.status);
    EXPECT_EQ(b.SRB_Status, c.status);
    EXPECT_EQ(b.SRB_DeviceType, c.type);
  }

  // A command reaches the drive at that address.
  std::vector<uint8_t> data(2 * 2352);
  // READ CD with start address 2 in bytes 2 to 5 and a count of 2 in bytes 6 to 8. 0xF8 asks for
  // whole sectors, hence the buffer of 2 * 2352 bytes.
  auto read = Exec(4, 9, 0, {0xBE, 0, 0, 0, 0, 2, 0, 0, 2, 0xF8, 0, 0}, data);
  EXPECT_EQ(layer.Send(&read), aspi::SS_COMP);
  EXPECT_EQ(data, b_.Sectors(2, 2));
}

TEST_F(AspiLayerTest, CarriesOutCommandsWithTheirStatusAndSense) {
  aspi::AspiLayer layer(pf::VirtualDriveHost());
  ASSERT_EQ(layer.SupportInfo(), 0x0101u);
  std::vector<uint8_t> none;
  // START STOP UNIT: byte 4 holds the load/eject bit 0x02 and the start bit 0x01, so 2 ejects the
  // disc and the 3 sent later loads it.
  auto eject = Exec(0, 0, 0, {0x1B, 0, 0, 0, 2, 0}, none);
  EXPECT_EQ(layer.Send(&eject), aspi::SS_COMP);
  // An empty drive: CHECK CONDITION, NOT READY / medium not present in the sense area.
  auto ready = Exec(0, 0, 0, {0, 0, 0, 0, 0, 0}, none);
  EXPECT_EQ(layer.Send(&ready), aspi::SS_ERR);
  EXPECT_EQ(ready.SRB_TargStat, 0x02);
  EXPECT_EQ(ready.SenseArea[2] & 0x0F, 0x02);
  EXPECT_EQ(ready.SenseArea[12], 0x3A);
  auto load = Exec(0, 0, 0, {0x1B, 0, 0, 0, 3, 0}, none);
  EXPECT_EQ(layer.Send(&load), aspi::SS_COMP);
  // A fresh block clears the status and sense left by the failed command, so the result can only
  // come from this one.
  ready = Exec(0, 0, 0, {0, 0, 0, 0, 0, 0}, none);
  EXPECT_EQ(layer.Send(&ready), aspi::SS_COMP);

  // Blocks that cannot be carried out.
  std::vector<uint8_t> data(16);
  auto noCdb = Exec(0, 0, 0, {}, data);
  EXPECT_EQ(layer.Send(&noCdb), aspi::SS_INVALID_SRB);
  auto noBuffer = Exec(0, 0, 0, {0x12, 0, 0, 0, 16, 0}, data);
  noBuffer.SRB_BufPointer = nullptr;
  EXPECT_EQ(layer.Send(&noBuffer), aspi::SS_INVALID_SRB);
  auto nobody = Exec(0, 5, 0, {0x12, 0, 0, 0, 16, 0}, data);
  EXPECT_EQ(layer.Send(&nobody), aspi::SS_NO_DEVICE);
  aspi::SRB_Header unknown{0x33, 0, 0, 0, 0};
  EXPECT_EQ(layer.Send(&unknown), aspi::SS_INVALID_CMD);
  EXPECT_EQ(layer.Send(nullptr), aspi::SS_INVALID_SRB);
  aspi::SRB_GetDiskInfo disk{};
  disk.SRB_Cmd = aspi::SC_GET_DISK_INFO;
  EXPECT_EQ(layer.Send(&disk), aspi::SS_COMP);
  EXPECT_EQ(disk.SRB_Int13HDriveInfo, 0);
}

TEST_F(AspiLayerTest, LeavesOutDrivesWithoutAProperInquiry) {
  TestHost host(&pf::VirtualDriveHost());
  aspi::AspiLayer layer(host);
  struct Case {
    const char* name;
    uint32_t answered;  // INQUIRY bytes the drive gives; 0: the call fails
    uint8_t byte0;
    uint32_t support;
  };
  // 35 bytes is one short of the 36 of a standard INQUIRY answer. In byte 0, 0x7F means no device
  // at this LUN, and 0x05 a CD-ROM drive that is present. 0xE800 is the no-adapters status with a
  // count of 0. The last row shows that the hook itself does not hide the drives.
  const Case cases[] = {
      {"short answer", 35, 0x05, 0xE800}, {"failed call", 0, 0x05, 0xE800},
      {"no device behind the LUN", 36, 0x7F, 0xE800}, {"a whole answer", 36, 0x05, 0x0101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same layer serves each round, so SupportInfo must ask the drives anew for the last case
    // to be found after three refusals.
    host.hook = [&](const std::string&, pf::SCSI_PASS_THROUGH_DIRECT_WITH_SENSE& r)
        -> std::optional<bool> {
      if (r.sptd.Cdb[0] != 0x12) return std::nullopt;
      if (c.answered == 0) return false;
      auto* p = static_cast<uint8_t*>(r.sptd.DataBuffer);
      std::memset(p, 0x20, std::min(c.answered, r.sptd.DataTransferLength));
      p[0] = c.byte0;
      r.sptd.ScsiStatus = 0;
      // The transfer length is cut to what was really answered, since a short answer comes with a
      // good status and shows only here.
      r.sptd.DataTransferLength = std::min(c.answered, r.sptd.DataTransferLength);
      return true;
    };
    EXPECT_EQ(layer.SupportInfo(), c.support);
  }
}

TEST_F(AspiLayerTest, TheLastAttachedHostServes) {
  TestHost virtualDrives(&pf::VirtualDriveHost());
  aspi::AspiLayer layer(empty_);
  EXPECT_EQ(layer.SupportInfo(), 0xE800u);
  layer.Attach(&virtualDrives);
  EXPECT_EQ(layer.SupportInfo(), 0x0101u);
  // An empty host on top hides the drives below it: hosts are not merged.
  layer.Attach(&empty_);
  EXPECT_EQ(layer.SupportInfo(), 0xE800u);
  layer.Detach(&empty_);
  // A command before any new support query finds the drives again.
  std::vector<uint8_t> data(2352);
  auto read = Exec(0, 1, 0, {0xBE, 0, 0, 0, 0, 1, 0, 0, 1, 0xF8, 0, 0}, data);
  EXPECT_EQ(layer.Send(&read), aspi::SS_COMP);
  EXPECT_EQ(data, b_.Sectors(1, 1));
  ASSERT_FALSE(virtualDrives.Commands(0xBE).empty());
  layer.Detach(&virtualDrives);
  layer.Detach(&virtualDrives);  // not attached: nothing happens
  EXPECT_EQ(layer.SupportInfo(), 0xE800u);
}

// The shared library exports the entry points and nothing of the drive code it carries.
TEST(Wnaspi32, ExportsTheEntryPointsAlone) {
  const pf::SharedLibrary library = pf::SharedLibrary::Open(quillon::testpaths::Library("libwnaspi32.so"));
  ASSERT_TRUE(library);
  for (const char* name : {"GetASPI32SupportInfo", "SendASPI32Command", "AttachASPI32DriveHost",
                           "DetachASPI32DriveHost"})
    EXPECT_NE(library.Symbol(name), nullptr) << name;
  EXPECT_EQ(library.Symbol("_ZN7quillon8platform16SystemCdromHostEv"), nullptr);
  auto* send = reinterpret_cast<uint32_t (*)(void*)>(library.Symbol("SendASPI32Command"));
  EXPECT_EQ(send(nullptr), aspi::SS_INVALID_SRB);
  // With no host attached the layer serves the kernel's drives alone.
  auto* info = reinterpret_cast<uint32_t (*)()>(library.Symbol("GetASPI32SupportInfo"));
  // The expected answer holds only on a machine without CD drives; the checks above have run by
  // then either way.
  if (!pf::SgCdromHost().ListDrives().empty()) GTEST_SKIP() << "this machine has CD drives";
  EXPECT_EQ(info(), 0xE800u);
}

}  // namespace
