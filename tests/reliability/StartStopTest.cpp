// SPDX-License-Identifier: MIT
// Start and stop, thousands of times, at random points of a playback on the scripted device:
// while the start notices are still queued (priming), while buffers are refilled (feeding),
// after the end of the file was read (draining) and while paused. Each stop must end in exactly
// one DonePlay with the device closed, and the next start must be accepted.

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <random>

#include "ReliabilitySupport.hpp"
#include "platform/wave/ScriptedWaveBackend.hpp"
#include <quillon/platform/wave/wave.hpp>
#include <quillon/player/cPlayer.hpp>
#include "tests/support/AlsaCapture.hpp"

namespace quillon::reliability {
namespace {

using platform::ScriptedWaveBackend;

constexpr size_t kBuf = cPlayer::kBufferBytes;

enum class Phase { Priming, Feeding, Draining, Paused };
const char* PhaseName(Phase p) {
  switch (p) {
    case Phase::Priming:
      return "priming";
    case Phase::Feeding:
      return "feeding";
    case Phase::Draining:
      return "draining";
    case Phase::Paused:
      return "paused";
  }
  return "?";
}

struct File {
  std::string path;
  size_t buffers;  // buffers the playback writes (16-bit output: one per 8,000 bytes)
};

TEST(StartStop, CyclesAtRandomPointsEachEndInOneDonePlay) {
  const auto device = ScriptedWaveBackend::Install();
  ScratchDir dir;
  // 16-bit stereo PCM: the converter passes it through, so the file's length fixes the number
  // of buffers written. 100 bytes end in the first refill; 40 buffers leave room to stop while
  // feeding.
  std::vector<File> files;
  for (size_t bytes : {size_t{100}, 3 * kBuf, 12 * kBuf + 17, 40 * kBuf}) {
    files.push_back({dir.File(std::to_string(bytes) + ".wav"), (bytes + kBuf - 1) / kBuf});
    WriteWav(files.back().path, bytes);
  }

  const uint32_t seed = 0x51A7E5u;
  std::cout << "start/stop seed " << seed << "\n";
  std::mt19937 rng(seed);
  auto pick = [&rng](size_t lo, size_t hi) {  // lo..hi inclusive
    return std::uniform_int_distribution<size_t>(lo, hi)(rng);
  };

  cPlayer player;
  Events events;
  events.Attach(player);
  ASSERT_EQ(player.Init(), 0);

  std::map<Phase, int> phases;
  const int cycles = Scaled(5000);
  for (int cycle = 0; cycle < cycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle) + " (seed " + std::to_string(seed) + ")");
    const File& file = files[pick(0, files.size() - 1)];
    const size_t closes = device->CloseCount();

    ASSERT_EQ(player.PlayStart(file.path), 0) << events.ErrList();
    ASSERT_TRUE(player.IsPlaying());
    // Feeding needs a file longer than the ring: every buffer is written during priming
    // otherwise.
    std::vector<Phase> possible = {Phase::Priming, Phase::Draining, Phase::Paused};
    if (file.buffers > 8) possible.push_back(Phase::Feeding);
    const Phase phase = possible[pick(0, possible.size() - 1)];
    if (phase != Phase::Priming) {
      platform::PumpMessages();
      // Buffers handed back before the stop: while feeding, fewer than would let the refills
      // reach the end; while draining, at least that many but not all that were written.
      size_t returns = 0;
      if (phase == Phase::Feeding) returns = pick(0, file.buffers - 9);
      if (phase == Phase::Draining)
        returns = pick(file.buffers > 8 ? file.buffers - 8 : 0, file.buffers - 1);
      if (phase == Phase::Paused) returns = pick(0, file.buffers - 1);
      for (size_t i = 0; i < returns; ++i) {
        ASSERT_TRUE(device->ReturnNext()) << PhaseName(phase) << ": nothing queued after " << i;
        platform::PumpMessages();
      }
      ASSERT_TRUE(device->IsOpen()) << PhaseName(phase);
      ASSERT_GT(device->Queued(), 0u) << PhaseName(phase);
      if (phase == Phase::Paused) {
        ASSERT_EQ(player.PlayPause(), 0);
        ASSERT_TRUE(device->IsPaused());
      }
    }
    ++phases[phase];
    ASSERT_EQ(events.donePlay, cycle) << PhaseName(phase) << ": DonePlay before the stop";

