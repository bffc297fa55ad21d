// SPDX-License-Identifier: MIT
// Playback through real sound servers, well and misbehaving: a private PulseAudio server, and a
// private PipeWire session reached through PipeWire's own ALSA plugin and through its
// PulseAudio server (ALSA's pulse plugin). The servers are stopped (SIGSTOP: a server that no
// longer answers) and killed in the middle of a playback, and playbacks start while a server is
// stopped or after its sink has been idle long enough to be suspended.
//
// cPlayer lives on a host thread of its own that dispatches its messages, as a GUI host's UI
// thread does. The test's thread hands it the calls and watches it: every wait has a deadline,
// so a hang fails the test instead of stalling it, and the longest time the host thread was kept
// in one dispatch (a member call or a message) is measured and held to the wave layer's stall
// time plus half a second. QuillonPlay runs as a process and must exit 1 within 10 s of a
// server's stop or death.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ReliabilitySupport.hpp"
#include "platform/wave/AlsaSink.hpp"
#include <quillon/platform/win/win.hpp>
#include <quillon/player/cPlayer.hpp>
#include "tests/platform/wave/MessageLog.hpp"
#include "tests/support/SoundServer.hpp"
#include "tests/support/TestPaths.hpp"

namespace quillon::reliability {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testsupport::ChildProcess;
using testsupport::ClientEnvironment;
using testsupport::SoundServer;
using Part = SoundServer::Part;
using Kind = SoundServer::Kind;

// The time within which a playback whose server stopped or died must have ended, and within
// which QuillonPlay must have exited.
constexpr milliseconds kEndLimit = 10s;

// The most a player's resident memory may grow while its server stops or dies.
constexpr int64_t kGrowthLimit = 32 << 20;

constexpr uint32_t kRate = SoundServer::kRate;
constexpr size_t kFrameBytes = 4;  // 16-bit stereo

int64_t Ms(Clock::duration d) { return std::chrono::duration_cast<milliseconds>(d).count(); }

// Figures a test measured, on the test's output (and in its XML record).
void Report(const std::string& key, int64_t value, const std::string& unit) {
  std::printf("[ measured ] %s: %lld %s\n", key.c_str(), static_cast<long long>(value), unit.c_str());
  std::fflush(stdout);
  ::testing::Test::RecordProperty(key, std::to_string(value));
}

// Resident memory (VmRSS) of a process, this one by default, in bytes; 0 when it is gone.
int64_t VmRss(pid_t pid = 0) {
  std::ifstream status(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  }
  return 0;
}

// How a player reaches a server.
struct Route {
  const char* name;        // test name
  Kind kind;               // the server
  const char* pcm;         // the ALSA PCM, made the default one
  Part server;             // the process that serves it: the one stopped or killed
  const char* deviceName;  // its name in the device list
};

const Route kPulseAudio{"PulseAudio", Kind::PulseAudio, "pulse", Part::PulseAudio, "PulseAudio"};
const Route kPipeWire{"PipeWire", Kind::PipeWire, "pipewire", Part::PipeWire, "PipeWire"};
const Route kPipeWirePulse{"PipeWirePulse", Kind::PipeWire, "pulse", Part::PipeWirePulse,
                           "PulseAudio"};

std::string RouteName(const ::testing::TestParamInfo<Route>& info) { return info.param.name; }
void PrintTo(const Route& route, std::ostream* os) { *os << route.name; }

// Exactly one DonePlay, last, after at least one Err.
::testing::AssertionResult ErrThenOneDonePlay(const Events& e) {
  if (e.errs.empty() || e.donePlay != 1 || e.order.front() != 'E' || e.order.back() != 'D')
    return ::testing::AssertionFailure() << "events " << e.order << " " << e.ErrList();
  return ::testing::AssertionSuccess();
}

// A host's UI thread, owning a cPlayer: it waits for and dispatches the thread's messages, runs
// the calls the test hands it, and records the longest time one dispatch kept it busy. Events
// are recorded under a lock for the test's thread to wait on.
class Host {
 public:
  Host() : s_(std::make_shared<Shared>()) {
    thread_ = std::thread(Run, s_);
    std::unique_lock lock(s_->mutex);
    s_->changed.wait(lock, [&] { return s_->window != 0; });
    initResult_ = s_->initResult;
  }

