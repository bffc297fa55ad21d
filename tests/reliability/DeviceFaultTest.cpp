// SPDX-License-Identifier: MIT
// Devices that fail in the middle of a playback: the scripted device (gone for good, or one call
// refused) and a real ALSA PCM that starts failing as an unplugged card does. Each playback must
// report Err and still end in DonePlay, never hang, and the control must then play the next
// file on another device; pausing and resuming around the fault must keep their contracts.

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "ReliabilitySupport.hpp"
#include "platform/wave/ScriptedWaveBackend.hpp"
#include <quillon/platform/wave/wave.hpp>
#include <quillon/player/cPlayer.hpp>
#include "tests/support/AlsaCapture.hpp"

namespace quillon::reliability {
namespace {

using platform::ScriptedWaveBackend;
using Call = ScriptedWaveBackend::Call;

constexpr size_t kBuf = cPlayer::kBufferBytes;

// Exactly one DonePlay, after at least one Err.
::testing::AssertionResult ErrThenOneDonePlay(const Events& e) {
  if (e.errs.empty() || e.order.back() != 'D' || e.donePlay != 1 || e.order.front() != 'E')
    return ::testing::AssertionFailure() << "events " << e.order << " " << e.ErrList();
  return ::testing::AssertionSuccess();
}

class ScriptedFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteWav(longFile, 40 * kBuf);
    WriteWav(nextFile, 3 * kBuf + 5);
    events.Attach(player);
    ASSERT_EQ(player.Init(), 0);
  }

  // Starts `longFile` on device 0 and lets `returns` buffers come back.
  void StartAndPlay(size_t returns) {
    ASSERT_EQ(player.PlayStart(longFile, 0), 0);
    platform::PumpMessages();
    for (size_t i = 0; i < returns; ++i) {
      ASSERT_TRUE(device->ReturnNext());
      platform::PumpMessages();
    }
  }

  // The next file plays to its end on device 1 with no Err.
  void NextFilePlaysOnDevice1() {
    events.Clear();
    ASSERT_EQ(player.PlayStart(nextFile, 1), 0) << events.ErrList();
    EXPECT_EQ(device->LastOpen().deviceId, 1u);
    EXPECT_FALSE(player.IsPausedOut());
    ASSERT_TRUE(PlayOutScripted(*device, [&] { return events.donePlay > 0; })) << "no DonePlay";
    EXPECT_EQ(events.donePlay, 1);
    EXPECT_TRUE(events.errs.empty()) << events.ErrList();
    EXPECT_FALSE(device->IsOpen());
  }

  const std::shared_ptr<ScriptedWaveBackend> device = ScriptedWaveBackend::Install();
  ScratchDir dir;
  const std::string longFile = dir.File("long.wav");
  const std::string nextFile = dir.File("next.wav");
  cPlayer player;
  Events events;
};

TEST_F(ScriptedFaults, AFailingDeviceGivesErrThenDonePlayAndTheNextFilePlaysOnAnother) {
  struct Case {
    const char* name;
    std::function<void(ScriptedWaveBackend&)> fault;
    const char* firstErr;
  };
  const Case cases[] = {
      // Every call on it fails from then on, the unprepare of the first buffer back included.
      {"vanishes", [](ScriptedWaveBackend& d) { d.Vanish(); },
       "WindowProcOut:waveOutUnprepareHeader"},
      {"refuses a write",
       [](ScriptedWaveBackend& d) { d.FailNext(Call::Write, platform::MMSYSERR_NODRIVER); },
       "WindowProcOut:waveOutWrite"},
      {"refuses an unprepare",
       [](ScriptedWaveBackend& d) { d.FailNext(Call::Unprepare, platform::MMSYSERR_ERROR); },
       "WindowProcOut:waveOutUnprepareHeader"},
      {"refuses a prepare",
       [](ScriptedWaveBackend& d) { d.FailNext(Call::Prepare, platform::MMSYSERR_NOMEM); },
       "WindowProcOut:waveOutPrepareHeader"},
  };
  for (const Case& c : cases) {
    // Early in the file, and with the last buffers in flight.
    for (size_t returns : {size_t{1}, size_t{30}}) {
      SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(returns) + " buffers");
      events.Clear();
      StartAndPlay(returns);
      c.fault(*device);
      device->ReturnNext();
      ASSERT_TRUE(PlayOutScripted(*device, [&] { return events.donePlay > 0; }))
          << "hung: " << events.order << " " << events.ErrList();
      platform::PumpMessages();
      EXPECT_TRUE(ErrThenOneDonePlay(events));
      EXPECT_EQ(events.errs.front().function, c.firstErr) << events.ErrList();
      EXPECT_FALSE(device->IsOpen());
      EXPECT_FALSE(player.IsPlaying());
      NextFilePlaysOnDevice1();
    }
  }
}

