// SPDX-License-Identifier: MIT
// What a host is told is heard, against what a real sound server plays: a private PulseAudio with
// a null sink, and a private PipeWire reached through its own ALSA plugin (ctest -L servers).
//
// The file played holds its own index in every 10 ms block (left channel; the right one holds a
// fixed level), so that any frame tells where in the file it comes from:
//
//   - sampled every 20 ms while it plays, the block found in AudioDataHeard is the one
//     PositionHeard names, within 10 ms, and PositionHeard runs at real time within 1 %, up to
//     the end, which it reaches before DonePlay and never passes;
//   - the heard clock starts after the first write by the latency PulseAudio reports for the
//     stream, within 20 ms;
//   - on the sink's monitor, a PositionSetMs is heard within 150 ms of the call, from exactly
//     its block on, and so are Volume and Mute changes, at the level the cubic curve gives.
//
// The player lives on the test's thread, which dispatches its messages.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ReliabilitySupport.hpp"
#include <quillon/platform/win/win.hpp>
#include <quillon/player/cPlayer.hpp>
#include "tests/support/SoundServer.hpp"

namespace quillon::reliability {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testsupport::ClientEnvironment;
using testsupport::SoundServer;
using Kind = SoundServer::Kind;

constexpr uint32_t kRate = SoundServer::kRate;  // the sink's rate: nothing is resampled
constexpr size_t kFrameBytes = 4;               // 16-bit stereo
constexpr uint32_t kBlockFrames = kRate / 100;  // 10 ms
constexpr int16_t kLevel = 16000;               // the right channel of every frame
constexpr double kPromptMs = 150;               // a seek or a volume change is heard within this

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Report(const std::string& key, double value, const std::string& unit) {
  std::printf("[ measured ] %s: %.2f %s\n", key.c_str(), value, unit.c_str());
  std::fflush(stdout);
  ::testing::Test::RecordProperty(key, std::to_string(value));
}

struct Route {
  const char* name;
  Kind kind;
  const char* pcm;  // ALSA's default PCM: the server's plugin
};
const Route kPulseAudio{"PulseAudio", Kind::PulseAudio, "pulse"};
const Route kPipeWire{"PipeWire", Kind::PipeWire, "pipewire"};
std::string RouteName(const ::testing::TestParamInfo<Route>& info) { return info.param.name; }
void PrintTo(const Route& route, std::ostream* os) { *os << route.name; }

// `seconds` of 48 kHz 16-bit stereo whose every 10 ms block holds its index on the left.
void WriteIndexedWav(const std::string& path, double seconds) {
  const auto frames = static_cast<uint32_t>(seconds * kRate);
  std::vector<uint8_t> f;
  f.reserve(44 + size_t{frames} * kFrameBytes);
  auto put16 = [&](uint32_t v) {
    f.push_back(static_cast<uint8_t>(v));
    f.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  auto id = [&](const char* s) {
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(s[i]));
  };
  const uint32_t data = frames * kFrameBytes;
  id("RIFF");
  put32(36 + data);
  id("WAVE");
  id("fmt ");
  put32(16);
  put16(1);
  put16(2);
  put32(kRate);
  put32(kRate * kFrameBytes);
  put16(kFrameBytes);
  put16(16);
  id("data");
  put32(data);
  for (uint32_t i = 0; i < frames; ++i) {
    put16(i / kBlockFrames);
    put16(static_cast<uint16_t>(kLevel));
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
}

int16_t Sample(const uint8_t* frame, int channel) {
  return static_cast<int16_t>(frame[2 * channel] | frame[2 * channel + 1] << 8);
}

// Starts the route's server and points this process at it; skips when a component is missing.
class HeardSync : public ::testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    try {
      server = SoundServer::Start(GetParam().kind);
      env = std::make_unique<ClientEnvironment>(*server, GetParam().pcm);
    } catch (const SoundServer::Unavailable& e) {
      server.reset();
      GTEST_SKIP() << "sound server not available: " << e.what();
    }
    player = std::make_unique<cPlayer>();
    events.Attach(*player);
    ASSERT_EQ(player->Init(), 0);
  }
  void TearDown() override {
    player.reset();
    env.reset();
    server.reset();
  }