    ASSERT_EQ(player.PlayStop(), 0) << PhaseName(phase) << " " << events.ErrList();
    // Until the device has closed the control stays busy; a second stop changes nothing.
    if (pick(0, 3) == 0) {
      EXPECT_EQ(player.PlayStart(file.path), -201);
      ASSERT_EQ(player.PlayStop(), 0) << events.ErrList();
    }
    ASSERT_TRUE(PlayOutScripted(*device, [&] { return events.donePlay > cycle; }))
        << PhaseName(phase) << ": no DonePlay";
    platform::PumpMessages();
    ASSERT_EQ(events.donePlay, cycle + 1) << PhaseName(phase);
    ASSERT_TRUE(events.errs.empty()) << PhaseName(phase) << ": " << events.ErrList();
    ASSERT_FALSE(device->IsOpen()) << PhaseName(phase);
    ASSERT_EQ(device->CloseCount(), closes + 1) << PhaseName(phase);
    ASSERT_FALSE(player.IsPlaying()) << PhaseName(phase);
  }

  std::cout << "start/stop: " << cycles << " cycles:";
  for (const auto& [phase, n] : phases) std::cout << " " << PhaseName(phase) << " " << n;
  std::cout << "\n";
  if (cycles >= 100) {
    for (Phase p : {Phase::Priming, Phase::Feeding, Phase::Draining, Phase::Paused})
      EXPECT_GT(phases[p], 0) << PhaseName(p) << " never drawn";
  }
}

// The same on the real wave layer through ALSA's file plugin, whose feeder thread races the
// stop: each cycle stops after a random stretch of playback (nothing, part of the file, or past
// its end), now and then while paused.
TEST(StartStop, CyclesOnTheRealWaveLayerEachEndInOneDonePlay) {
  testsupport::AlsaCapture capture;
  ScratchDir dir;
  const std::string file = dir.File("a.wav");
  WriteWav(file, 88 * kBuf);  // 4 s of 16-bit stereo at 44,100 Hz

  const uint32_t seed = 0xC0FFEEu;
  std::cout << "real start/stop seed " << seed << "\n";
  std::mt19937 rng(seed);

  cPlayer player;
  Events events;
  events.Attach(player);
  ASSERT_EQ(player.Init(), 0);
  const int cycles = Scaled(1000);
  int endedBeforeStop = 0;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle) + " (seed " + std::to_string(seed) + ")");
    ASSERT_EQ(player.PlayStart(file), 0) << events.ErrList();
    PumpFor(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(rng)));
    const bool pause = rng() % 4 == 0;
    if (events.donePlay > cycle) {
      ++endedBeforeStop;  // it played to its end: the stop then has nothing to do
      EXPECT_EQ(player.PlayStop(), 0);
    } else {
      if (pause) {
        ASSERT_EQ(player.PlayPause(), 0);
      }
      ASSERT_EQ(player.PlayStop(), 0) << events.ErrList();
      ASSERT_TRUE(RunUntil([&] { return events.donePlay > cycle; })) << "no DonePlay";
    }
    platform::PumpMessages();
    ASSERT_EQ(events.donePlay, cycle + 1);
    ASSERT_TRUE(events.errs.empty()) << events.ErrList();
    ASSERT_FALSE(player.IsPlaying());
  }
  std::cout << "real start/stop: " << cycles << " cycles, " << endedBeforeStop
            << " played to their end before the stop\n";
}

