// SPDX-License-Identifier: MIT
// The three backends on the same drives: the same table, slot for slot and byte for byte,
// and the same sectors; the ASPI backend through the build's libwnaspi32.so, which reaches
// the virtual drives through the host the backend attaches.

#include <gtest/gtest.h>

#include <functional>

#include "cdaudio/cdASPI.hpp"
#include "cdaudio/cdIOCTL.hpp"
#include "cdaudio/cdSPTI.hpp"
#include "platform/cdrom/VirtualDrives.hpp"
#include "tests/cdaudio/TestHost.hpp"
#include "tests/platform/cdrom/TestDisc.hpp"

namespace {

using quillon::cCDAccess;
using quillon::cTOC;
namespace pf = quillon::platform;
namespace td = quillon::testdisc;
using quillon::testhost::TestHost;

class BackendsTest : public ::testing::Test {
 protected:
  // A first track that does not start at 0, a data track, and a track past 03:25:10.
  BackendsTest()
      : first_(dir_.path(), "first", {{5}, {7}}, 4),
        second_(dir_.path(), "second", {{150}, {15235}, {80, false}, {33}}, 5, false),
        a_(first_), b_(second_) {}

  std::vector<std::unique_ptr<cCDAccess>> Backends() {
    std::vector<std::unique_ptr<cCDAccess>> all;
    all.push_back(std::make_unique<quillon::cdSPTI>(host_));
    all.push_back(std::make_unique<quillon::cdIOCTL>(host_));
    all.push_back(std::make_unique<quillon::cdASPI>(host_));
    return all;
  }

  td::ScratchDir dir_;
  td::TestDisc first_, second_;
  td::Attached a_, b_;
  TestHost host_{&pf::VirtualDriveHost()};
};

TEST_F(BackendsTest, EveryBackendReadsTheSameTableAndSectors) {
  const char* names[] = {"pass-through", "ioctl", "ASPI"};
  std::vector<std::vector<quillon::TrackDescriptor>> tables;
  std::vector<std::vector<uint8_t>> reads;
  auto backends = Backends();
  for (size_t b = 0; b < backends.size(); ++b) {
    SCOPED_TRACE(names[b]);
    cCDAccess& backend = *backends[b];
    ASSERT_EQ(backend.InitMe(), 0);
    ASSERT_EQ(backend.DeviceCount(), 2);
    EXPECT_EQ(backend.DeviceChar(1), second_.cue());
    ASSERT_EQ(backend.SelectDevice(1), 0);
    std::unique_ptr<cTOC> toc;
    ASSERT_EQ(backend.GetTOC(toc), 0);
    ASSERT_EQ(toc->TrackCount(), 5);
    std::vector<quillon::TrackDescriptor> slots;
    for (int32_t i = 1; i <= toc->TrackCount(); ++i) slots.push_back(toc->track(i)->Descriptor());
    tables.push_back(slots);
    EXPECT_EQ(toc->track(3)->StartLBA(), 150 + 15235);
    EXPECT_FALSE(toc->track(3)->IsAudio());

    ASSERT_EQ(backend.SelectDevice(0), 0);
    std::vector<uint8_t> buf(4 * 2352);
    ASSERT_EQ(backend.ReadSectorsRAW(3, 4, buf.data()), 0);
    reads.push_back(buf);
    EXPECT_EQ(buf, first_.Sectors(3, 4));
    EXPECT_EQ(backend.ReadSectorsRAW(10, 4, buf.data()), 5);  // two sectors past the lead-out
    EXPECT_TRUE(backend.IsDiscPresent());
    EXPECT_EQ(backend.OpenCD(), 0);
    EXPECT_FALSE(backend.IsDiscPresent());
    EXPECT_EQ(backend.GetTOC(toc), 4);
    EXPECT_EQ(backend.CloseCD(), 0);
    EXPECT_TRUE(backend.IsDiscPresent());
  }
  EXPECT_EQ(tables[1], tables[0]);
  EXPECT_EQ(tables[2], tables[0]);
}

TEST_F(BackendsTest, TheAspiLayerAnswersThroughTheAttachedHost) {
  quillon::cdASPI aspi(host_);
  ASSERT_EQ(aspi.InitMe(), 0);
  // Virtual drives sit on adapter 0, target by attach order, LUN 0, and answer as themselves.
  ASSERT_EQ(aspi.DeviceCount(), 2);
  for (int i = 0; i < 2; ++i) {
    const auto& d = aspi.Devices()[size_t(i)];
    EXPECT_EQ((std::array<int, 3>{d.ha, d.target, d.lun}), (std::array<int, 3>{0, i, 0}));
    EXPECT_EQ(aspi.DeviceName(i), "QUILLON  VIRTUAL CD-ROM   1.0 ");
  }
  ASSERT_EQ(aspi.SelectDevice(1), 0);
  host_.log.clear();
  std::vector<uint8_t> buf(4 * 2352);
  ASSERT_EQ(aspi.ReadSectorsRAW(1000, 4, buf.data()), 0);
  ASSERT_EQ(host_.log.size(), 1u);
  EXPECT_EQ(host_.log[0].drive, second_.cue());
  EXPECT_EQ(host_.log[0].cdb, (std::vector<uint8_t>{0xBE, 0, 0, 0, 0x03, 0xE8, 0, 0, 4, 0xF8, 0, 0}));
  EXPECT_EQ(host_.log[0].request.DataTransferLength, 9408u);
  EXPECT_EQ(aspi.DeviceChar(2), "");

  // Another backend's host stacks over this one and, once gone, gives the drives back.
  {
    TestHost none(nullptr);
    quillon::cdASPI other(none);
    EXPECT_EQ(other.InitMe(), 4);
  }
  ASSERT_EQ(aspi.ReadSectorsRAW(1000, 4, buf.data()), 0);
  EXPECT_EQ(buf, std::vector<uint8_t>(buf.size(), 0));  // the silent second disc
}

}  // namespace