  // Ends the thread: DeInit (which finishes a playback), then the player's destruction. A thread
  // still blocked after the deadline is reported and left to end on its own.
  ~Host() {
    Call([](cPlayer& p) { return static_cast<int64_t>(p.DeInit()); }, kEndLimit);
    s_->quit = true;
    platform::PostMessage(s_->window, kWake, 0, 0);
    std::unique_lock lock(s_->mutex);
    if (s_->changed.wait_for(lock, kEndLimit, [&] { return s_->ended; })) {
      lock.unlock();
      thread_.join();
    } else {
      ADD_FAILURE() << "the host thread is still blocked " << Ms(kEndLimit) << " ms after it was asked to end";
      thread_.detach();
    }
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  int32_t InitResult() const { return initResult_; }

  // Runs fn(player) on the host thread: its result, or nullopt when it has not returned within
  // `limit` (it still runs to its end then; fn must own what it uses).
  std::optional<int64_t> Call(std::function<int64_t(cPlayer&)> fn, milliseconds limit) {
    auto task = std::make_shared<Task>();
    task->fn = std::move(fn);
    if (!platform::PostMessage(s_->window, kRun, 0, reinterpret_cast<platform::LPARAM>(new std::shared_ptr<Task>(task))))
      return std::nullopt;
    std::unique_lock lock(task->mutex);
    task->done.wait_for(lock, limit, [&] { return task->result.has_value(); });
    return task->result;
  }
  // The same, waiting for as long as a stuck call may take to come back once its cause is
  // gone (a server continued or killed).
  std::optional<int64_t> CallAfterward(std::function<int64_t(cPlayer&)> fn) {
    return Call(std::move(fn), 70s);
  }

  // Waits until pred(events) holds, within `limit`. `keepWaiting`, when given, is asked every
  // 50 ms and ends the wait early by answering false. Answers whether pred held.
  bool WaitFor(const std::function<bool(const Events&)>& pred, milliseconds limit,
               const std::function<bool()>& keepWaiting = {}) {
    const Clock::time_point deadline = Clock::now() + limit;
    std::unique_lock lock(s_->mutex);
    while (!pred(s_->events)) {
      if (Clock::now() >= deadline) return false;
      if (keepWaiting) {
        lock.unlock();
        const bool go = keepWaiting();
        lock.lock();
        if (!go) return pred(s_->events);
      }
      s_->changed.wait_until(lock, std::min(deadline, Clock::now() + 50ms));
    }
    return true;
  }
  bool WaitDonePlay(milliseconds limit, int count = 1,
                    const std::function<bool()>& keepWaiting = {}) {
    return WaitFor([count](const Events& e) { return e.donePlay >= count; }, limit, keepWaiting);
  }
  // Lets the host thread play on for `d`.
  void PlayFor(milliseconds d) { std::this_thread::sleep_for(d); }

  Events Snapshot() const {
    std::lock_guard lock(s_->mutex);
    return s_->events;
  }
  void ClearEvents() {
    std::lock_guard lock(s_->mutex);
    s_->events.Clear();
  }

  // The longest dispatch since ResetLongest, one still under way included.
  milliseconds Longest() const {
    const int64_t since = s_->busySince.load();
    int64_t longest = s_->longest.load();
    if (since != 0) longest = std::max(longest, Now() - std::max(since, s_->resetAt.load()));
    return milliseconds(longest / 1000000);
  }
  void ResetLongest() {
    s_->resetAt = Now();
    s_->longest = 0;
  }

 private:
  static constexpr platform::UINT kRun = platform::WM_USER + 1;
  static constexpr platform::UINT kWake = platform::WM_USER + 2;

  struct Task {
    std::function<int64_t(cPlayer&)> fn;
    std::mutex mutex;
    std::condition_variable done;
    std::optional<int64_t> result;
  };
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable changed;
    Events events;
    platform::HWND window = 0;
    int32_t initResult = 0;
    bool ended = false;
    std::atomic<bool> quit{false};
    std::atomic<int64_t> busySince{0};  // ns on the steady clock; 0 while waiting for messages
    std::atomic<int64_t> resetAt{0};
    std::atomic<int64_t> longest{0};
  };

  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  }

  static thread_local cPlayer* t_player;

