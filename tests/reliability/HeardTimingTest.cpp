// SPDX-License-Identifier: MIT
// How soon what a host does is heard, through real sound servers (a private PulseAudio with a
// null sink, and a private PipeWire reached through its own ALSA plugin):
//
//   - a volume change, and the new audio written after a reset (a seek), are heard within
//     150 ms of the call, measured on the sink's monitor against the heard clock at the call;
//   - a whole playback, its end included, never keeps the host's thread in one message for
//     20 ms, and DonePlay comes once the last frame has been heard, within one device period;
//   - while the last audio plays out after the close, the control answers as once ended, and
//     a play-out that fails then is reported as a failed close (on the scripted device).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ReliabilitySupport.hpp"
#include "platform/wave/AlsaSink.hpp"
#include "platform/wave/ScriptedWaveBackend.hpp"
#include <quillon/platform/wave/wave.hpp>
#include <quillon/platform/win/win.hpp>
#include <quillon/player/cPlayer.hpp>
#include "tests/platform/wave/MessageLog.hpp"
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
constexpr int64_t kPromptMs = 150;              // a change must be heard within this
constexpr int64_t kLongestDispatchMs = 20;      // the longest a host's message may take

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Report(const std::string& key, double value, const std::string& unit) {
  std::printf("[ measured ] %s: %.1f %s\n", key.c_str(), value, unit.c_str());
  std::fflush(stdout);
  ::testing::Test::RecordProperty(key, std::to_string(value));
}

struct Route {
  const char* name;
  Kind kind;
  const char* pcm;            // ALSA's default PCM: the server's plugin
  SoundServer::Part server;   // the process that serves it
};
const Route kPulseAudio{"PulseAudio", Kind::PulseAudio, "pulse", SoundServer::Part::PulseAudio};
const Route kPipeWire{"PipeWire", Kind::PipeWire, "pipewire", SoundServer::Part::PipeWire};
std::string RouteName(const ::testing::TestParamInfo<Route>& info) { return info.param.name; }
void PrintTo(const Route& route, std::ostream* os) { *os << route.name; }

// Starts the route's server and points this process at it; skips when a component is missing.
class ThroughServer : public ::testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    try {
      server = SoundServer::Start(GetParam().kind);
      env = std::make_unique<ClientEnvironment>(*server, GetParam().pcm);
    } catch (const SoundServer::Unavailable& e) {
      server.reset();
      GTEST_SKIP() << "sound server not available: " << e.what();
    }
  }
  void TearDown() override {
    if (server) server->ContinueAll();
    env.reset();
    server.reset();
  }
  std::unique_ptr<SoundServer> server;
  std::unique_ptr<ClientEnvironment> env;
};

// ---------------------------------------------------------------- prompt changes

// The left sample of a recorded 16-bit stereo frame.
int16_t Left(const std::vector<uint8_t>& pcm, size_t frame) {
  return static_cast<int16_t>(pcm[frame * kFrameBytes] | pcm[frame * kFrameBytes + 1] << 8);
}

// A tone whose every frame has the same magnitude in both channels (+a, -a, +a, ...), so that
// a recorded frame tells its level by itself.
void FillLevel(char* data, size_t frames, int16_t a, uint64_t firstFrame) {
  for (size_t i = 0; i < frames; ++i) {
    const int16_t s = ((firstFrame + i) % 2 == 0) ? a : static_cast<int16_t>(-a);
    for (int c = 0; c < 2; ++c) {
      data[i * kFrameBytes + 2 * c] = static_cast<char>(s & 0xFF);
      data[i * kFrameBytes + 2 * c + 1] = static_cast<char>((s >> 8) & 0xFF);
    }
  }
}

// Keeps a device fed from a ring of short headers on the test's thread, each refilled with the
// level of the moment as it comes back.
class RingFeeder {
 public:
  static constexpr size_t kHeaders = 8;
  static constexpr size_t kFrames = kRate / 50;  // 20 ms a header

  RingFeeder() : window_(platform::CreateWindow(&Proc)) { current_ = this; }
  ~RingFeeder() {
    platform::DestroyWindow(window_);
    current_ = nullptr;
  }

