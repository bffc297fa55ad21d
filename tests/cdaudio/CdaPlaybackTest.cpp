// SPDX-License-Identifier: MIT
// A whole playback of a CD track: the track file written for a virtual drive, played by the
// player through the wave layer to ALSA's file plugin, must reach the device as exactly the
// track's samples, followed by nothing but silence, whichever backend alone reads the drive.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <quillon/cdaudio/CdBackend.hpp>
#include "cdaudio/DecCDA.hpp"
#include <quillon/cdaudio/TrackFiles.hpp>
#include <quillon/platform/win/win.hpp>
#include <quillon/player/cPlayer.hpp>
#include "tests/platform/cdrom/TestDisc.hpp"
#include "tests/support/AlsaCapture.hpp"

namespace {

namespace td = quillon::testdisc;

// Each run restricts the program to one drive backend, writes the track files of a virtual disc,
// plays the second one through a cPlayer and compares the captured device bytes with the disc's
// own. The backend choice outlives a test, so it is set before WriteTrackFiles and DecCDA look for
// drives, and the destructor puts it back to Any for whatever test runs next.
class CdaPlayback : public ::testing::TestWithParam<quillon::CdBackend> {
 protected:
  ~CdaPlayback() override { quillon::UseCdBackend(quillon::CdBackend::Any); }
};

TEST_P(CdaPlayback, ATrackFilePlaysItsTrackToTheDevice) {
  td::ScratchDir dir;
  const td::TestDisc disc(dir.path(), "disc", {{40}, {301}, {25}}, 9);
  const td::Attached drive(disc);
  quillon::UseCdBackend(GetParam());
  const std::vector<std::string> files = quillon::WriteTrackFiles(dir.path());
  ASSERT_EQ(files.size(), 3u);

  quillon::testsupport::AlsaCapture capture;
  std::string driveName;
  quillon::cPlayer player([&](quillon::DecoderList& list) {
    auto cda = std::make_unique<quillon::DecCDA>();
    // Asked here because the next line moves the decoder into the list.
    driveName = cda->DeviceName(0);
    list.push_back(std::move(cda));
  });
  int donePlay = 0;
  std::string errors;
  player.SetDonePlayHandler([&] { ++donePlay; });
  player.SetErrHandler([&](std::string& f, int32_t& n, std::string& d) {
    errors += f + " " + std::to_string(n) + " " + d + "; ";
  });
  ASSERT_EQ(player.Init(), 0);
  // The backend chosen names the drive its own way.
  EXPECT_EQ(driveName, GetParam() == quillon::CdBackend::IOCTL ? "Generic CD-ROM drive v1"
                                                               : "QUILLON  VIRTUAL CD-ROM   1.0 ");
  // Track 2 has 301 sectors; at 75 a second that is about 4 seconds of sound, well inside the
  // 20-second deadline.
  ASSERT_EQ(player.PlayStart(files[1]), 0) << errors;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (donePlay == 0 && std::chrono::steady_clock::now() < deadline) {
    // The wait is capped at 500 ms so that the deadline is checked again even when no message
    // arrives.
    if (quillon::platform::PumpMessages() == 0 && donePlay == 0)
      quillon::platform::WaitMessage(std::chrono::milliseconds(500));
  }
  ASSERT_EQ(donePlay, 1) << "no DonePlay; " << errors;
  EXPECT_TRUE(errors.empty()) << errors;

  const std::vector<uint8_t> got = capture.Bytes();
  const std::vector<uint8_t> want = disc.Track(2);
  // Fatal on a short capture, because the loop below indexes got up to want.size() and the count
  // starts at that offset.
  ASSERT_GE(got.size(), want.size());
  size_t firstDiff = 0;
  while (firstDiff < want.size() && got[firstDiff] == want[firstDiff]) ++firstDiff;
  EXPECT_EQ(firstDiff, want.size()) << "first difference at byte " << firstDiff;
  // Every byte after the track must be zero; with nothing after it, both sides are 0.
  EXPECT_EQ(std::count(got.begin() + std::ptrdiff_t(want.size()), got.end(), 0),
            std::ptrdiff_t(got.size() - want.size()));
}

std::string BackendName(const ::testing::TestParamInfo<quillon::CdBackend>& info) {
  // Indexed by the enumerator's value, so the order must follow CdBackend.
  static const char* const kNames[] = {"any", "SPTI", "IOCTL", "ASPI"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EachBackendAlone, CdaPlayback,
                         ::testing::Values(quillon::CdBackend::SPTI, quillon::CdBackend::IOCTL,
                                           quillon::CdBackend::ASPI),
                         BackendName);

}  // namespace