  // Dispatches the thread's messages until `until` or DonePlay, calling `tick` every `every`.
  void PlayUntil(Clock::time_point until, milliseconds every, const std::function<void()>& tick) {
    Clock::time_point next = Clock::now();
    while (Clock::now() < until && events.donePlay == 0) {
      const auto wait = std::chrono::duration_cast<milliseconds>(next - Clock::now());
      platform::WaitMessage(std::clamp(wait, 0ms, 5ms));
      platform::PumpMessages();
      if (Clock::now() >= next) {
        if (tick) tick();
        next += every;
      }
    }
  }

  // The latency the server reports for the player's stream beyond the audio it buffers, in
  // seconds; negative when it reports none.
  double ServerLatency() const {
    const testsupport::ToolResult r = testsupport::RunTool({"pactl", "list", "sink-inputs"},
                                                           server->ClientEnv(GetParam().pcm), 5s, server->Dir());
    std::smatch m;
    if (r.exitCode == 0 && std::regex_search(r.output, m, std::regex("Sink Latency: ([0-9]+) usec")))
      return std::stod(m[1]) / 1e6;
    return -1;
  }

  std::unique_ptr<SoundServer> server;
  std::unique_ptr<ClientEnvironment> env;
  std::unique_ptr<cPlayer> player;
  Events events;
  ScratchDir dir;
};

