// The feeder of a real device, over a sink whose answers the test sets: headers queued while
// the feeder thread sleeps are handed over on the queuing thread as far as the sink takes them
// at once, the rest by the feeder thread, and either way every byte arrives once, in order,
// with one MM_WOM_DONE per header in order.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "MessageLog.hpp"
#include "platform/wave/Feeder.hpp"
#include "platform/wave/WaveDevice.hpp"

namespace quillon::platform::wave {
namespace {

using wavetest::Buffer;
using wavetest::MessageLog;
constexpr UINT kHdr = sizeof(WAVEHDR);

// What the sink does when asked without waiting.
struct Answers {
  bool canTry = true;           // false: TryWrite answers nullopt (feeder thread only)
  size_t tryBudget = SIZE_MAX;  // bytes TryWrite takes in all; then it reports a full device
  int tryError = 0;             // once the budget is spent, fail with this instead
};

class ScriptedSink : public Sink {
 public:
  struct Log {
    std::mutex mutex;
    std::vector<char> bytes;
    size_t tryCalls = 0;
    bool triedOffCaller = false;   // a TryWrite ran on a thread other than the caller's
    bool wroteOnCaller = false;    // a Write ran on the caller's thread
    std::thread::id caller = std::this_thread::get_id();
  };
  ScriptedSink(Answers answers, Log& log) : answers_(answers), log_(log) {}

  size_t FrameBytes() const override { return 4; }
  Result Write(const char* data, size_t bytes, Wakeup&) override {
    std::lock_guard lock(log_.mutex);
    log_.wroteOnCaller |= std::this_thread::get_id() == log_.caller;
    log_.bytes.insert(log_.bytes.end(), data, data + bytes);
    return {bytes, 0};
  }
  std::optional<Result> TryWrite(const char* data, size_t bytes) override {
    if (!answers_.canTry) return std::nullopt;
    std::lock_guard lock(log_.mutex);
    ++log_.tryCalls;
    log_.triedOffCaller |= std::this_thread::get_id() != log_.caller;
    const size_t take = std::min(bytes, answers_.tryBudget);
    answers_.tryBudget -= take;
    log_.bytes.insert(log_.bytes.end(), data, data + take);
    if (take < bytes && answers_.tryError != 0) return Result{take, answers_.tryError};
    return Result{take, 0};
  }
  size_t Pause() override { return 0; }
  int Resume() override { return 0; }
  void Drop() override {}
  void Drain() override {}

