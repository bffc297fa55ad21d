// SPDX-License-Identifier: MIT
// The ASPI backend against a scripted layer: the support status rule, how adapters, targets
// and LUNs are scanned, commands that complete late, a missing layer or entry point, and TOC
// answers that no disc gives.

#include <gtest/gtest.h>

#include "cdaudio/cdASPI.hpp"
#include <quillon/platform/Error.hpp>
#include "platform/dll/dll.hpp"
#include "tests/cdaudio/FakeAspi.hpp"
#include "tests/cdaudio/TestHost.hpp"
#include "tests/support/TestPaths.hpp"

namespace {

using quillon::cdASPI;
using quillon::cTOC;
namespace fa = quillon::fakeaspi;
namespace pf = quillon::platform;
using quillon::testhost::TestHost;

// The scripted layers, whole and without SendASPI32Command.
std::string FakeAspi() { return quillon::testpaths::Library("libqn_fakeaspi.so"); }
std::string FakeAspiWithoutSend() { return quillon::testpaths::Library("libqn_fakeaspi_nosend.so"); }

class cdASPITest : public ::testing::Test {
 protected:
  cdASPITest() : library_(pf::SharedLibrary::Open(FakeAspi())) {
    auto* get = reinterpret_cast<fa::Script* (*)()>(library_.Symbol("FakeAspiScript"));
    if (get == nullptr) throw std::runtime_error("the fake ASPI layer did not load");
    script_ = get();
    *script_ = fa::Script{};
  }
  ~cdASPITest() override { script_->Join(); }

  pf::SharedLibrary library_;
  fa::Script* script_ = nullptr;
  TestHost host_{nullptr};
};

TEST_F(cdASPITest, InitMeNeedsStatusOneAndACdRomDevice) {
  struct Case {
    uint32_t supportInfo;
    std::vector<fa::Device> devices;
    int32_t answer;
  };
  const Case cases[] = {
      {0xE800, {{0, 0, 0, 5}}, 4},  // no adapters
      {0x0201, {{0, 0, 0, 5}}, 4},  // any status but 1
      {0x0101, {{0, 0, 0, 4}}, 4},  // a device, but no CD-ROM
      {0x0101, {}, 4},
      {0x0101, {{0, 0, 0, 5}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.supportInfo);
    script_->supportInfo = c.supportInfo;
    script_->devices = c.devices;
    cdASPI backend(host_, FakeAspi());
    EXPECT_EQ(backend.InitMe(), c.answer);
  }
}

TEST_F(cdASPITest, ScansEveryTargetAndLunOfEachAdapter) {
  script_->supportInfo = 0x0103;
  script_->targets = {{0, 0}, {1, 16}, {2, 3}};
  script_->devices = {{1, 2, 3, 5}, {1, 2, 4, 1}, {2, 5, 0, 5}};  // a tape; a target past 3
  cdASPI backend(host_, FakeAspi());
  ASSERT_EQ(backend.InitMe(), 0);
  ASSERT_EQ(backend.DeviceCount(), 1);
  const cdASPI::Device& d = backend.Devices()[0];
  EXPECT_EQ((std::array<int, 3>{d.ha, d.target, d.lun}), (std::array<int, 3>{1, 2, 3}));
  EXPECT_EQ(backend.DeviceName(0), "FAKEVEND FAKE CD PRODUCT  0001");
  // 0 targets means 8; every LUN from 0 to 7 of each target, in order.
  std::vector<std::array<uint8_t, 3>> expected;
  for (const auto& [ha, targets] : std::vector<std::pair<uint8_t, int>>{{0, 8}, {1, 16}, {2, 3}})
    for (int t = 0; t < targets; ++t)
      for (uint8_t lun = 0; lun < 8; ++lun) expected.push_back({ha, uint8_t(t), lun});
  EXPECT_EQ(script_->typeQueries, expected);
  // The names come from an INQUIRY of 76 bytes, sent data-in.
  ASSERT_EQ(script_->cdbs.size(), 1u);
  EXPECT_EQ(script_->cdbs[0], (std::vector<uint8_t>{0x12, 0, 0, 0, 76, 0}));
  EXPECT_EQ(script_->flags[0], 0x08);

  EXPECT_EQ(backend.DeInitMe(), 0);
  EXPECT_EQ(backend.DeviceCount(), 1);
}

TEST_F(cdASPITest, ACommandAnsweredPendingSucceedsOnceComplete) {
  script_->supportInfo = 0x0101;
  script_->devices = {{0, 1, 0, 5}};
  script_->pending = 2;  // the INQUIRY of the scan and the TEST UNIT READY below
  cdASPI backend(host_, FakeAspi());
  ASSERT_EQ(backend.InitMe(), 0);
  EXPECT_EQ(backend.DeviceName(0), "FAKEVEND FAKE CD PRODUCT  0001");
  ASSERT_EQ(backend.SelectDevice(0), 0);
  EXPECT_TRUE(backend.IsDiscPresent());
  EXPECT_EQ(script_->pending, 0);
  // A command that completes with an error fails, whatever the drive is.
  script_->execStatus = 4;
  EXPECT_FALSE(backend.IsDiscPresent());
  EXPECT_EQ(backend.OpenCD(), 4);
  std::vector<uint8_t> sector(2352);
  EXPECT_EQ(backend.ReadSectorsRAW(0, 1, sector.data()), 5);
}

TEST_F(cdASPITest, RefusesATableWithoutTracksOrWithMoreThan99) {
  script_->supportInfo = 0x0101;
  script_->devices = {{0, 0, 0, 5}};
  cdASPI backend(host_, FakeAspi());
  ASSERT_EQ(backend.InitMe(), 0);
  std::unique_ptr<cTOC> toc;
  EXPECT_EQ(backend.GetTOC(toc), 9);  // nothing selected
  ASSERT_EQ(backend.SelectDevice(0), 0);
  for (const int last : {0, 100, 255, 99}) {
    SCOPED_TRACE(last);
    // The whole buffer full of descriptors: a parser reading past it shows under ASan.
    script_->tocAnswer.assign(804, 0x01);
    script_->tocAnswer[3] = uint8_t(last);
    toc.reset();
    const int32_t answer = backend.GetTOC(toc);
    if (last == 99) {
      ASSERT_EQ(answer, 0);
      EXPECT_EQ(toc->TrackCount(), 100);
      EXPECT_EQ(toc->track(1)->StartLBA(), 0x01010101);
    } else {
      EXPECT_EQ(answer, 4);
      EXPECT_EQ(toc, nullptr);
    }
  }
}

TEST(cdASPIWithoutLayer, AMissingLayerAnswersFourAndAMissingExportRaises) {
  TestHost host(nullptr);
  cdASPI missing(host, "libqn-no-such-aspi-layer.so");
  EXPECT_EQ(missing.InitMe(), 4);
  EXPECT_EQ(missing.DeviceCount(), 0);

  cdASPI partial(host, FakeAspiWithoutSend());
  try {
    partial.InitMe();
    ADD_FAILURE() << "InitMe went on without SendASPI32Command";
  } catch (const quillon::Error& e) {
    EXPECT_EQ(e.number(), 1);
    EXPECT_EQ(e.description(), "Export missing!");
  }
}

}  // namespace