  bool Open() {
    const platform::WAVEFORMATEX f = platform::wavetest::Pcm(kRate, 2, 16);
    if (platform::waveOutOpen(&h, platform::WAVE_MAPPER, &f, window_, 0, platform::CALLBACK_WINDOW) != 0)
      return false;
    for (size_t i = 0; i < kHeaders; ++i) {
      data_[i].resize(kFrames * kFrameBytes);
      hdr_[i] = {};
      hdr_[i].lpData = data_[i].data();
      hdr_[i].dwBufferLength = static_cast<uint32_t>(data_[i].size());
      platform::waveOutPrepareHeader(h, &hdr_[i], sizeof(platform::WAVEHDR));
      Queue(hdr_[i]);
    }
    return true;
  }
  // Frames being heard now.
  uint64_t Heard() const {
    platform::MMTIME t{};
    t.wType = platform::TIME_SAMPLES;
    return platform::waveOutGetPosition(h, &t, sizeof t) == 0 ? t.u.sample : 0;
  }
  // Hands every header back: each has one notice waiting then, which writes it again with the
  // new audio, from its frame 0.
  void Reset() {
    platform::waveOutReset(h);
    written_ = 0;
  }
  void Close() {
    feeding_ = false;
    platform::waveOutReset(h);
    for (auto& hdr : hdr_) platform::waveOutUnprepareHeader(h, &hdr, sizeof(platform::WAVEHDR));
    platform::waveOutClose(h);
  }
  // Dispatches this thread's messages for `d`.
  void PlayFor(milliseconds d) { PumpFor(d); }

  platform::HWAVEOUT h = 0;
  int16_t level = 16000;

 private:
  void Queue(platform::WAVEHDR& hdr) {
    FillLevel(hdr.lpData, kFrames, level, written_);
    written_ += kFrames;
    platform::waveOutWrite(h, &hdr, sizeof(platform::WAVEHDR));
  }
  static platform::LRESULT Proc(platform::HWND, platform::UINT m, platform::WPARAM w, platform::LPARAM l) {
    if (current_ && m == platform::MM_WOM_DONE && current_->feeding_ && w == current_->h)
      current_->Queue(*reinterpret_cast<platform::WAVEHDR*>(l));
    return 0;
  }

  static inline RingFeeder* current_ = nullptr;
  platform::HWND window_;
  std::vector<char> data_[kHeaders];
  platform::WAVEHDR hdr_[kHeaders]{};
  uint64_t written_ = 0;
  bool feeding_ = true;
};

struct Change {
  const char* name;
  // What the call does to the feeder, and the magnitude every frame has once it is heard.
  void (*apply)(RingFeeder&);
  int16_t newLevel;
};

const Change kChanges[] = {
    {"volume 0x2000", [](RingFeeder& f) { platform::waveOutSetVolume(f.h, 0x20002000u); }, 2000},
    {"mute", [](RingFeeder& f) { platform::waveOutSetVolume(f.h, 0); }, 0},
    {"seek: reset, then new audio",
     [](RingFeeder& f) {
       f.level = 5000;
       f.Reset();
     },
     5000},
};

TEST_P(ThroughServer, AVolumeChangeAndTheAudioAfterAResetAreHeardWithin150Ms) {
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.name);
    SoundServer::Recording recording(*server);
    RingFeeder feeder;
    ASSERT_TRUE(feeder.Open()) << "the server's PCM does not open";
    feeder.PlayFor(800ms);
    const uint64_t heardAtCall = feeder.Heard();
    ASSERT_GT(heardAtCall, 0u) << "nothing heard after 800 ms";
    change.apply(feeder);
    feeder.PlayFor(500ms);
    feeder.Close();
    feeder.PlayFor(300ms);
    const std::vector<uint8_t> pcm = recording.Stop();
    const size_t frames = pcm.size() / kFrameBytes;

    // The first frame of the playback is the first one that is not silent: from there on the
    // recording runs at the sink's rate, as the heard clock does.
    size_t start = 0;
    while (start < frames && Left(pcm, start) == 0) ++start;
    ASSERT_LT(start, frames) << "nothing was recorded";
    const auto atNewLevel = [&](size_t i) { return std::abs(Left(pcm, i)) == change.newLevel; };
    // The first frame from which 10 ms in a row are at the new level.
    size_t heard = start + heardAtCall;
    size_t run = 0;
    for (; heard < frames && run < kRate / 100; ++heard) run = atNewLevel(heard) ? run + 1 : 0;
    ASSERT_EQ(run, kRate / 100) << "the new level was never recorded";
    heard -= run;
    const double latencyMs = 1000.0 * static_cast<double>(heard - start - heardAtCall) / kRate;
    Report(std::string(GetParam().name) + " " + change.name + " heard after", latencyMs, "ms");
    EXPECT_LE(latencyMs, kPromptMs) << "the old audio played on for " << latencyMs << " ms";
  }
}

// ---------------------------------------------------------------- the end of a playback

// Times every message the player's window gets, and follows the heard clock of its device up
// to the moment the device is closed: the device's handle comes with each completion notice.
struct DispatchTimer {
  static inline DispatchTimer* current = nullptr;
  platform::WNDPROC previous = nullptr;
  double longestMs = 0;
  platform::UINT longestMessage = 0;
  platform::HWAVEOUT device = 0;
  uint64_t doneHeaders = 0;  // completion notices of the device
  Clock::time_point heardAt;
  uint64_t heardFrames = 0;

