// SPDX-License-Identifier: MIT
// Null output: plays nothing, in real time, and sleeps while it has nothing to do.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "MessageLog.hpp"
#include <quillon/platform/wave/wave.hpp>
#include "tests/support/AlsaCapture.hpp"

namespace quillon::platform {
namespace {

using namespace std::chrono_literals;
using wavetest::Buffer;
using wavetest::MessageLog;
constexpr UINT kHdr = sizeof(WAVEHDR);

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class NullOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    id_ = waveOutGetNumDevs() - 1;
    WAVEOUTCAPS caps{};
    ASSERT_EQ(waveOutGetDevCapsA(id_, &caps, sizeof caps), MMSYSERR_NOERROR);
    ASSERT_STREQ(caps.szPname, "Null output");
    // 10 headers of 50 ms: half a second of audio.
    for (unsigned i = 0; i < 10; ++i) buffers_.push_back(std::make_unique<Buffer>(format_.nAvgBytesPerSec / 20, i));
    ASSERT_EQ(waveOutOpen(&h_, id_, &format_, log_.Window(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  }
  void TearDown() override {
    waveOutReset(h_);
    for (auto& b : buffers_) waveOutUnprepareHeader(h_, &b->hdr, kHdr);
    EXPECT_EQ(waveOutClose(h_), MMSYSERR_NOERROR);
  }
  void WriteAll() {
    for (auto& b : buffers_) {
      ASSERT_EQ(waveOutPrepareHeader(h_, &b->hdr, kHdr), MMSYSERR_NOERROR);
      ASSERT_EQ(waveOutWrite(h_, &b->hdr, kHdr), MMSYSERR_NOERROR);
    }
  }
  size_t Done() const { return log_.Count(MM_WOM_DONE); }

  testsupport::AlsaCapture capture_;  // keeps the device list off the machine's sound set-up
  WAVEFORMATEX format_ = wavetest::Pcm(44100, 2, 16);
  UINT id_ = 0;
  HWAVEOUT h_ = 0;
  MessageLog log_;
  std::vector<std::unique_ptr<Buffer>> buffers_;
};

TEST_F(NullOutput, TakesAudioInRealTime) {
  const auto start = std::chrono::steady_clock::now();
  WriteAll();
  ASSERT_TRUE(log_.PumpUntil([&] { return Done() == 10; }));
  // Coarse: half a second of audio is not swallowed at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  ASSERT_EQ(log_.Done().size(), 10u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(log_.Done()[i], &buffers_[i]->hdr);
}

TEST_F(NullOutput, IdleDeviceCostsNoCpu) {
  const double before = CpuSeconds();
  log_.PumpFor(300ms);
  EXPECT_LT(CpuSeconds() - before, 0.05);
}

TEST_F(NullOutput, PauseStopsTheClockCostsNoCpuAndRestartLosesNothing) {
  WriteAll();
  ASSERT_TRUE(log_.PumpUntil([&] { return Done() >= 2; }));
  ASSERT_EQ(waveOutPause(h_), MMSYSERR_NOERROR);
  log_.PumpFor(10ms);  // a notice posted just before the pause
  const size_t held = Done();
  const double before = CpuSeconds();
  log_.PumpFor(300ms);
  EXPECT_LT(CpuSeconds() - before, 0.05);
  EXPECT_EQ(Done(), held);
  EXPECT_LT(held, 10u);

  ASSERT_EQ(waveOutRestart(h_), MMSYSERR_NOERROR);
  ASSERT_TRUE(log_.PumpUntil([&] { return Done() == 10; }));
  ASSERT_EQ(log_.Done().size(), 10u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(log_.Done()[i], &buffers_[i]->hdr);
}

// The calls may come from any thread; the notices still reach the window's own thread, each
// header exactly once.
TEST_F(NullOutput, CallsFromAnotherThreadNotifyTheWindowThread) {
  std::thread worker([&] {
    WriteAll();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(waveOutPause(h_), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutRestart(h_), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutReset(h_), MMSYSERR_NOERROR);
  });
  ASSERT_TRUE(log_.PumpUntil([&] { return Done() == 10; }));
  worker.join();
  log_.PumpFor(20ms);
  ASSERT_EQ(log_.Done().size(), 10u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(log_.Done()[i], &buffers_[i]->hdr);
}

}  // namespace
}  // namespace quillon::platform