  static platform::LRESULT Proc(platform::HWND, platform::UINT m, platform::WPARAM, platform::LPARAM l) {
    if (m != kRun) return 0;
    std::unique_ptr<std::shared_ptr<Task>> holder(reinterpret_cast<std::shared_ptr<Task>*>(l));
    Task& task = **holder;
    int64_t r = -1;
    try {
      r = task.fn(*t_player);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "a call on the host thread threw: " << e.what();
    }
    std::lock_guard lock(task.mutex);
    task.result = r;
    task.done.notify_all();
    return 0;
  }

  // A stretch of work on the host thread, timed.
  struct Busy {
    explicit Busy(Shared& s) : s(s) { s.busySince = Now(); }
    ~Busy() {
      const int64_t since = std::max(s.busySince.load(), s.resetAt.load());
      const int64_t took = Now() - since;
      if (took > s.longest) s.longest = took;
      s.busySince = 0;
    }
    Shared& s;
  };

  static void Run(std::shared_ptr<Shared> s) {
    const platform::HWND window = platform::CreateWindow(Proc);
    auto player = std::make_unique<cPlayer>();
    t_player = player.get();
    player->SetDonePlayHandler([&s] {
      std::lock_guard lock(s->mutex);
      ++s->events.donePlay;
      s->events.order += 'D';
      s->changed.notify_all();
    });
    player->SetErrHandler([&s](std::string& f, int32_t& n, std::string& d) {
      std::lock_guard lock(s->mutex);
      s->events.errs.push_back({f, n, d});
      s->events.order += 'E';
      s->changed.notify_all();
    });
    int32_t init = 0;
    {
      Busy busy(*s);
      init = player->Init();
    }
    {
      std::lock_guard lock(s->mutex);
      s->initResult = init;
      s->window = window;
      s->changed.notify_all();
    }
    while (!s->quit) {
      platform::WaitMessage(100ms);
      Busy busy(*s);
      platform::PumpMessages();
    }
    {
      Busy busy(*s);
      player.reset();
    }
    t_player = nullptr;
    platform::DestroyWindow(window);
    std::lock_guard lock(s->mutex);
    s->ended = true;
    s->changed.notify_all();
  }

  std::shared_ptr<Shared> s_;
  std::thread thread_;
  int32_t initResult_ = 0;
};

thread_local cPlayer* Host::t_player = nullptr;

// The index of the output device named `name`, or -1.
int32_t DeviceNamed(Host& host, const std::string& name) {
  const std::optional<int64_t> r = host.Call(
      [name](cPlayer& p) -> int64_t {
        for (int32_t i = 0; i < p.NumOfAudioDevices(AUDIOOUT); ++i) {
          AudioDeviceDetails d;
          if (p.GetDetailsDevice(i, AUDIOOUT, d) == 0 && d.DeviceName == name) return i;
        }
        return -1;
      },
      kEndLimit);
  return r ? static_cast<int32_t>(*r) : -1;
}

// How long the wave layer lets a device take nothing, or one call on it last, before the device
// counts as gone: what the layer answers for ALSA's default PCM, opened while its server runs.
// 0 when it does not open.
milliseconds WaveStallTime() {
  const platform::WAVEFORMATEX f = platform::wavetest::Pcm(kRate, 2, 16);
  std::unique_ptr<platform::wave::AlsaSink> sink;
  if (platform::wave::AlsaSink::Open("default", f, false, sink) != 0 || !sink) return 0ms;
  return milliseconds(sink->StallMs());
}

std::optional<int64_t> PlayStart(Host& host, const std::string& file, int32_t device,
                                 milliseconds limit) {
  return host.Call([file, device](cPlayer& p) { return static_cast<int64_t>(p.PlayStart(file, device)); },
                   limit);
}

// The audio of a 48 kHz 16-bit stereo WAV file written by WriteWav: the bytes after its header.
std::vector<uint8_t> WavData(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return {bytes.begin() + std::min<size_t>(44, bytes.size()), bytes.end()};
}

// Whether frame `f` of 16-bit stereo audio is silent.
bool SilentFrame(const std::vector<uint8_t>& pcm, size_t f) {
  return std::all_of(pcm.begin() + f * kFrameBytes, pcm.begin() + (f + 1) * kFrameBytes,
                     [](uint8_t b) { return b == 0; });
}

