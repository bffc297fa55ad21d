// SPDX-License-Identifier: MIT
// The feeder of a real device, over a sink whose answers the test sets: only the feeder thread
// touches the sink; every byte arrives once, in order and in whole frames, with one
// MM_WOM_DONE per header in order; a sink call that never returns is given up on within the
// stall time, so that no call on the host's thread waits for long, the device fails (its
// headers come back, later calls answer an error) and the stuck thread cleans up when it is
// released; a failing write or drain fails the device.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "MessageLog.hpp"
#include "platform/wave/Feeder.hpp"
#include "platform/wave/WaveDevice.hpp"

namespace quillon::platform::wave {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using wavetest::Buffer;
using wavetest::Message;
using wavetest::MessageLog;
constexpr UINT kHdr = sizeof(WAVEHDR);

enum class Hang { None, Write, Drop, Drain, Pause };

// What the test sink does, and what it saw. Shared with the test, so that it outlives a sink
// left behind in a feeder thread that was given up on.
struct Script {
  size_t frame = 4;
  size_t chunk = SIZE_MAX;        // the most a write takes
  Hang hang = Hang::None;         // the call that blocks until Release()
  size_t writeFailsAfter = SIZE_MAX;  // bytes taken before writes fail
  int drainError = 0;

  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  bool hanging = false;           // a call is blocked now
  bool destroyed = false;
  std::vector<char> bytes;
  bool partFrame = false;         // a write was not whole frames
  std::set<std::thread::id> threads;

  void Release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  bool WaitDestroyed(milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [this] { return destroyed; });
  }
};

class ScriptedSink : public Sink {
 public:
  explicit ScriptedSink(std::shared_ptr<Script> script) : s_(std::move(script)) {}
  ~ScriptedSink() override {
    std::lock_guard lock(s_->mutex);
    s_->destroyed = true;
    s_->changed.notify_all();
  }
  size_t FrameBytes() const override { return s_->frame; }
  int StallMs() const override { return kStallMs; }
  Result Write(const char* data, size_t bytes, Wakeup&) override {
    Seen(Hang::Write);
    std::lock_guard lock(s_->mutex);
    s_->partFrame |= bytes % s_->frame != 0;
    if (s_->bytes.size() >= s_->writeFailsAfter) return {0, -ENODEV};
    const size_t take = std::min({bytes, s_->chunk, s_->writeFailsAfter - s_->bytes.size()});
    s_->bytes.insert(s_->bytes.end(), data, data + take);
    return {take, 0};
  }
  size_t Pause() override {
    Seen(Hang::Pause);
    return 0;
  }
  int Resume() override { return 0; }
  void Drop() override { Seen(Hang::Drop); }
  int Drain() override {
    Seen(Hang::Drain);
    return s_->drainError;
  }

  static constexpr int kStallMs = 200;

 private:
  // Notes the calling thread; blocks until released when this is the call to hang in.
  void Seen(Hang call) {
    std::unique_lock lock(s_->mutex);
    s_->threads.insert(std::this_thread::get_id());
    if (s_->hang != call) return;
    s_->hanging = true;
    s_->changed.notify_all();
    s_->changed.wait(lock, [this] { return s_->released; });
    s_->hanging = false;
  }
  std::shared_ptr<Script> s_;
};