  static platform::LRESULT Proc(platform::HWND h, platform::UINT m, platform::WPARAM w, platform::LPARAM l) {
    DispatchTimer& t = *current;
    if (m == platform::MM_WOM_DONE && w != 0) {
      t.device = static_cast<platform::HWAVEOUT>(w);
      ++t.doneHeaders;
      platform::MMTIME time{};
      time.wType = platform::TIME_SAMPLES;
      if (platform::waveOutGetPosition(t.device, &time, sizeof time) == 0) {
        t.heardAt = Clock::now();
        t.heardFrames = time.u.sample;
      }
    }
    const Clock::time_point t0 = Clock::now();
    const platform::LRESULT r = platform::CallWindowProc(t.previous, h, m, w, l);
    const double took = Ms(Clock::now() - t0);
    if (took > t.longestMs) {
      t.longestMs = took;
      t.longestMessage = m;
    }
    return r;
  }
};

TEST_P(ThroughServer, NoMessageOfAWholePlaybackTakes20MsAndDonePlayFollowsTheLastFrameHeard) {
  ScratchDir dir;
  const std::string file = dir.File("clip.wav");
  WriteWav(file, kRate * 3 / 2 * kFrameBytes, 2, kRate, 16);  // 1.5 s

  cPlayer player;
  Events events;
  events.Attach(player);
  Clock::time_point donePlayAt;
  events.onDonePlay = [&] { donePlayAt = Clock::now(); };
  ASSERT_EQ(player.Init(), 0);
  DispatchTimer timer;
  DispatchTimer::current = &timer;
  timer.previous = reinterpret_cast<platform::WNDPROC>(platform::SetWindowLongPtr(
      player.hWnd(), platform::GWLP_WNDPROC, reinterpret_cast<platform::LONG_PTR>(&DispatchTimer::Proc)));
  ASSERT_NE(timer.previous, nullptr);

  ASSERT_EQ(player.PlayStart(file, -1), 0) << events.ErrList();
  const bool ended = RunUntil([&] { return events.donePlay > 0; }, 20s);
  platform::SetWindowLongPtr(player.hWnd(), platform::GWLP_WNDPROC, reinterpret_cast<platform::LONG_PTR>(timer.previous));
  DispatchTimer::current = nullptr;
  ASSERT_TRUE(ended) << "no DonePlay " << events.ErrList();
  EXPECT_EQ(events.order, "D") << events.ErrList();

  Report(std::string(GetParam().name) + " longest message dispatch", timer.longestMs, "ms");
  EXPECT_LT(timer.longestMs, kLongestDispatchMs) << "message " << timer.longestMessage;

  // Every header the device handed back was a full buffer of the ring: the last frame is heard
  // when the heard clock, as last read before the close, reaches their end.
  const uint64_t totalFrames = timer.doneHeaders * (cPlayer::kBufferBytes / kFrameBytes);
  ASSERT_GE(totalFrames, timer.heardFrames);
  const Clock::time_point lastHeard =
      timer.heardAt + std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<double>(static_cast<double>(totalFrames - timer.heardFrames) / kRate));
  const double afterMs = Ms(donePlayAt - lastHeard);
  Report(std::string(GetParam().name) + " DonePlay after the last frame heard", afterMs, "ms");
  // One device period, and 30 ms for the heard clock's own error (a server reports its latency
  // in steps of about 10 ms) and for the notice's way to the host's thread.
  const double periodMs = platform::wave::AlsaSink::kPeriodMs;
  EXPECT_LE(afterMs, periodMs + 30) << "DonePlay came late";
  EXPECT_GE(afterMs, -30) << "DonePlay came before the last frame was heard";
}