// From the first to the last frame that is not silent.
std::vector<uint8_t> Sounding(const std::vector<uint8_t>& pcm) {
  const size_t frames = pcm.size() / kFrameBytes;
  size_t first = 0, last = frames;
  while (first < frames && SilentFrame(pcm, first)) ++first;
  while (last > first && SilentFrame(pcm, last - 1)) --last;
  return {pcm.begin() + first * kFrameBytes, pcm.begin() + last * kFrameBytes};
}

// Starts the route's server and points this process at it; the test skips when a component is
// missing.
class ServerTest : public ::testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    WriteWav(longFile, 20 * kRate * kFrameBytes, 2, kRate, 16);
    WriteWav(shortFile, kRate / 2 * kFrameBytes, 2, kRate, 16);  // half a second
    // 1.5 s, longer than the first fill of the device (the ring and the converter's first
    // half-second): playbacks this long failed at their start where shorter ones did not.
    WriteWav(clipFile, kRate * 3 / 2 * kFrameBytes, 2, kRate, 16);
    StartServer();
  }

  void TearDown() override {
    // Stopped servers go on, so that the player can let go of them.
    if (server) server->ContinueAll();
    host.reset();
    env.reset();
    server.reset();
  }

  void StartServer() {
    std::string why;
    if (!TryStartServer(why)) GTEST_SKIP() << "sound server not available: " << why;
  }

  // Starts the route's server; false, and why, when it does not start.
  bool TryStartServer(std::string& why) {
    const Route& route = GetParam();
    try {
      const Clock::time_point t0 = Clock::now();
      server = SoundServer::Start(route.kind);
      startMs = Ms(Clock::now() - t0);
      env = std::make_unique<ClientEnvironment>(*server, route.pcm);
      return true;
    } catch (const SoundServer::Unavailable& e) {
      env.reset();
      server.reset();
      why = e.what();
      return false;
    }
  }

  // A new server in place of one that was killed. The first start showed that every part is
  // there: a part of the new session that ends at its start (seen once on a loaded machine)
  // gets one more try, and a second failure is reported with the server's logs.
  void RestartServer() {
    host.reset();
    env.reset();
    server.reset();
    std::string why;
    if (TryStartServer(why) || TryStartServer(why)) return;
    ADD_FAILURE() << "the server did not start again: " << why;
  }

  void StartHost() {
    stall = WaveStallTime();
    ASSERT_GT(stall, 0ms) << "the server's PCM does not open";
    // The longest a host's thread may be kept in one member call or message.
    blockLimit = stall + 500ms;
    host = std::make_unique<Host>();
    ASSERT_EQ(host->InitResult(), 0);
    nullOutput = DeviceNamed(*host, "Null output");
    ASSERT_GE(nullOutput, 0) << "no Null output among the devices";
  }

  // `file` plays to its end, with no Err, on `device`.
  void FilePlays(int32_t device, const std::string& where, const std::string& file) {
    SCOPED_TRACE("a file on " + where);
    host->ClearEvents();
    const std::optional<int64_t> r = PlayStart(*host, file, device, kEndLimit);
    ASSERT_TRUE(r.has_value()) << "PlayStart did not return";
    ASSERT_EQ(*r, 0) << host->Snapshot().ErrList();
    EXPECT_TRUE(host->WaitDonePlay(kEndLimit)) << "no DonePlay: " << host->Snapshot().order;
    EXPECT_EQ(host->Snapshot().order, "D") << host->Snapshot().ErrList();
  }
  void ShortFilePlays(int32_t device, const std::string& where) { FilePlays(device, where, shortFile); }

  ScratchDir dir;
  const std::string longFile = dir.File("long.wav");
  const std::string shortFile = dir.File("short.wav");
  const std::string clipFile = dir.File("clip.wav");
  std::unique_ptr<SoundServer> server;
  std::unique_ptr<ClientEnvironment> env;
  std::unique_ptr<Host> host;
  int64_t startMs = 0;
  int32_t nullOutput = -1;
  milliseconds stall{0};
  milliseconds blockLimit{0};
};

using ThroughServer = ServerTest;