class FeederTest : public ::testing::Test {
 protected:
  void Open(size_t frame = 4) {
    script_->frame = frame;
    WAVEFORMATEX f = wavetest::Pcm(8000, static_cast<uint16_t>(frame), 8);
    auto feeder = std::make_unique<Feeder>(std::make_unique<ScriptedSink>(script_));
    // Owned as the handle registry owns devices: a close may then leave its play-out to the
    // feeder thread.
    device_ = std::make_shared<WaveDevice>(1, log_.Window(), f, std::move(feeder));
    device_->Start();
  }
  void Make(std::initializer_list<size_t> sizes) {
    for (size_t bytes : sizes)
      buffers_.push_back(std::make_unique<Buffer>(bytes, static_cast<unsigned>(buffers_.size() + 1)));
  }
  void Queue(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      ASSERT_EQ(device_->Prepare(&buffers_[i]->hdr, kHdr), MMSYSERR_NOERROR);
      ASSERT_EQ(device_->Write(&buffers_[i]->hdr, kHdr), MMSYSERR_NOERROR);
    }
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
  bool AllDone() {
    return log_.PumpUntil([&] { return log_.Count(MM_WOM_DONE) == buffers_.size(); }, milliseconds(5000));
  }
  bool WaitHanging() {
    std::unique_lock lock(script_->mutex);
    return script_->changed.wait_for(lock, milliseconds(5000), [this] { return script_->hanging; });
  }
  // How long `call` blocks the calling thread.
  template <typename Call>
  static milliseconds Timed(Call&& call) {
    const auto start = Clock::now();
    call();
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  }

  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  MessageLog log_;
  std::vector<std::unique_ptr<Buffer>> buffers_;
  std::shared_ptr<WaveDevice> device_;
};

