// The feeder of a real device, over a sink whose answers the test sets: headers queued while
// the feeder thread sleeps are handed over on the queuing thread as far as the sink takes them
// at once, the rest by the feeder thread, and either way every byte arrives once, in order,
// with one MM_WOM_DONE per header in order.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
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
  void Open(Answers answers) {
    WAVEFORMATEX f = wavetest::Pcm(44100, 2, 16);
    auto feeder = std::make_unique<Feeder>(std::make_unique<ScriptedSink>(answers, sink_));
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

}  // namespace
}  // namespace quillon::platform::wave