TEST_P(ThroughServer, PlaysEverySampleExactlyAt48kHz) {
  const Route& route = GetParam();
  Report(std::string(route.name) + " server start", startMs, "ms");
  ASSERT_NO_FATAL_FAILURE(StartHost());
  // The clip has no silent frame, so that the recording shows where the audio begins and ends;
  // a sample lost, added, repeated or changed in level shows as a difference.
  const std::string& file = clipFile;
  const std::vector<uint8_t> expected = Sounding(WavData(file));
  ASSERT_EQ(expected.size(), kRate * 3 / 2 * kFrameBytes);

  SoundServer::Recording recording(*server);
  const Clock::time_point t0 = Clock::now();
  ASSERT_EQ(PlayStart(*host, file, -1, kEndLimit), std::optional<int64_t>(0));
  ASSERT_TRUE(host->WaitDonePlay(kEndLimit)) << host->Snapshot().order;
  Report(std::string(route.name) + " PlayStart to DonePlay for 1.5 s", Ms(Clock::now() - t0), "ms");
  Report(std::string(route.name) + " longest host-thread block while playing", host->Longest().count(), "ms");
  // What the sink played last reaches the recorder a little later.
  std::this_thread::sleep_for(300ms);
  const std::vector<uint8_t> played = Sounding(recording.Stop());
  EXPECT_EQ(host->Snapshot().order, "D") << host->Snapshot().ErrList();
  EXPECT_EQ(played.size() / kFrameBytes, expected.size() / kFrameBytes) << "frames played";
  const auto diff = std::mismatch(played.begin(), played.end(), expected.begin(), expected.end());
  EXPECT_TRUE(diff.first == played.end() && diff.second == expected.end())
      << "the audio differs from frame " << (diff.first - played.begin()) / kFrameBytes;
}

// A queued file in another format opens the device again: its first frame must follow the
// last one of the file before within a few tens of milliseconds, as the sink plays them, and
// neither may lose its end or its start.
TEST_P(ThroughServer, AQueuedFileOfAnotherRateFollowsAfterAShortGap) {
  const Route& route = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartHost());
  struct Case {
    uint32_t firstRate, nextRate;
  };
  const Case cases[] = {{kRate, 44100}, {22050, kRate}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.firstRate) + " Hz then " + std::to_string(c.nextRate) + " Hz");
    const std::string first = dir.File("first.wav"), next = dir.File("next.wav");
    WriteWav(first, c.firstRate * kFrameBytes, 2, c.firstRate, 16);  // 1 s each
    WriteWav(next, c.nextRate * kFrameBytes, 2, c.nextRate, 16);
    host->ClearEvents();
    SoundServer::Recording recording(*server);
    ASSERT_EQ(PlayStart(*host, first, -1, kEndLimit), std::optional<int64_t>(0));
    ASSERT_EQ(host->Call([next](cPlayer& p) { return static_cast<int64_t>(p.QueueNext(next)); }, kEndLimit),
              std::optional<int64_t>(0));
    ASSERT_TRUE(host->WaitDonePlay(kEndLimit)) << host->Snapshot().order;
    std::this_thread::sleep_for(300ms);  // the sink's last frames reach the recorder
    const std::vector<uint8_t> played = Sounding(recording.Stop());
    EXPECT_EQ(host->Snapshot().order, "D") << host->Snapshot().ErrList();
    // The longest run of silent frames between the two: random audio has none of its own.
    const size_t frames = played.size() / kFrameBytes;
    size_t gap = 0, run = 0;
    for (size_t f = 0; f < frames; ++f) {
      run = SilentFrame(played, f) ? run + 1 : 0;
      gap = std::max(gap, run);
    }
    const int64_t gapMs = static_cast<int64_t>(gap * 1000 / kRate);
    const int64_t soundMs = static_cast<int64_t>((frames - gap) * 1000 / kRate);
    Report(std::string(route.name) + " reopen from " + std::to_string(c.firstRate) + " Hz: silence between the files",
           gapMs, "ms");
    // Under 50 ms as a rule (the queue benchmark measures it); the limit leaves room for a loaded
    // machine and still fails a reopen that waits for a server's answer or a device period.
    EXPECT_LT(gapMs, 100) << "silent frames between the two files: " << gap;
    EXPECT_NEAR(soundMs, 2000, 20) << "both files were not heard whole";
  }
}