// Headers of any length, a device that takes little at a time or all at once: the device gets
// exactly the headers' bytes, in whole frames, from one thread that is not the host's.
TEST_F(FeederTest, EveryByteArrivesOnceInOrderInWholeFramesFromTheFeederThreadOnly) {
  struct Case {
    const char* name;
    size_t frame;
    size_t chunk;
  };
  const Case cases[] = {
      {"takes_everything", 4, SIZE_MAX},
      {"takes_a_little_at_a_time", 4, 1000},
      {"six_channels_16_bit", 12, SIZE_MAX},
      {"six_channels_16_bit_little_at_a_time", 12, 120},
      {"eight_channels_24_bit", 24, 4800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script_ = std::make_shared<Script>();
    script_->chunk = c.chunk;
    log_.PumpFor(milliseconds(0));
    const size_t before = log_.Count(MM_WOM_DONE);
    buffers_.clear();
    Open(c.frame);
    Make({8000, 8000, 6001, 1, 0, 8000, 7});
    Queue(0, buffers_.size());
    ASSERT_TRUE(log_.PumpUntil([&] { return log_.Count(MM_WOM_DONE) == before + buffers_.size(); }));
    const std::vector<WAVEHDR*> done = log_.Done();
    EXPECT_EQ(std::vector<WAVEHDR*>(done.begin() + static_cast<long>(before), done.end()), Headers());
    for (auto& b : buffers_) device_->Unprepare(&b->hdr, kHdr);
    ASSERT_EQ(device_->Close(), MMSYSERR_NOERROR);
    std::lock_guard lock(script_->mutex);
    std::vector<char> all = All();
    all.resize(all.size() - all.size() % c.frame);  // a part frame at the very end is dropped
    EXPECT_EQ(script_->bytes, all);
    EXPECT_FALSE(script_->partFrame);
    EXPECT_EQ(script_->threads.size(), 1u);
    EXPECT_EQ(script_->threads.count(std::this_thread::get_id()), 0u);
  }
}

// A call into the device that never returns: the host's call that waits for it returns within
// the stall time, the device has failed (every header back, later calls refused, the close
// still closes), and the stuck thread ends and drops the sink once the call is released, with
// the device long gone.
TEST_F(FeederTest, ADeviceCallThatNeverReturnsIsGivenUpOnWithinTheStallTime) {
  struct Case {
    const char* name;
    Hang hang;
    std::function<MMRESULT(WaveDevice&)> call;  // the host's call that meets the hang
    MMRESULT result;
  };
  const Case cases[] = {
      {"write_then_reset", Hang::Write, [](WaveDevice& d) { return d.Reset(); }, MMSYSERR_NODRIVER},
      {"write_then_pause", Hang::Write, [](WaveDevice& d) { return d.Pause(); }, MMSYSERR_NODRIVER},
      {"drop_in_reset", Hang::Drop, [](WaveDevice& d) { return d.Reset(); }, MMSYSERR_NODRIVER},
      {"pause", Hang::Pause, [](WaveDevice& d) { return d.Pause(); }, MMSYSERR_NODRIVER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script_ = std::make_shared<Script>();
    script_->hang = c.hang;
    script_->chunk = 4000;
    log_.PumpFor(milliseconds(0));
    log_.Clear();
    buffers_.clear();
    Open();
    Make({8000, 8000, 8000});
    // Queued while paused, so that the headers are still queued when the reset comes.
    if (c.hang == Hang::Drop) {
      ASSERT_EQ(device_->Pause(), MMSYSERR_NOERROR);
    }
    Queue(0, buffers_.size());
    if (c.hang == Hang::Write) {
      ASSERT_TRUE(WaitHanging());
    }
    const milliseconds blocked = Timed([&] { EXPECT_EQ(c.call(*device_), c.result); });
    EXPECT_LT(blocked.count(), 4 * ScriptedSink::kStallMs + 500) << blocked.count() << " ms";
    ASSERT_TRUE(AllDone());
    EXPECT_EQ(log_.Done(), Headers());
    EXPECT_EQ(device_->Write(&buffers_[0]->hdr, kHdr), MMSYSERR_NODRIVER);
    const milliseconds closing = Timed([&] { EXPECT_EQ(device_->Close(), MMSYSERR_NOERROR); });
    EXPECT_LT(closing.count(), 100) << "the close waited for the stuck thread";
    ASSERT_TRUE(log_.PumpUntil([&] { return log_.Count(MM_WOM_CLOSE) == 1; }));
    log_.PumpFor(milliseconds(0));
    device_.reset();
    EXPECT_FALSE(script_->WaitDestroyed(milliseconds(0)));
    script_->Release();
    EXPECT_TRUE(script_->WaitDestroyed(milliseconds(5000)));
  }
}

// A write that never returns while the host only waits for completions: the device fails on
// its own, so the headers still come back and a player's drain ends.
TEST_F(FeederTest, AWriteThatNeverReturnsFailsTheDeviceWithoutAnyHostCall) {
  script_->hang = Hang::Write;
  Open();
  Make({8000, 8000});
  Queue(0, 2);
  const milliseconds waited = Timed([&] { EXPECT_TRUE(AllDone()); });
  EXPECT_LT(waited.count(), 4 * ScriptedSink::kStallMs + 1000) << waited.count() << " ms";
  EXPECT_EQ(log_.Done(), Headers());
  EXPECT_EQ(device_->Write(&buffers_[0]->hdr, kHdr), MMSYSERR_NODRIVER);
  EXPECT_EQ(device_->Close(), MMSYSERR_NOERROR);
  script_->Release();
  EXPECT_TRUE(script_->WaitDestroyed(milliseconds(5000)));
}

// The close answers at once and the play-out runs on the feeder thread, which keeps the device
// alive (the host has let go of it) and posts the close notice when the device has played
// everything: lParam 0 for a clean end, MMSYSERR_NODRIVER for a play-out that fails or never
// ends (given up on within its time limit); the device and the sink then go.
TEST_F(FeederTest, TheCloseAnswersAtOnceAndItsNoticeFollowsThePlayOutWithItsResult) {
  struct Case {
    const char* name;
    Hang hang;
    int drainError;
    bool releaseAfterClose;  // the play-out ends once the close has answered
    LPARAM result;           // the close notice's lParam
  };
  const Case cases[] = {
      {"slow_play_out", Hang::Drain, 0, true, MMSYSERR_NOERROR},
      {"play_out_hangs", Hang::Drain, 0, false, MMSYSERR_NODRIVER},
      {"play_out_fails", Hang::None, -EIO, false, MMSYSERR_NODRIVER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script_ = std::make_shared<Script>();
    script_->hang = c.hang;
    script_->drainError = c.drainError;
    log_.Clear();
    buffers_.clear();
    Open();
    Make({8000});
    Queue(0, 1);
    ASSERT_TRUE(AllDone());
    ASSERT_EQ(device_->Unprepare(&buffers_[0]->hdr, kHdr), MMSYSERR_NOERROR);
    const milliseconds blocked = Timed([&] { EXPECT_EQ(device_->Close(), MMSYSERR_NOERROR); });
    EXPECT_LT(blocked.count(), 100) << "the close waited for the play-out";
    EXPECT_EQ(device_->Close(), MMSYSERR_INVALHANDLE);
    device_.reset();  // as the registry lets go of a closed handle
    if (c.hang == Hang::Drain) {
      ASSERT_TRUE(WaitHanging());
      log_.PumpFor(milliseconds(50));
      EXPECT_EQ(log_.Count(MM_WOM_CLOSE), 0u) << "the close notice came before the play-out ended";
    }
    if (c.releaseAfterClose) script_->Release();
    ASSERT_TRUE(log_.PumpUntil([&] { return log_.Count(MM_WOM_CLOSE) == 1; }, milliseconds(4 * ScriptedSink::kStallMs + 2000)));
    const Message& notice = log_.Messages().back();
    EXPECT_EQ(notice.message, MM_WOM_CLOSE);
    EXPECT_EQ(notice.wParam, WPARAM{1});
    EXPECT_EQ(notice.lParam, c.result);
    log_.PumpFor(milliseconds(30));
    EXPECT_EQ(log_.Count(MM_WOM_CLOSE), 1u);
    script_->Release();
    EXPECT_TRUE(script_->WaitDestroyed(milliseconds(5000)));
  }
}

// Without an owner to keep it alive (a device not owned by a shared_ptr), the close plays out
// within the call; a play-out that never ends or fails still closes (MM_WOM_CLOSE follows at
// once) but is not reported as a clean end.
TEST_F(FeederTest, AClosePlayingOutWithinTheCallReportsAFailedPlayOut) {
  struct Case {
    const char* name;
    Hang hang;
    int drainError;
  };
  const Case cases[] = {{"drain_hangs", Hang::Drain, 0}, {"drain_fails", Hang::None, -EIO}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script_ = std::make_shared<Script>();
    script_->hang = c.hang;
    script_->drainError = c.drainError;
    log_.Clear();
    buffers_.clear();
    auto feeder = std::make_unique<Feeder>(std::make_unique<ScriptedSink>(script_));
    auto device = std::make_unique<WaveDevice>(1, log_.Window(), wavetest::Pcm(8000, 4, 8), std::move(feeder));
    device->Start();
    Make({8000});
    ASSERT_EQ(device->Prepare(&buffers_[0]->hdr, kHdr), MMSYSERR_NOERROR);
    ASSERT_EQ(device->Write(&buffers_[0]->hdr, kHdr), MMSYSERR_NOERROR);
    ASSERT_TRUE(AllDone());
    ASSERT_EQ(device->Unprepare(&buffers_[0]->hdr, kHdr), MMSYSERR_NOERROR);
    const milliseconds blocked = Timed([&] { EXPECT_EQ(device->Close(), MMSYSERR_NODRIVER); });
    EXPECT_LT(blocked.count(), 4 * ScriptedSink::kStallMs + 500) << blocked.count() << " ms";
    log_.PumpFor(milliseconds(0));
    EXPECT_EQ(log_.Count(MM_WOM_CLOSE), 1u);
    device.reset();
    script_->Release();
    EXPECT_TRUE(script_->WaitDestroyed(milliseconds(5000)));
  }
}

// A write that fails: every header comes back, including those the device took part of, and
// every later call but the close is refused, so that the player reports the failure.
TEST_F(FeederTest, AFailingWriteFailsTheDevice) {
  script_->writeFailsAfter = 10000;
  script_->chunk = 3000;
  Open();
  Make({8000, 8000, 8000});
  Queue(0, 3);
  ASSERT_TRUE(AllDone());
  EXPECT_EQ(log_.Done(), Headers());
  for (auto& b : buffers_) EXPECT_EQ(b->hdr.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
  EXPECT_EQ(device_->Write(&buffers_[0]->hdr, kHdr), MMSYSERR_NODRIVER);
  EXPECT_EQ(device_->Reset(), MMSYSERR_NODRIVER);
  EXPECT_EQ(device_->Close(), MMSYSERR_NOERROR);
  std::lock_guard lock(script_->mutex);
  const std::vector<char> all = All();
  EXPECT_EQ(script_->bytes, std::vector<char>(all.begin(), all.begin() + 10000));
}

}  // namespace
}  // namespace quillon::platform::wave