 private:
  Answers answers_;
  Log& log_;
};

class FeederTest : public ::testing::Test {
 protected:
  void Open(Answers answers) { OpenWith(std::make_unique<ScriptedSink>(answers, sink_)); }
  void OpenWith(std::unique_ptr<Sink> sink) {
    WAVEFORMATEX f = wavetest::Pcm(44100, 2, 16);
    auto feeder = std::make_unique<Feeder>(std::move(sink));
    const Feeder* started = feeder.get();
    device_ = std::make_unique<WaveDevice>(1, log_.Window(), f, std::move(feeder));
    device_->Start();
    // The feeder thread has nothing to write yet: once it sleeps, as it does between
    // playbacks, the first header finds it idle.
    while (!started->Idle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Queues the headers from the handlers of as many messages, dispatched by one pump.
  void QueueFromHandlers() {
    static FeederTest* self = nullptr;
    self = this;
    const HWND w = CreateWindow([](HWND, UINT m, WPARAM i, LPARAM) -> LRESULT {
      if (m == WM_USER) self->Queue(static_cast<size_t>(i));
      return 0;
    });
    for (WPARAM i = 0; i < buffers_.size(); ++i) PostMessage(w, WM_USER, i, 0);
    PumpMessages();
    DestroyWindow(w);
  }
  void Make(std::initializer_list<size_t> sizes) {
    for (size_t bytes : sizes) buffers_.push_back(std::make_unique<Buffer>(bytes, static_cast<unsigned>(buffers_.size() + 1)));
  }
  void Queue(size_t i) {
    ASSERT_EQ(device_->Prepare(&buffers_[i]->hdr, kHdr), MMSYSERR_NOERROR);
    ASSERT_EQ(device_->Write(&buffers_[i]->hdr, kHdr), MMSYSERR_NOERROR);
  }
  std::vector<char> All() const {
    std::vector<char> v;
    for (const auto& b : buffers_) v.insert(v.end(), b->data.begin(), b->data.end());
    return v;
  }
  std::vector<WAVEHDR*> Headers() const {
    std::vector<WAVEHDR*> v;
    for (const auto& b : buffers_) v.push_back(&b->hdr);
    return v;
  }
  void Close() {
    for (auto& b : buffers_) device_->Unprepare(&b->hdr, kHdr);
    ASSERT_EQ(device_->Close(), MMSYSERR_NOERROR);
  }
  // Over a device whose room the test gives (RoomSink below): the first header goes out through
  // the feeder thread in two parts, so that it learns the device's descriptors; then its queue
  // is empty and it sleeps.
  template <class RoomLog>
  void FirstThroughTheFeeder(RoomLog& room) {
    Queue(0);
    room.Give(4000);
    ASSERT_TRUE(room.Taken(4000));
    room.Give(4000);
    ASSERT_TRUE(log_.PumpUntil([&] { return log_.Count(MM_WOM_DONE) == 1; }));
  }

  MessageLog log_;
  ScriptedSink::Log sink_;
  std::vector<std::unique_ptr<Buffer>> buffers_;
  std::unique_ptr<WaveDevice> device_;
};

TEST_F(FeederTest, EveryByteArrivesOnceInOrderWhoeverHandsItOver) {
  struct Case {
    const char* name;
    Answers answers;
    bool allOnCaller;  // the feeder thread never writes
  };
  const Case cases[] = {
      {"device_keeps_up", {}, true},
      // Full half-way through the second header: the feeder thread goes on from there.
      {"full_part_way", {.tryBudget = 12000}, false},
      {"full_at_once", {.tryBudget = 0}, false},
      {"feeder_thread_only", {.canTry = false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.PumpFor(std::chrono::milliseconds(0));
    const size_t before = log_.Count(MM_WOM_DONE);
    buffers_.clear();
    sink_.bytes.clear();
    sink_.wroteOnCaller = sink_.triedOffCaller = false;
    sink_.tryCalls = 0;
    Open(c.answers);
    Make({8000, 8000, 6000, 8000});
    for (size_t i = 0; i < buffers_.size(); ++i) Queue(i);
    ASSERT_TRUE(log_.PumpUntil([&] { return log_.Count(MM_WOM_DONE) == before + buffers_.size(); }));
    const std::vector<WAVEHDR*> done = log_.Done();
    EXPECT_EQ(std::vector<WAVEHDR*>(done.begin() + static_cast<long>(before), done.end()), Headers());
    Close();
    std::lock_guard lock(sink_.mutex);
    EXPECT_EQ(sink_.bytes, All());
    EXPECT_FALSE(sink_.wroteOnCaller);
    EXPECT_FALSE(sink_.triedOffCaller);
    if (c.allOnCaller) {
      EXPECT_EQ(sink_.tryCalls, buffers_.size());
    }
  }
}

// Headers queued by message handlers go out together once the handlers' messages are
// dispatched, not one device call each.
TEST_F(FeederTest, HeadersQueuedByHandlersGoOutInOneCall) {
  Open({});
  Make({8000, 8000, 8000});
  QueueFromHandlers();
  ASSERT_TRUE(log_.PumpUntil([&] { return log_.Count(MM_WOM_DONE) == 3; }));
  EXPECT_EQ(log_.Done(), Headers());
  Close();
  std::lock_guard lock(sink_.mutex);
  EXPECT_EQ(sink_.tryCalls, 1u);
  EXPECT_EQ(sink_.bytes, All());
}

TEST_F(FeederTest, DeviceFailingOnTheCallersThreadHandsBackEveryHeader) {
  Open({.tryBudget = 10000, .tryError = -ENODEV});
  Make({8000, 8000, 8000});
  QueueFromHandlers();
  ASSERT_TRUE(log_.PumpUntil([&] { return log_.Count(MM_WOM_DONE) == 3; }));
  EXPECT_EQ(log_.Done(), Headers());
  for (auto& b : buffers_) EXPECT_EQ(b->hdr.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
  EXPECT_EQ(device_->Write(&buffers_[0]->hdr, kHdr), MMSYSERR_NODRIVER);
  EXPECT_EQ(device_->Close(), MMSYSERR_NOERROR);
  std::lock_guard lock(sink_.mutex);
  EXPECT_FALSE(sink_.wroteOnCaller);
  const std::vector<char> all = All();
  EXPECT_EQ(sink_.bytes, std::vector<char>(all.begin(), all.begin() + 10000));
}

// A device that takes what the test gives it room for: room comes with a byte on a pipe, which
// is what poll() reports it by, so the feeder thread or a thread in its message loop can wait.
class RoomSink : public Sink {
 public:
  struct Log {
    std::mutex mutex;
    std::vector<char> bytes;
    size_t room = 0;
    size_t feederWrites = 0;   // Write calls that took audio (feeder thread)
    size_t ownerTakes = 0;     // TryWrite calls that took audio on the owner thread
    bool elsewhere = false;    // TryWrite or Writable ran on a third thread
    // As a device tells: the last write filled it and no room was reported since.
    bool full = false;
    bool askedWhileFull = false;  // a TryWrite came while the device was known to be full
    // The headers' buffers: a TryWrite from elsewhere brings headers joined by the feeder,
    // which must not join more than the device has room for.
    std::vector<std::pair<const char*, size_t>> blocks;
    bool joinedPastRoom = false;
    std::thread::id owner = std::this_thread::get_id();
    int pipe[2] = {-1, -1};
    Log() { EXPECT_EQ(::pipe2(pipe, O_NONBLOCK | O_CLOEXEC), 0); }
    ~Log() {
      ::close(pipe[0]);
      ::close(pipe[1]);
    }
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;
    // Makes room for `bytes` more and says so on the pipe, as a device's descriptor would.
    void Give(size_t bytes) {
      {
        std::lock_guard lock(mutex);
        room += bytes;
      }
      [[maybe_unused]] const ssize_t n = ::write(pipe[1], "r", 1);
    }
    // Waits up to 5 s until the device has taken `bytes` in all.
    bool Taken(size_t bytes) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      for (;;) {
        {
          std::lock_guard lock(mutex);
          if (this->bytes.size() >= bytes) return true;
        }
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  };
  explicit RoomSink(Log& log) : log_(log) {}
  size_t FrameBytes() const override { return 4; }
  Result Write(const char* data, size_t bytes, Wakeup& wake) override {
    for (;;) {
      if (const size_t n = Take(data, bytes)) {
        std::lock_guard lock(log_.mutex);
        ++log_.feederWrites;
        log_.full = n < bytes;
        return {n, 0};
      }
      pollfd fds[2] = {{log_.pipe[0], POLLIN, 0}, {wake.Fd(), POLLIN, 0}};
      if (::poll(fds, 2, kStallMs) == 0) return {0, -EIO};  // as a real device that stalls
      if (fds[1].revents & POLLIN) {
        wake.Consume();
        return {0, 0};
      }
      Drain();
    }
  }
  std::optional<Result> TryWrite(const char* data, size_t bytes) override {
    {
      std::lock_guard lock(log_.mutex);
      log_.askedWhileFull |= log_.full;
      const bool joined = std::none_of(log_.blocks.begin(), log_.blocks.end(), [data](const auto& b) {
        return data >= b.first && data < b.first + b.second;
      });
      log_.joinedPastRoom |= joined && bytes > log_.room;
    }
    const size_t n = Take(data, bytes);
    std::lock_guard lock(log_.mutex);
    log_.elsewhere |= std::this_thread::get_id() != log_.owner;
    log_.ownerTakes += n != 0;
    log_.full = n < bytes;
    return Result{n, 0};
  }
  bool KnownFull() const override {
    std::lock_guard lock(log_.mutex);
    return log_.full;
  }
  size_t Room() override {
    std::lock_guard lock(log_.mutex);
    if (log_.room == 0) log_.full = true;
    return log_.room;
  }
  std::vector<pollfd> WatchFds() override { return {{log_.pipe[0], POLLIN, 0}}; }
  int StallMs() const override { return kStallMs; }
  static constexpr int kStallMs = 200;
  bool Writable(std::span<pollfd>) override {
    Drain();
    std::lock_guard lock(log_.mutex);
    log_.elsewhere |= std::this_thread::get_id() != log_.owner;
    if (log_.room != 0) log_.full = false;
    return log_.room != 0;
  }
  size_t Pause() override { return 0; }
  int Resume() override { return 0; }
  void Drop() override {}
  void Drain() override {
    char buf[64];
    while (::read(log_.pipe[0], buf, sizeof buf) > 0) {
    }
  }

 private:
  size_t Take(const char* data, size_t bytes) {
    std::lock_guard lock(log_.mutex);
    const size_t n = std::min(bytes, log_.room);
    log_.room -= n;
    log_.bytes.insert(log_.bytes.end(), data, data + n);
    return n;
  }
  Log& log_;
};

// The device fills up: the feeder thread hands the wait for room to the thread the completions
// go to while that thread is in RunMessageLoop, which then hands the audio over itself; when
// the loop ends early, the feeder thread takes the wait back. Either way every byte arrives
// once, in order, with one MM_WOM_DONE per header in order. The headers lie apart in memory,
// so writes of several are joined: never beyond the room the device has, and a device known
// to be full is not asked again before it reports room.
TEST_F(FeederTest, AThreadInItsMessageLoopWaitsForRoomInPlaceOfTheFeeder) {
  struct Case {
    const char* name;
    size_t loopUntilDone;  // the loop ends after this many completions
  };
  const Case cases[] = {{"loop_to_the_end", 12}, {"loop_ends_early", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.PumpFor(std::chrono::milliseconds(0));
    const size_t before = log_.Count(MM_WOM_DONE);
    buffers_.clear();
    RoomSink::Log room;
    OpenWith(std::make_unique<RoomSink>(room));
    Make({8000, 8000, 8000, 8000, 8000, 8000, 8000, 8000, 8000, 8000, 8000, 6000});
    {
      std::lock_guard lock(room.mutex);
      for (const auto& b : buffers_) room.blocks.emplace_back(b->data.data(), b->data.size());
    }
    for (size_t i = 0; i < buffers_.size(); ++i) Queue(i);
    // Room for 3,000 bytes at a time, as a sound server asks for a period.
    std::atomic<bool> stop{false};
    std::thread giver([&] {
      while (!stop.load()) {
        room.Give(3000);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
    RunMessageLoop([&] { return log_.Count(MM_WOM_DONE) >= before + c.loopUntilDone; });
    const bool all = log_.PumpUntil([&] { return log_.Count(MM_WOM_DONE) == before + buffers_.size(); });
    stop.store(true);
    giver.join();
    ASSERT_TRUE(all);
    const std::vector<WAVEHDR*> done = log_.Done();
    EXPECT_EQ(std::vector<WAVEHDR*>(done.begin() + static_cast<long>(before), done.end()), Headers());
    Close();
    std::lock_guard lock(room.mutex);
    EXPECT_EQ(room.bytes, All());
    EXPECT_FALSE(room.elsewhere);
    EXPECT_FALSE(room.askedWhileFull);
    EXPECT_FALSE(room.joinedPastRoom);
    // In the loop, the owner thread took over after the feeder's first writes filled the device.
    EXPECT_GT(room.ownerTakes, 0u);
    if (c.loopUntilDone == buffers_.size()) {
      EXPECT_LE(room.feederWrites, 2u);
    }
  }
}

// Headers queued from handlers while the device is full, as a player refills a ring of
// buffers in one block: the device is not asked again before it reports room, and then takes
// everything in order.
TEST_F(FeederTest, AFullDeviceIsNotAskedAgainUntilItReportsRoom) {
  RoomSink::Log room;
  OpenWith(std::make_unique<RoomSink>(room));
  Make({8000, 8000, 8000, 8000, 8000});
  std::vector<char> ring = All();
  for (size_t i = 0; i < buffers_.size(); ++i) buffers_[i]->hdr.lpData = ring.data() + i * 8000;
  {
    std::lock_guard lock(room.mutex);
    room.blocks.emplace_back(ring.data(), ring.size());
  }
  ASSERT_NO_FATAL_FAILURE(FirstThroughTheFeeder(room));
  static std::function<void(size_t)> queue;
  queue = [this](size_t i) { Queue(i); };
  const HWND w = CreateWindow([](HWND, UINT m, WPARAM i, LPARAM) -> LRESULT {
    if (m == WM_USER) queue(static_cast<size_t>(i));
    return 0;
  });
  // Room for half the next header; the others are queued one by one while the device is
  // full, and room comes only after that.
  room.Give(4000);
  PostMessage(w, WM_USER, 1, 0);
  std::atomic<bool> stop{false}, gaveUp{false};
  std::thread poster([&] {
    for (WPARAM i = 2; i < buffers_.size(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      PostMessage(w, WM_USER, i, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!stop.load() && std::chrono::steady_clock::now() < until) {
      room.Give(3000);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    gaveUp.store(!stop.load());
    PostMessage(w, WM_USER + 1, 0, 0);  // wakes the loop to look again
  });
  RunMessageLoop([&] { return gaveUp.load() || log_.Count(MM_WOM_DONE) == buffers_.size(); });
  stop.store(true);
  poster.join();
  DestroyWindow(w);
  EXPECT_FALSE(gaveUp.load()) << "the headers never all came back";
  EXPECT_EQ(log_.Done(), Headers());
  Close();
  std::lock_guard lock(room.mutex);
  EXPECT_EQ(room.bytes, All());
  EXPECT_FALSE(room.askedWhileFull);
  EXPECT_GT(room.ownerTakes, 0u);
}

// A device that stops taking audio while a thread in its message loop waits for its room: the
// feeder thread takes the wait back after the stall time and fails the device, so every header
// comes back and the loop ends instead of waiting for ever.
TEST_F(FeederTest, ADeviceThatStallsWhileWatchedIsFailedByTheFeeder) {
  RoomSink::Log room;
  OpenWith(std::make_unique<RoomSink>(room));
  Make({8000, 8000, 8000, 8000});
  for (size_t i = 0; i < buffers_.size(); ++i) Queue(i);
  // Room for one header and a half, given while the loop runs, then none ever again.
  std::thread giver([&] {
    for (int i = 0; i < 4; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      room.Give(3000);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  RunMessageLoop([&] { return log_.Count(MM_WOM_DONE) == buffers_.size(); });
  giver.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(log_.Done(), Headers());
  EXPECT_EQ(device_->Write(&buffers_[0]->hdr, kHdr), MMSYSERR_NODRIVER);
  EXPECT_EQ(device_->Close(), MMSYSERR_NOERROR);
  std::lock_guard lock(room.mutex);
  const std::vector<char> all = All();
  EXPECT_EQ(room.bytes, std::vector<char>(all.begin(), all.begin() + 12000));
  EXPECT_GT(room.ownerTakes, 0u);
}

// The same when the wait for room passes to the looping thread while the feeder thread sleeps
// without a time limit (its queue had run empty): it must start timing the stall then.
TEST_F(FeederTest, AWatchSetWhileTheFeederSleepsIsStillTimed) {
  RoomSink::Log room;
  OpenWith(std::make_unique<RoomSink>(room));
  Make({8000, 8000});
  ASSERT_NO_FATAL_FAILURE(FirstThroughTheFeeder(room));
  // The second header is queued from a handler of the loop and finds the device full.
  static std::function<void()> queue;
  queue = [this] { Queue(1); };
  bool timedOut = false;
  static bool* gaveUp;
  gaveUp = &timedOut;
  const HWND w = CreateWindow([](HWND, UINT m, WPARAM i, LPARAM) -> LRESULT {
    if (m == WM_USER && i == 0) queue();
    if (m == WM_USER && i == 1) *gaveUp = true;
    return 0;
  });
  PostMessage(w, WM_USER, 0, 0);
  std::atomic<bool> ended{false};
  std::thread watchdog([w, &ended] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ended.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    PostMessage(w, WM_USER, 1, 0);
  });
  RunMessageLoop([&] { return timedOut || log_.Count(MM_WOM_DONE) == 2; });
  EXPECT_FALSE(timedOut) << "the stalled device was never failed";
  ended.store(true);
  watchdog.join();
  PumpMessages();
  DestroyWindow(w);
  EXPECT_EQ(log_.Done(), Headers());
  EXPECT_EQ(device_->Write(&buffers_[0]->hdr, kHdr), MMSYSERR_NODRIVER);
  EXPECT_EQ(device_->Close(), MMSYSERR_NOERROR);
}

}  // namespace
}  // namespace quillon::platform::wave