TEST_P(HeardSync, TheBytesHeardMatchThePositionHeardWhichRunsAtRealTime) {
  const std::string file = dir.File("indexed.wav");
  WriteIndexedWav(file, 5.0);
  struct Seen {
    double t;      // seconds since the first write
    double heard;  // PositionHeard
    int64_t block;  // the index of the first frame of AudioDataHeard
  };
  std::vector<Seen> seen;
  double latency = -1;
  SoundServer::Recording recording(*server);
  ASSERT_EQ(player->PlayStart(file), 0) << events.ErrList();
  // The first dispatch fills and writes the ring.
  const Clock::time_point firstWrite = Clock::now();
  // To its end: the last audio plays out after the device has been closed.
  PlayUntil(firstWrite + 8s, 20ms, [&] {
    const double heard = player->PositionHeard();
    const auto* bytes = reinterpret_cast<const uint8_t*>(player->AudioDataHeard());
    seen.push_back({Seconds(Clock::now() - firstWrite), heard, Sample(bytes, 0)});
    if (latency < 0 && seen.size() == 50) latency = ServerLatency();
  });
  ASSERT_EQ(events.donePlay, 1) << "no DonePlay";
  EXPECT_TRUE(events.errs.empty()) << events.ErrList();
  EXPECT_EQ(player->PositionHeard(), 0.0) << "after DonePlay";
  // Up to DonePlay the position heard reaches the end, and never passes it.
  double highest = 0;
  for (const Seen& s : seen) highest = std::max(highest, s.heard);
  EXPECT_LE(highest, 5.0);
  EXPECT_GE(highest, 5.0 - 0.060) << "the last position heard before DonePlay";
  const std::vector<uint8_t> pcm = recording.Stop();
  // Silence in the middle of the recorded playback: the device ran dry (the heard clock then
  // rightly stands still, and the real-time check below shows it).
  size_t first = pcm.size() / kFrameBytes, last = 0, silent = 0;
  for (size_t i = 0; i < pcm.size() / kFrameBytes; ++i) {
    if (Sample(&pcm[i * kFrameBytes], 1) != 0) {
      first = std::min(first, i);
      last = i;
    }
  }
  for (size_t i = first; i < last; ++i) silent += Sample(&pcm[i * kFrameBytes], 1) == 0;
  const double gapMs = 1000.0 * static_cast<double>(silent) / kRate;
  Report(std::string(GetParam().name) + " silence recorded within the playback", gapMs, "ms");

  // Once it plays, every sample's block holds the position heard, within 10 ms.
  std::vector<const Seen*> playing;
  for (const Seen& s : seen)
    if (s.heard > 0.05 && s.heard < 4.99) playing.push_back(&s);
  ASSERT_GT(playing.size(), 150u) << "the heard position hardly moved";
  double worst = 0;
  for (const Seen* s : playing) {
    const double from = s->block * 0.010, to = from + 0.010;
    const double off = s->heard < from ? from - s->heard : (s->heard > to ? s->heard - to : 0.0);
    worst = std::max(worst, off);
    EXPECT_LE(off, 0.010) << "at " << s->t << " s: heard " << s->heard << " s, block " << s->block;
  }
  Report(std::string(GetParam().name) + " largest gap between the block heard and PositionHeard", worst * 1000, "ms");

  // PositionHeard against the steady clock: a least-squares line.
  double st = 0, sh = 0, stt = 0, sth = 0;
  for (const Seen* s : playing) {
    st += s->t;
    sh += s->heard;
    stt += s->t * s->t;
    sth += s->t * s->heard;
  }
  const double n = static_cast<double>(playing.size());
  const double slope = (n * sth - st * sh) / (n * stt - st * st);
  std::printf("[ measured ] %s PositionHeard per second of the steady clock: %.5f\n", GetParam().name, slope);
  EXPECT_NEAR(slope, 1.0, 0.01) << [&] {
    // Where the heard clock stood still or jumped: the device ran dry, or its report jumped.
    std::string stalls;
    for (size_t i = 1; i < playing.size(); ++i) {
      const double dt = playing[i]->t - playing[i - 1]->t, dh = playing[i]->heard - playing[i - 1]->heard;
      if (std::abs(dh - dt) > 0.010)
        stalls += " [" + std::to_string(playing[i]->t) + " s: " + std::to_string(dh * 1000) + " ms heard in " +
                  std::to_string(dt * 1000) + " ms]";
    }
    return stalls + (gapMs > 0 ? " (the recording has " + std::to_string(gapMs) + " ms of silence within the playback: the device ran dry)" : "");
  }();

  // Where the line crosses 0: when the first frame was heard, after the first write.
  const double heardStart = st / n - sh / n / slope;
  Report(std::string(GetParam().name) + " first frame heard after the first write", heardStart * 1000, "ms");
  Report(std::string(GetParam().name) + " latency the server reports", latency * 1000, "ms");
  EXPECT_GE(heardStart, 0.0) << "heard before it was written";
  // PipeWire's PulseAudio interface reports no latency for a stream that came through its ALSA
  // plugin (0 usec; its node shows only the latency it asked for), so the lag is compared with
  // what PulseAudio reports only.
  if (GetParam().kind == Kind::PulseAudio) {
    ASSERT_GE(latency, 0) << "the server reports no latency for the stream";
    EXPECT_NEAR(heardStart, latency, 0.020);
  }
}

// A change made while the indexed file plays, and what the sink's monitor must show from the
// moment it is heard: the block a seek lands in (left) or the level of the fixed channel (right).
struct Change {
  const char* name;
  std::function<void(cPlayer&)> apply;
  int32_t seekMs;    // the seek's target, or -1
  int16_t newLevel;  // the right channel's level once heard
};

// The right channel's level at a volume: the cubic curve's gain, as the device applies it.
int16_t LevelAt(int volume) {
  const double v = volume / 100.0;
  const double g = std::nearbyint(v * v * v * 65535.0) / 65535.0;
  return static_cast<int16_t>(std::nearbyint(kLevel * g));
}