TEST_F(ScriptedFaults, PauseAndUnpauseAroundAFault) {
  // Gone while paused: its buffers come back, the refills fail, the playback ends; the paused
  // flag stays until the next start, and resuming the closed device is refused.
  StartAndPlay(2);
  ASSERT_EQ(player.PlayPause(), 0);
  device->Vanish();
  ASSERT_TRUE(PlayOutScripted(*device, [&] { return events.donePlay > 0; })) << events.order;
  EXPECT_TRUE(ErrThenOneDonePlay(events));
  EXPECT_TRUE(player.IsPausedOut());
  EXPECT_NE(player.PlayUnPause(), 0);
  EXPECT_TRUE(player.IsPausedOut());
  NextFilePlaysOnDevice1();

  // A refused pause leaves the flag clear and the playback running to its end.
  events.Clear();
  StartAndPlay(2);
  device->FailNext(Call::Pause, platform::MMSYSERR_NOTSUPPORTED);
  EXPECT_EQ(player.PlayPause(), static_cast<int32_t>(platform::MMSYSERR_NOTSUPPORTED));
  EXPECT_FALSE(player.IsPausedOut());
  EXPECT_FALSE(device->IsPaused());
  ASSERT_TRUE(PlayOutScripted(*device, [&] { return events.donePlay > 0; }));
  EXPECT_EQ(events.order, "D") << events.ErrList();

  // A refused resume keeps the device paused and the flag set; the next resume succeeds.
  events.Clear();
  StartAndPlay(2);
  ASSERT_EQ(player.PlayPause(), 0);
  device->FailNext(Call::Restart, platform::MMSYSERR_ERROR);
  EXPECT_EQ(player.PlayUnPause(), static_cast<int32_t>(platform::MMSYSERR_ERROR));
  EXPECT_TRUE(player.IsPausedOut());
  EXPECT_TRUE(device->IsPaused());
  ASSERT_EQ(player.PlayUnPause(), 0);
  EXPECT_FALSE(player.IsPausedOut());
  EXPECT_FALSE(device->IsPaused());
  ASSERT_TRUE(PlayOutScripted(*device, [&] { return events.donePlay > 0; }));
  EXPECT_EQ(events.order, "D") << events.ErrList();
}

// The output device index of the "Null output".
int32_t NullOutput(cPlayer& player) {
  for (int32_t i = 0; i < player.NumOfAudioDevices(AUDIOOUT); ++i) {
    AudioDeviceDetails d;
    if (player.GetDetailsDevice(i, AUDIOOUT, d) == 0 && d.DeviceName == "Null output") return i;
  }
  return -2;
}

