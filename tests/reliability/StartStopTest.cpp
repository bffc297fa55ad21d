// Start and stop, thousands of times, at random points of a playback on the scripted device:
// while the start notices are still queued (priming), while buffers are refilled (feeding),
// after the end of the file was read (draining) and while paused. Each stop must end in exactly
// one DonePlay with the device closed, and the next start must be accepted.

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <random>

#include "ReliabilitySupport.hpp"
#include "platform/wave/wave.hpp"
#include "player/cPlayer.hpp"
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

}  // namespace
}  // namespace quillon::reliability