TEST_P(HeardSync, SeeksAndVolumeChangesAreHeardWithin150Ms) {
  const std::string file = dir.File("indexed.wav");
  WriteIndexedWav(file, 5.0);
  const Change changes[] = {
      {"PositionSetMs forward to 3,007 ms", [](cPlayer& p) { p.PositionSetMs(3007); }, 3007, kLevel},
      {"PositionSetMs back to 253 ms", [](cPlayer& p) { p.PositionSetMs(253); }, 253, kLevel},
      {"Volume 50", [](cPlayer& p) { p.Volume(50); }, -1, LevelAt(50)},
      {"Volume 0", [](cPlayer& p) { p.Volume(0); }, -1, 0},
      {"Mute", [](cPlayer& p) { p.Mute(true); }, -1, 0},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    player->Volume(100);
    player->Mute(false);
    events.Clear();
    SoundServer::Recording recording(*server);
    ASSERT_EQ(player->PlayStart(file), 0) << events.ErrList();
    PlayUntil(Clock::now() + 800ms, 1000ms, {});
    const double heardAtCall = player->PositionHeard();
    ASSERT_GT(heardAtCall, 0.3) << "hardly anything heard after 800 ms";
    c.apply(*player);
    PlayUntil(Clock::now() + 500ms, 1000ms, {});
    ASSERT_EQ(player->PlayStop(), 0);
    ASSERT_TRUE(RunUntil([&] { return events.donePlay > 0; }, 5s));
    EXPECT_TRUE(events.errs.empty()) << events.ErrList();
    std::this_thread::sleep_for(200ms);
    const std::vector<uint8_t> pcm = recording.Stop();
    const size_t frames = pcm.size() / kFrameBytes;
    auto left = [&](size_t i) { return Sample(&pcm[i * kFrameBytes], 0); };
    auto right = [&](size_t i) { return Sample(&pcm[i * kFrameBytes], 1); };

    // The first frame of the playback is the first one that is not silent (its right channel
    // holds the level): from there the recording runs at the sink's rate, as the heard clock
    // does, so the call was made when the recording reached `atCall`.
    size_t start = 0;
    while (start < frames && right(start) == 0) ++start;
    ASSERT_LT(start, frames) << "nothing was recorded";
    const size_t atCall = start + static_cast<size_t>(std::llround(heardAtCall * kRate));
    ASSERT_LT(atCall, frames);

    size_t heard = atCall;
    if (c.seekMs >= 0) {
      // The first frame of the target's block, followed by the blocks after it: the frames of
      // that block before the target were not played, so the block is heard shortened by them.
      const auto target = static_cast<int64_t>(c.seekMs) * kRate / 1000;
      const auto block = static_cast<int16_t>(target / kBlockFrames);
      while (heard < frames && !(left(heard) == block && right(heard) == kLevel)) ++heard;
      ASSERT_LT(heard, frames) << "the target's block was never recorded";
      size_t run = heard;
      while (run < frames && left(run) == block) ++run;
      EXPECT_EQ(run - heard, kBlockFrames - static_cast<size_t>(target % kBlockFrames))
          << "the seek did not land on its frame";
      ASSERT_LT(run, frames);
      EXPECT_EQ(left(run), block + 1) << "the blocks after the target do not follow it";
    } else {
      // The first frame from which 10 ms in a row are at the new level.
      size_t run = 0;
      for (; heard < frames && run < kBlockFrames; ++heard)
        run = std::abs(right(heard)) == c.newLevel ? run + 1 : 0;
      ASSERT_EQ(run, kBlockFrames) << "the new level was never recorded";
      heard -= run;
    }
    const double latencyMs = 1000.0 * static_cast<double>(heard - atCall) / kRate;
    Report(std::string(GetParam().name) + " " + c.name + " heard after", latencyMs, "ms");
    EXPECT_LE(latencyMs, kPromptMs) << "the old audio played on for " << latencyMs << " ms";
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, HeardSync, ::testing::Values(kPulseAudio, kPipeWire), RouteName);

}  // namespace
}  // namespace quillon::reliability