TEST_P(ThroughServer, AServerThatStopsAnsweringEndsThePlaybackWithErrThenOneDonePlay) {
  const Route& route = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartHost());
  ASSERT_EQ(PlayStart(*host, longFile, -1, kEndLimit), std::optional<int64_t>(0));
  host->PlayFor(1s);
  ASSERT_EQ(host->Snapshot().order, "") << "before the stop: " << host->Snapshot().ErrList();

  host->ResetLongest();
  const Clock::time_point stop = Clock::now();
  server->Stop(route.server);
  const bool ended = host->WaitDonePlay(kEndLimit);
  const int64_t endMs = Ms(Clock::now() - stop);
  const milliseconds longest = host->Longest();
  // A second DonePlay would follow the first at once.
  host->WaitDonePlay(500ms, 2);
  Report(std::string(route.name) + " wave layer's stall time", stall.count(), "ms");
  Report(std::string(route.name) + " stopped: longest host-thread block", longest.count(), "ms");
  Report(std::string(route.name) + " stopped: stop to DonePlay", ended ? endMs : -1, "ms");
  EXPECT_TRUE(ended) << "no DonePlay within " << Ms(kEndLimit) << " ms of the stop: "
                     << host->Snapshot().order << " " << host->Snapshot().ErrList();
  EXPECT_LT(longest, blockLimit) << "the host thread was blocked for " << longest.count() << " ms";
  if (!ended) return;  // the tear-down continues the server, so the host can end
  EXPECT_TRUE(ErrThenOneDonePlay(host->Snapshot()));

  // The next playback opens a device: another one while the server is still stopped, then the
  // server's own once it goes on.
  ShortFilePlays(nullOutput, "the Null output while the server is stopped");
  server->Continue(route.server);
  ShortFilePlays(-1, "the server once it goes on");
}

TEST_P(ThroughServer, AServerKilledMidPlaybackEndsItWithErrThenOneDonePlayAndNoMemoryGrowth) {
  const Route& route = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartHost());
  ASSERT_EQ(PlayStart(*host, longFile, -1, kEndLimit), std::optional<int64_t>(0));
  host->PlayFor(1s);
  ASSERT_EQ(host->Snapshot().order, "") << "before the kill: " << host->Snapshot().ErrList();

  const int64_t before = VmRss();
  host->ResetLongest();
  const Clock::time_point kill = Clock::now();
  server->Kill(route.server);
  // A player that keeps retrying a dead connection may eat memory fast: the wait ends as soon
  // as that shows.
  const bool ended = host->WaitDonePlay(kEndLimit, 1, [&] { return VmRss() - before < 8 * kGrowthLimit; });
  const int64_t endMs = Ms(Clock::now() - kill);
  const milliseconds longest = host->Longest();
  host->WaitDonePlay(500ms, 2);
  const int64_t growth = VmRss() - before;
  Report(std::string(route.name) + " killed: longest host-thread block", longest.count(), "ms");
  Report(std::string(route.name) + " killed: kill to DonePlay", ended ? endMs : -1, "ms");
  Report(std::string(route.name) + " killed: resident memory growth", growth >> 10, "KiB");
  EXPECT_TRUE(ended) << "no DonePlay within " << Ms(kEndLimit) << " ms of the kill: "
                     << host->Snapshot().order << " " << host->Snapshot().ErrList().substr(0, 500);
  EXPECT_LT(longest, blockLimit) << "the host thread was blocked for " << longest.count() << " ms";
  EXPECT_LT(growth, kGrowthLimit) << "resident memory grew by " << (growth >> 20) << " MiB";
  if (!ended) {
    host->Call([](cPlayer& p) { return static_cast<int64_t>(p.PlayStop()); }, kEndLimit);
    return;
  }
  EXPECT_TRUE(ErrThenOneDonePlay(host->Snapshot()));
  ShortFilePlays(nullOutput, "the Null output after the kill");
}