TEST(AlsaFaults, APcmThatStartsFailingGivesErrThenDonePlayAndTheNullOutputPlaysNext) {
  ScratchDir dir;
  const std::string longFile = dir.File("long.wav");
  const std::string shortFile = dir.File("short.wav");
  WriteWav(longFile, 3 * 176400);   // 3 s of 16-bit stereo at 44,100 Hz
  WriteWav(shortFile, 176400 / 5);  // 0.2 s

  // The failing PCM cannot pause, so a pause is held by the wave layer itself.
  for (const bool pauseFirst : {false, true}) {
    SCOPED_TRACE(pauseFirst ? "paused before the first buffer, then resumed" : "playing");
    testsupport::AlsaCapture::Faults faults;
    faults.failAfterFrames = 20000;  // beyond the eight buffers of the ring (16,000 frames)
    testsupport::AlsaCapture capture(faults);
    cPlayer player;
    Events events;
    events.Attach(player);
    ASSERT_EQ(player.Init(), 0);

    ASSERT_EQ(player.PlayStart(longFile, -1), 0);
    if (pauseFirst) {
      ASSERT_EQ(player.PlayPause(), 0);
      // The ring fills while paused, and no buffer comes back: not one frame has been taken.
      EXPECT_FALSE(RunUntil([&] { return !events.order.empty(); }, std::chrono::milliseconds(300)))
          << "while paused: " << events.order << " " << events.ErrList();
      ASSERT_EQ(player.PlayUnPause(), 0);
      EXPECT_FALSE(player.IsPausedOut());
    }
    ASSERT_TRUE(RunUntil([&] { return events.donePlay > 0; })) << "hung: " << events.ErrList();
    platform::PumpMessages();
    EXPECT_TRUE(ErrThenOneDonePlay(events));
    EXPECT_FALSE(player.IsPlaying());

    const int32_t null = NullOutput(player);
    ASSERT_GE(null, 0) << "no Null output among the devices";
    events.Clear();
    ASSERT_EQ(player.PlayStart(shortFile, null), 0);
    ASSERT_TRUE(RunUntil([&] { return events.donePlay > 0; })) << "hung on the Null output";
    platform::PumpMessages();
    EXPECT_EQ(events.order, "D") << events.ErrList();
  }
}

// A device that fails on the last writes of a short file, or whose under-runs never recover (a
// sound server's dead connection): the playback is never taken for a clean end, it reports
// Err and ends with one DonePlay, in a bounded time, and the next playback plays.
TEST(AlsaFaults, AFailureNearTheEndOrAnUnrecoverableUnderrunIsNeverACleanEnd) {
  ScratchDir dir;
  const std::string shortFile = dir.File("short.wav");
  const std::string nextFile = dir.File("next.wav");
  WriteWav(shortFile, 176400 / 5);  // 0.2 s: 8,820 frames, one write or two
  WriteWav(nextFile, 176400 / 10);
  struct Case {
    const char* name;
    testsupport::AlsaCapture::Faults faults;
  };
  const Case cases[] = {
      {"the last write fails", {.failAfterFrames = 8000}},
      {"the device fails at once", {.failAfterFrames = 0}},
      {"under-runs never recover", {.underrunAtFrames = 3000, .underrunForever = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cPlayer player;
    Events events;
    events.Attach(player);
    ASSERT_EQ(player.Init(), 0);
    {
      testsupport::AlsaCapture capture(c.faults);
      ASSERT_EQ(player.PlayStart(shortFile, -1), 0);
      ASSERT_TRUE(RunUntil([&] { return events.donePlay > 0; }, std::chrono::seconds(10)))
          << "hung: " << events.order << " " << events.ErrList();
      platform::PumpMessages();
      EXPECT_TRUE(ErrThenOneDonePlay(events));
    }
    testsupport::AlsaCapture healthy;
    events.Clear();
    ASSERT_EQ(player.PlayStart(nextFile, -1), 0);
    ASSERT_TRUE(RunUntil([&] { return events.donePlay > 0; }, std::chrono::seconds(10)));
    platform::PumpMessages();
    EXPECT_EQ(events.order, "D") << events.ErrList();
  }
}

TEST(AlsaFaults, DestroyingThePlayerMidPlaybackLeavesNoDeviceOrDescriptorBehind) {
  ScratchDir dir;
  const std::string file = dir.File("long.wav");
  WriteWav(file, 3 * 176400);
  std::mt19937 rng(7);
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "failing PCM" : "healthy PCM");
    testsupport::AlsaCapture::Faults faults;
    if (failing) faults.failAfterFrames = 20000;
    testsupport::AlsaCapture capture(faults);
    auto playAndDestroy = [&] {
      cPlayer player;
      ASSERT_EQ(player.Init(), 0);
      ASSERT_EQ(player.PlayStart(file), 0);
      PumpFor(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(rng)));
    };
    playAndDestroy();  // ALSA loads its configuration and plugins once
    PumpFor(std::chrono::milliseconds(20));
    const int fd0 = SettledDescriptors();
    for (int i = 0; i < Scaled(100); ++i) playAndDestroy();
    // Whatever the devices still post goes to windows that are gone, and must be dropped.
    PumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(SettledDescriptors(), fd0);
  }
}

}  // namespace
}  // namespace quillon::reliability