// The "Null output" device, which discards audio in real time; -1 when there is none.
int32_t NullOutput(cPlayer& player) {
  for (int32_t i = 0; i < player.NumOfAudioDevices(AUDIOOUT); ++i) {
    AudioDeviceDetails d;
    if (player.GetDetailsDevice(i, AUDIOOUT, d) == 0 && d.DeviceName == "Null output") return i;
  }
  return -1;
}

// The end of a playback on a device that plays in real time, so that it still holds audio when
// its last buffer comes back: until DonePlay every start is refused, wherever it falls (the
// drain, the close, the wait for the close notice), and DonePlay comes once; DeInit or the
// destructor at any moment of the end finishes the playback without an event, and nothing of it
// reaches the control afterwards.
TEST(StartStop, TheEndOfARealPlaybackRefusesStartsUntilDonePlayAndDeInitFinishesIt) {
  testsupport::AlsaCapture capture;
  ScratchDir dir;
  const std::string file = dir.File("a.wav");
  WriteWav(file, 176400 / 10);  // 0.1 s of 16-bit stereo at 44,100 Hz

  const uint32_t seed = 0xE2D0u;
  std::cout << "end-of-playback seed " << seed << "\n";
  std::mt19937 rng(seed);
  enum class Ending { Wait, DeInit, Destroy };
  std::map<Ending, int> endings;
  const int cycles = Scaled(24);
  for (int cycle = 0; cycle < cycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle) + " (seed " + std::to_string(seed) + ")");
    auto player = std::make_unique<cPlayer>();
    Events events;
    events.Attach(*player);
    ASSERT_EQ(player->Init(), 0);
    const int32_t null = NullOutput(*player);
    ASSERT_GE(null, 0) << "no Null output among the devices";
    const Ending ending = static_cast<Ending>(cycle % 3);
    ++endings[ending];
    // Where DeInit or the destruction falls: from the start to somewhat past the file's end.
    const auto actAt = Clock::now() + std::chrono::milliseconds(
                                          std::uniform_int_distribution<int>(0, 400)(rng));

    ASSERT_EQ(player->PlayStart(file, null), 0) << events.ErrList();
    int refused = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
    while (events.donePlay == 0 && Clock::now() < deadline &&
           (ending == Ending::Wait || Clock::now() < actAt)) {
      PumpFor(std::chrono::microseconds(500));
      if (events.donePlay > 0) break;
      ASSERT_EQ(player->PlayStart(file, null), -201) << "after " << refused << " refused";
      ++refused;
    }
    if (ending == Ending::Wait) {
      ASSERT_EQ(events.donePlay, 1) << "no DonePlay";
    } else {
      const int before = events.donePlay;
      if (ending == Ending::DeInit) {
        EXPECT_EQ(player->DeInit(), 0);
        EXPECT_FALSE(player->IsPlaying());
        EXPECT_EQ(player->PlayStart(file, null), -201);
      } else {
        player.reset();
      }
      // What the device still posts goes nowhere.
      PumpFor(std::chrono::milliseconds(300));
      EXPECT_EQ(events.donePlay, before);
      if (player) {
        // Taken up again, the control plays the next file to its one DonePlay.
        ASSERT_EQ(player->Init(), 0);
        ASSERT_EQ(player->PlayStart(file, null), 0);
        ASSERT_TRUE(RunUntil([&] { return events.donePlay > before; })) << "no DonePlay";
        PumpFor(std::chrono::milliseconds(50));
        EXPECT_EQ(events.donePlay, before + 1);
      }
    }
    EXPECT_TRUE(events.errs.empty()) << events.ErrList();
  }
  std::cout << "end of playback: " << cycles << " cycles: waited " << endings[Ending::Wait]
            << ", DeInit " << endings[Ending::DeInit] << ", destroyed "
            << endings[Ending::Destroy] << "\n";
}

}  // namespace
}  // namespace quillon::reliability