TEST_P(ThroughServer, WhileTheServerIsStoppedTheDeviceListAndPlayStartAnswerInTime) {
  const Route& route = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartHost());
  const int32_t serverDevice = DeviceNamed(*host, route.deviceName);
  ASSERT_GE(serverDevice, 0) << "no " << route.deviceName << " among the devices";
  const std::string file = shortFile;

  struct Case {
    std::string name;
    std::function<int64_t(cPlayer&)> call;
    bool starts;  // a PlayStart: it must fail
  };
  const Case cases[] = {
      {"listing the output devices",
       [](cPlayer& p) -> int64_t {
         const int32_t n = p.NumOfAudioDevices(AUDIOOUT);
         for (int32_t i = 0; i < n; ++i) {
           AudioDeviceDetails d;
           p.GetDetailsDevice(i, AUDIOOUT, d);
         }
         return n;
       },
       false},
      {"PlayStart on the default device",
       [file](cPlayer& p) { return static_cast<int64_t>(p.PlayStart(file, -1)); }, true},
      {std::string("PlayStart on ") + route.deviceName,
       [file, serverDevice](cPlayer& p) { return static_cast<int64_t>(p.PlayStart(file, serverDevice)); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host->ClearEvents();
    server->Stop(route.server);
    host->ResetLongest();
    const Clock::time_point t0 = Clock::now();
    const std::optional<int64_t> r = host->Call(c.call, blockLimit);
    const int64_t answerMs = Ms(Clock::now() - t0);
    // A start that is accepted must report its failure as soon: Err within the same time, and
    // its one DonePlay after it.
    const bool accepted = r == std::optional<int64_t>(0) && c.starts;
    int64_t errMs = -1, doneMs = -1;
    if (accepted) {
      if (host->WaitFor([](const Events& e) { return !e.errs.empty(); },
                        std::max(0ms, blockLimit - std::chrono::duration_cast<milliseconds>(Clock::now() - t0))))
        errMs = Ms(Clock::now() - t0);
      if (host->WaitDonePlay(kEndLimit)) doneMs = Ms(Clock::now() - t0);
    }
    const milliseconds longest = host->Longest();
    const std::string key = std::string(route.name) + " stopped: " + c.name;
    Report(key + ": answered after", r ? answerMs : -1, "ms");
    if (accepted) {
      Report(key + ": accepted, Err after", errMs, "ms");
      Report(key + ": accepted, DonePlay after", doneMs, "ms");
    }
    Report(key + ": longest host-thread block", longest.count(), "ms");
    EXPECT_TRUE(r.has_value()) << "no answer within " << blockLimit.count() << " ms";
    EXPECT_LT(longest, blockLimit);
    if (accepted) {
      EXPECT_GE(errMs, 0) << "PlayStart answered 0 on a stopped server and no Err came within "
                          << blockLimit.count() << " ms";
      EXPECT_GE(doneMs, 0) << "no DonePlay within " << Ms(kEndLimit) << " ms";
      EXPECT_TRUE(ErrThenOneDonePlay(host->Snapshot()));
    }
    // A call still blocked comes back once the server goes on.
    server->Continue(route.server);
    if (!r) {
      ASSERT_TRUE(host->CallAfterward([](cPlayer&) { return int64_t{0}; })) << "the host thread stays blocked";
    }
    // A start that got through after all plays out.
    if (host->Call([](cPlayer& p) { return int64_t{p.IsPlaying()}; }, kEndLimit) == std::optional<int64_t>(1))
      host->WaitDonePlay(kEndLimit, host->Snapshot().donePlay + 1);
  }
  ShortFilePlays(-1, "the server once it goes on");
}

INSTANTIATE_TEST_SUITE_P(Routes, ThroughServer, ::testing::Values(kPulseAudio, kPipeWire, kPipeWirePulse),
                         RouteName);

// A sink that has been idle for 5 s is suspended by PipeWire's session manager; starting a
// playback on it must work every time.
using AfterIdle = ServerTest;

TEST_P(AfterIdle, APlaybackStartsOnASuspendedSinkEveryTime) {
  const Route& route = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartHost());
  constexpr int kTimes = 5;
  for (int i = 1; i <= kTimes; ++i) {
    SCOPED_TRACE("start " + std::to_string(i) + " of " + std::to_string(kTimes));
    std::this_thread::sleep_for(5s);
    std::string state;
    for (const Clock::time_point deadline = Clock::now() + 5s; Clock::now() < deadline;) {
      state = server->SinkState();
      if (state == "SUSPENDED") break;
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(state, "SUSPENDED") << "the sink was not suspended after 5 s idle";
    const Clock::time_point t0 = Clock::now();
    FilePlays(-1, "the idle sink", clipFile);
    Report(std::string(route.name) + " idle start " + std::to_string(i) + ": PlayStart to DonePlay for 1.5 s",
           Ms(Clock::now() - t0), "ms");
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, AfterIdle, ::testing::Values(kPipeWire, kPipeWirePulse), RouteName);

// QuillonPlay, a command-line host, as a process.
using QuillonPlayThroughServer = ServerTest;

TEST_P(QuillonPlayThroughServer, ExitsWithAnErrorSoonAfterItsServerStopsOrDies) {
  const Route& route = GetParam();
  const std::string play = quillon::testpaths::Program("QuillonPlay");
  auto run = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv{play};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(argv, testsupport::CurrentEnvironment(), dir.File("play.log"));
  };
  // The server's index in QuillonPlay's device list ("N - name - formats").
  auto deviceIndex = [&]() -> int {
    const testsupport::ToolResult r = testsupport::RunTool({play, "--list-devices"},
                                                           testsupport::CurrentEnvironment(), kEndLimit, dir.Path());
    std::stringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line))
      if (line.find(std::string(" - ") + route.deviceName + " - ") != std::string::npos) return std::stoi(line);
    return -1;
  };

  enum class Fault { StopMidPlayback, KillMidPlayback, StoppedAtStart, StoppedAtList };
  struct Case {
    const char* name;
    Fault fault;
    int exitCode;
  };
  const Case cases[] = {
      {"server stopped mid-playback", Fault::StopMidPlayback, 1},
      {"server killed mid-playback", Fault::KillMidPlayback, 1},
      {"started on a stopped server", Fault::StoppedAtStart, 1},
      {"devices listed while the server is stopped", Fault::StoppedAtList, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!server) RestartServer();
    ASSERT_TRUE(server) << "the server did not start again";
    std::unique_ptr<ChildProcess> child;
    Clock::time_point t0;
    if (c.fault == Fault::StopMidPlayback || c.fault == Fault::KillMidPlayback) {
      child = run({longFile});
      std::this_thread::sleep_for(1s);
      ASSERT_TRUE(child->Running()) << "QuillonPlay ended before the fault";
      t0 = Clock::now();
      if (c.fault == Fault::StopMidPlayback)
        server->Stop(route.server);
      else
        server->Kill(route.server);
    } else {
      const int device = deviceIndex();
      ASSERT_GE(device, 0) << "QuillonPlay lists no " << route.deviceName;
      server->Stop(route.server);
      t0 = Clock::now();
      child = c.fault == Fault::StoppedAtStart ? run({"--device", std::to_string(device), shortFile})
                                               : run({"--list-devices"});
    }
    // Its resident memory is watched until it ends, from a fault in mid-playback on: a player
    // that keeps retrying a dead connection may grow fast.
    const bool midPlayback = c.fault == Fault::StopMidPlayback || c.fault == Fault::KillMidPlayback;
    const int64_t rssAtFault = midPlayback ? VmRss(child->Pid()) : 0;
    int64_t rssMax = rssAtFault;
    std::optional<int> status;
    while (!status && Clock::now() - t0 < kEndLimit) {
      status = child->Wait(100ms);
      if (!status && midPlayback) rssMax = std::max(rssMax, VmRss(child->Pid()));
    }
    const int64_t exitMs = Ms(Clock::now() - t0);
    const int64_t growth = rssAtFault > 0 ? rssMax - rssAtFault : 0;
    Report(std::string(route.name) + " QuillonPlay, " + c.name + ": exit after", status ? exitMs : -1, "ms");
    if (midPlayback) {
      Report(std::string(route.name) + " QuillonPlay, " + c.name + ": resident memory growth", growth >> 10, "KiB");
      EXPECT_LT(growth, kGrowthLimit) << "QuillonPlay's resident memory grew by " << (growth >> 20) << " MiB";
    }
    if (!status) {
      ADD_FAILURE() << "QuillonPlay still runs " << Ms(kEndLimit) << " ms after the fault";
      child->Kill();
    } else if (!WIFEXITED(*status)) {
      ADD_FAILURE() << "QuillonPlay ended by signal " << WTERMSIG(*status);
    } else {
      EXPECT_EQ(WEXITSTATUS(*status), c.exitCode);
    }
    if (c.fault == Fault::KillMidPlayback) {
      env.reset();
      server.reset();
    } else {
      server->ContinueAll();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, QuillonPlayThroughServer,
                         ::testing::Values(kPulseAudio, kPipeWire, kPipeWirePulse), RouteName);

}  // namespace
}  // namespace quillon::reliability