// After the player has closed its device, while the last audio still plays out and the close
// notice is awaited: pause, resume and stop answer as once the playback has ended (0, no
// device call, no event), a start is refused, and the playback ends in one DonePlay.
TEST_P(ThroughServer, WhileTheLastAudioPlaysOutAfterTheCloseTheControlAnswersAsEndedAndEndsOnce) {
  ScratchDir dir;
  const std::string file = dir.File("short.wav");
  WriteWav(file, kRate / 2 * kFrameBytes, 2, kRate, 16);  // 0.5 s
  cPlayer player;
  Events events;
  events.Attach(player);
  ASSERT_EQ(player.Init(), 0);
  DispatchTimer timer;
  DispatchTimer::current = &timer;
  timer.previous = reinterpret_cast<platform::WNDPROC>(platform::SetWindowLongPtr(
      player.hWnd(), platform::GWLP_WNDPROC, reinterpret_cast<platform::LONG_PTR>(&DispatchTimer::Proc)));
  ASSERT_EQ(player.PlayStart(file, -1), 0) << events.ErrList();
  // Closed: the device's handle is gone while the control still plays.
  const auto closePending = [&] {
    platform::MMTIME t{};
    t.wType = platform::TIME_SAMPLES;
    return timer.device != 0 && player.IsPlaying() && events.donePlay == 0 &&
           platform::waveOutGetPosition(timer.device, &t, sizeof t) == platform::MMSYSERR_INVALHANDLE;
  };
  const bool pending = RunUntil([&] { return closePending() || events.donePlay > 0; }, 10s) && closePending();
  if (pending) {
    EXPECT_EQ(player.PlayPause(), 0);
    EXPECT_TRUE(player.IsPausedOut());
    EXPECT_EQ(player.PlayUnPause(), 0);
    EXPECT_FALSE(player.IsPausedOut());
    EXPECT_EQ(player.PlayStart(file, -1), -201);
    EXPECT_EQ(player.PlayStop(), 0);
    EXPECT_TRUE(player.IsPlaying());
    EXPECT_TRUE(events.order.empty()) << events.order << " " << events.ErrList();
  }
  const bool ended = RunUntil([&] { return events.donePlay > 0; }, 20s);
  platform::SetWindowLongPtr(player.hWnd(), platform::GWLP_WNDPROC, reinterpret_cast<platform::LONG_PTR>(timer.previous));
  DispatchTimer::current = nullptr;
  ASSERT_TRUE(pending) << "the close notice was never awaited: " << events.order;
  ASSERT_TRUE(ended) << "no DonePlay " << events.ErrList();
  PumpFor(100ms);
  EXPECT_EQ(events.order, "D") << events.ErrList();
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_EQ(player.PlayStart(file, -1), 0) << "the next start is refused";
  player.DeInit();
}

INSTANTIATE_TEST_SUITE_P(Routes, ThroughServer, ::testing::Values(kPulseAudio, kPipeWire), RouteName);

// A play-out that fails after the close has answered (its notice carries the failure) is a
// failed close: Err, then one DonePlay; whatever the Err handler calls, the control is still
// busy then, and the next start plays.
TEST(FailedPlayOut, IsErrThenOneDonePlayWhateverTheErrHandlerCalls) {
  const auto device = platform::ScriptedWaveBackend::Install();
  ScratchDir dir;
  const std::string file = dir.File("a.wav");
  WriteWav(file, 3 * cPlayer::kBufferBytes);
  struct Case {
    const char* name;
    std::function<void(cPlayer&, std::vector<int32_t>&)> handler;
    std::vector<int32_t> answers;  // what the handler's calls answered
  };
  const Case cases[] = {
      {"nothing", [](cPlayer&, std::vector<int32_t>&) {}, {}},
      {"PlayStart", [&](cPlayer& p, std::vector<int32_t>& a) { a.push_back(p.PlayStart(file)); }, {-201}},
      {"PlayStop and PlayPause",
       [](cPlayer& p, std::vector<int32_t>& a) {
         a.push_back(p.PlayStop());
         a.push_back(p.PlayPause());
       },
       {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cPlayer player;
    Events events;
    std::vector<int32_t> answers;
    events.Attach(player);
    player.SetErrHandler([&](std::string& f, int32_t& n, std::string& d) {
      events.errs.push_back({f, n, d});
      events.order += 'E';
      c.handler(player, answers);
    });
    ASSERT_EQ(player.Init(), 0);
    device->FailPlayOutNext(platform::MMSYSERR_NODRIVER);
    ASSERT_EQ(player.PlayStart(file), 0);
    ASSERT_TRUE(PlayOutScripted(*device, [&] { return events.donePlay > 0; })) << events.order;
    platform::PumpMessages();
    EXPECT_EQ(events.order, "ED") << events.ErrList();
    ASSERT_FALSE(events.errs.empty());
    EXPECT_EQ(events.errs[0].function, "StopPlayProc:waveOutClose");
    EXPECT_EQ(events.errs[0].number, static_cast<int32_t>(platform::MMSYSERR_NODRIVER));
    EXPECT_EQ(answers, c.answers);
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_FALSE(device->IsOpen());
    events.Clear();
    ASSERT_EQ(player.PlayStart(file), 0) << "the next start is refused";
    ASSERT_TRUE(PlayOutScripted(*device, [&] { return events.donePlay > 0; }));
    platform::PumpMessages();
    EXPECT_EQ(events.order, "D") << events.ErrList();
  }
}

}  // namespace
}  // namespace quillon::reliability
