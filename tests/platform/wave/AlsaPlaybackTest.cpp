// SPDX-License-Identifier: MIT
// Playback through the real ALSA layer, captured by the file plugin: the bytes that come out,
// the notifications, reset, pause, under-runs and a device that fails.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "MessageLog.hpp"
#include <quillon/platform/wave/wave.hpp>
#include "tests/support/AlsaCapture.hpp"

namespace quillon::platform {
namespace {

using testsupport::AlsaCapture;
using wavetest::Buffer;
using wavetest::MessageLog;
constexpr UINT kHdr = sizeof(WAVEHDR);

class AlsaPlayback : public ::testing::Test {
 protected:
  HWAVEOUT OpenMapper(const WAVEFORMATEX& format) {
    HWAVEOUT h = 0;
    EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &format, log_.Window(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    return h;
  }
  // Buffers of the given sizes in frames, each with its own bytes.
  void MakeBuffers(const std::vector<size_t>& frames, size_t frameBytes) {
    for (size_t f : frames) buffers_.push_back(std::make_unique<Buffer>(f * frameBytes, static_cast<unsigned>(buffers_.size() + 1)));
  }
  void Write(HWAVEOUT h, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      ASSERT_EQ(waveOutPrepareHeader(h, &buffers_[i]->hdr, kHdr), MMSYSERR_NOERROR);
      ASSERT_EQ(waveOutWrite(h, &buffers_[i]->hdr, kHdr), MMSYSERR_NOERROR);
    }
  }
  bool WaitDone(size_t n) {
    return log_.PumpUntil([&] { return log_.Count(MM_WOM_DONE) >= n; });
  }
  void UnprepareAndClose(HWAVEOUT h) {
    for (auto& b : buffers_) EXPECT_EQ(waveOutUnprepareHeader(h, &b->hdr, kHdr), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(log_.PumpUntil([&] { return log_.Count(MM_WOM_CLOSE) == 1; }));
  }
  std::vector<WAVEHDR*> Headers(size_t from, size_t to) const {
    std::vector<WAVEHDR*> v;
    for (size_t i = from; i < to; ++i) v.push_back(&buffers_[i]->hdr);
    return v;
  }
  std::vector<uint8_t> Bytes(size_t from, size_t to) const {
    std::vector<uint8_t> v;
    for (size_t i = from; i < to; ++i) v.insert(v.end(), buffers_[i]->data.begin(), buffers_[i]->data.end());
    return v;
  }

  MessageLog log_;
  std::vector<std::unique_ptr<Buffer>> buffers_;
};

class AlsaFormats : public AlsaPlayback, public ::testing::WithParamInterface<WAVEFORMATEX> {};

TEST_P(AlsaFormats, EveryByteComesOutInOrderWithOneDonePerHeader) {
  const WAVEFORMATEX f = GetParam();
  AlsaCapture cap;
  MakeBuffers({2000, 1, 777, 12000, 5}, f.nBlockAlign);
  const HWAVEOUT h = OpenMapper(f);
  Write(h, 0, buffers_.size());
  ASSERT_TRUE(WaitDone(buffers_.size()));
  log_.PumpFor(std::chrono::milliseconds(30));  // no second notice for any header
  EXPECT_EQ(log_.Done(), Headers(0, buffers_.size()));
  for (auto& b : buffers_) EXPECT_EQ(b->hdr.dwFlags, WHDR_PREPARED | WHDR_DONE);
  UnprepareAndClose(h);

  const auto& messages = log_.Messages();
  EXPECT_EQ(messages.front().message, MM_WOM_OPEN);
  EXPECT_EQ(messages.back().message, MM_WOM_CLOSE);
  EXPECT_EQ(messages.back().wParam, h);
  EXPECT_EQ(cap.Bytes(), Bytes(0, buffers_.size()));
}

INSTANTIATE_TEST_SUITE_P(Pcm, AlsaFormats,
                         ::testing::Values(wavetest::Pcm(11025, 1, 8), wavetest::Pcm(44100, 2, 16),
                                           wavetest::Pcm(48000, 2, 24), wavetest::Pcm(96000, 1, 32)),
                         [](const auto& info) {
                           return std::to_string(info.param.nSamplesPerSec) + "Hz_" +
                                  std::to_string(info.param.nChannels) + "ch_" +
                                  std::to_string(info.param.wBitsPerSample) + "bit";
                         });

// Headers whose lengths are not whole frames: the device gets exactly their bytes one after
// another (a part frame at a header's end is completed by the next header), only a part frame
// left at the very end is dropped. Every channel count and sample width.
TEST_F(AlsaPlayback, HeadersOfPartFramesReachTheDeviceAsOneUnbrokenStream) {
  for (uint16_t channels = 1; channels <= 8; ++channels) {
    for (uint16_t bits : {8, 16, 24, 32}) {
      const WAVEFORMATEX f = wavetest::Pcm(8000, channels, bits);
      if (f.nBlockAlign == 1) continue;  // every length is whole frames
      SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(bits) + " bits");
      buffers_.clear();
      log_.PumpFor(std::chrono::milliseconds(0));
      const size_t before = log_.Count(MM_WOM_DONE);
      const size_t closes = log_.Count(MM_WOM_CLOSE);
      AlsaCapture cap;
      for (size_t bytes : {size_t{8000}, size_t{4003}, size_t{1}, size_t{8000}, size_t{6}, size_t{2001}, size_t{7777}})
        buffers_.push_back(std::make_unique<Buffer>(bytes, static_cast<unsigned>(buffers_.size() + channels * 10 + bits)));
      HWAVEOUT h = 0;
      ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, log_.Window(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
      Write(h, 0, buffers_.size());
      ASSERT_TRUE(log_.PumpUntil([&] { return log_.Count(MM_WOM_DONE) == before + buffers_.size(); }));
      for (auto& b : buffers_) EXPECT_EQ(waveOutUnprepareHeader(h, &b->hdr, kHdr), MMSYSERR_NOERROR);
      ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
      // Played out once the close notice comes.
      ASSERT_TRUE(log_.PumpUntil([&] { return log_.Count(MM_WOM_CLOSE) == closes + 1; }));
      std::vector<uint8_t> expect = Bytes(0, buffers_.size());
      expect.resize(expect.size() - expect.size() % f.nBlockAlign);
      EXPECT_EQ(cap.Bytes(), expect);
    }
  }
}

TEST_F(AlsaPlayback, ResetHandsEveryQueuedHeaderBackAtOnce) {
  AlsaCapture cap;
  const WAVEFORMATEX f = wavetest::Pcm(44100, 2, 16);
  MakeBuffers({1000, 1000, 1000, 1000}, f.nBlockAlign);
  const HWAVEOUT h = OpenMapper(f);
  ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
  Write(h, 0, 4);
  ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
  // Handed back before the reset returns, notices already posted.
  for (auto& b : buffers_) EXPECT_EQ(b->hdr.dwFlags, WHDR_PREPARED | WHDR_DONE);
  log_.PumpFor(std::chrono::milliseconds(0));
  EXPECT_EQ(log_.Done(), Headers(0, 4));
  UnprepareAndClose(h);
  EXPECT_TRUE(cap.Bytes().empty());
}

class AlsaPause : public AlsaPlayback, public ::testing::WithParamInterface<bool> {};

// Devices that cannot pause are paused by dropping what they hold.
TEST_P(AlsaPause, PauseHoldsOutputAndRestartLosesNothing) {
  AlsaCapture cap({.canPause = GetParam()});
  const WAVEFORMATEX f = wavetest::Pcm(44100, 2, 16);
  MakeBuffers({3000, 3000, 2500, 2500, 2500}, f.nBlockAlign);
  const HWAVEOUT h = OpenMapper(f);
  Write(h, 0, 2);
  ASSERT_TRUE(WaitDone(2));
  ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
  const size_t heldAt = cap.Bytes().size();
  Write(h, 2, 5);
  log_.PumpFor(std::chrono::milliseconds(200));
  EXPECT_EQ(log_.Count(MM_WOM_DONE), 2u);
  EXPECT_EQ(cap.Bytes().size(), heldAt);
  EXPECT_EQ(buffers_[2]->hdr.dwFlags, WHDR_PREPARED | WHDR_INQUEUE);

  ASSERT_EQ(waveOutRestart(h), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitDone(5));
  EXPECT_EQ(log_.Done(), Headers(0, 5));
  UnprepareAndClose(h);
  EXPECT_EQ(cap.Bytes(), Bytes(0, 5));
}

INSTANTIATE_TEST_SUITE_P(Device, AlsaPause, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "CanPause" : "CannotPause"; });

TEST_F(AlsaPlayback, UnderrunRecoversSilently) {
  AlsaCapture cap({.underrunAtFrames = 1500});
  const WAVEFORMATEX f = wavetest::Pcm(22050, 2, 16);
  MakeBuffers({1000, 1000, 1000, 1000}, f.nBlockAlign);
  const HWAVEOUT h = OpenMapper(f);
  Write(h, 0, 4);
  ASSERT_TRUE(WaitDone(4));
  EXPECT_EQ(log_.Done(), Headers(0, 4));
  UnprepareAndClose(h);
  EXPECT_EQ(cap.Bytes(), Bytes(0, 4));
}

// A device that plays in real time and reports room while it has less than a period free (it
// refuses a larger write with EAGAIN then): offered what it has room for, it plays everything.
TEST_F(AlsaPlayback, ADeviceWithLittleRoomIsOfferedWhatFitsAndPlaysEverything) {
  AlsaCapture cap({.paced = true});
  const WAVEFORMATEX f = wavetest::Pcm(8000, 2, 16);
  // 1.2 s of audio: twice the device's buffer.
  MakeBuffers(std::vector<size_t>(12, 800), f.nBlockAlign);
  const HWAVEOUT h = OpenMapper(f);
  Write(h, 0, buffers_.size());
  ASSERT_TRUE(WaitDone(buffers_.size()));
  UnprepareAndClose(h);
  EXPECT_EQ(cap.Bytes(), Bytes(0, buffers_.size()));
}

// A device that reports an under-run however often it is recovered (a sound server's dead
// connection) has failed: its headers come back at once and later calls are refused.
TEST_F(AlsaPlayback, ADeviceThatNeverRecoversFromAnUnderrunFails) {
  AlsaCapture cap({.underrunAtFrames = 1500, .underrunForever = true});
  const WAVEFORMATEX f = wavetest::Pcm(22050, 2, 16);
  MakeBuffers({1000, 1000, 1000, 1000}, f.nBlockAlign);
  const HWAVEOUT h = OpenMapper(f);
  const auto start = std::chrono::steady_clock::now();
  Write(h, 0, 4);
  ASSERT_TRUE(WaitDone(4));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(log_.Done(), Headers(0, 4));
  EXPECT_EQ(waveOutPause(h), MMSYSERR_NODRIVER);
  EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

// A device whose open does not answer (a stopped sound server): asking for its formats and
// opening it each give up within a few seconds, and the next device opens as usual.
TEST_F(AlsaPlayback, ADeviceThatDoesNotAnswerItsOpenIsGivenUpOn) {
  constexpr auto kDelay = std::chrono::milliseconds(3000);
  const WAVEFORMATEX f = wavetest::Pcm(44100, 2, 16);
  {
    AlsaCapture cap({.openDelayMs = static_cast<unsigned>(kDelay.count())});
    const auto start = std::chrono::steady_clock::now();
    ASSERT_GE(waveOutGetNumDevs(), 2u);
    WAVEOUTCAPS caps{};
    EXPECT_EQ(waveOutGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.dwFormats, 0u);
    const auto listed = std::chrono::steady_clock::now();
    HWAVEOUT h = 0;
    EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, log_.Window(), 0, CALLBACK_WINDOW), MMSYSERR_NODRIVER);
    const auto opened = std::chrono::steady_clock::now();
    EXPECT_LT(listed - start, std::chrono::milliseconds(2500));
    EXPECT_LT(opened - listed, std::chrono::milliseconds(2500));
    // The opens left behind finish before the configuration they read goes away.
    std::this_thread::sleep_until(listed + kDelay + std::chrono::milliseconds(200));
  }
  AlsaCapture cap;
  MakeBuffers({100}, f.nBlockAlign);
  const HWAVEOUT h = OpenMapper(f);
  Write(h, 0, 1);
  ASSERT_TRUE(WaitDone(1));
  UnprepareAndClose(h);
  EXPECT_EQ(cap.Bytes(), Bytes(0, 1));
}

// The heard clock, through a device that plays in real time: the position follows the clock
// (never ahead of it, behind it by no more than a device period once playing), never goes
// back, stands still while paused, goes on after the restart and starts from 0 again after a
// reset; frames and bytes agree, and a type other than those two is answered in bytes.
TEST_F(AlsaPlayback, PositionIsTheAudioBeingHeardNow) {
  using std::chrono::milliseconds;
  AlsaCapture cap({.paced = true});
  const WAVEFORMATEX f = wavetest::Pcm(8000, 2, 16);
  MakeBuffers(std::vector<size_t>(25, 800), f.nBlockAlign);  // 2.5 s
  const HWAVEOUT h = OpenMapper(f);
  auto position = [h](UINT type) {
    MMTIME t{};
    t.wType = type;
    EXPECT_EQ(waveOutGetPosition(h, &t, sizeof t), MMSYSERR_NOERROR);
    EXPECT_EQ(t.wType, type == TIME_SAMPLES ? TIME_SAMPLES : TIME_BYTES);
    return type == TIME_SAMPLES ? t.u.sample : t.u.cb / 4;
  };
  EXPECT_EQ(position(TIME_SAMPLES), 0u);
  const auto start = std::chrono::steady_clock::now();
  Write(h, 0, buffers_.size());
  uint32_t last = 0;
  for (int i = 0; i < 16; ++i) {
    log_.PumpFor(milliseconds(50));
    const uint32_t now = position(i % 2 ? TIME_SAMPLES : TIME_BYTES);
    const double clock = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 8000;
    EXPECT_GE(now, last);
    EXPECT_LE(now, clock + 80) << "ahead of the clock at step " << i;
    if (i >= 6) {
      EXPECT_GE(now, clock - 0.25 * 8000) << "behind the clock at step " << i;
    }
    last = now;
  }
  ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
  const uint32_t paused = position(TIME_SAMPLES);
  EXPECT_GE(paused, last);
  log_.PumpFor(milliseconds(200));
  EXPECT_EQ(position(TIME_SAMPLES), paused);
  EXPECT_EQ(position(TIME_MS), paused);
  ASSERT_EQ(waveOutRestart(h), MMSYSERR_NOERROR);
  log_.PumpFor(milliseconds(500));
  const uint32_t resumed = position(TIME_SAMPLES);
  EXPECT_GT(resumed, paused + 1600);
  EXPECT_LT(resumed, paused + 4400);
  ASSERT_EQ(waveOutReset(h), MMSYSERR_NOERROR);
  EXPECT_EQ(position(TIME_BYTES), 0u);
  MMTIME t{};
  EXPECT_EQ(waveOutGetPosition(h, nullptr, sizeof t), MMSYSERR_INVALPARAM);
  EXPECT_EQ(waveOutGetPosition(h, &t, sizeof t - 1), MMSYSERR_INVALPARAM);
  UnprepareAndClose(h);
  EXPECT_EQ(waveOutGetPosition(h, &t, sizeof t), MMSYSERR_INVALHANDLE);
}

TEST_F(AlsaPlayback, FailingDeviceHandsBackEveryHeaderAndRefusesLaterCalls) {
  AlsaCapture cap({.failAfterFrames = 2500});
  const WAVEFORMATEX f = wavetest::Pcm(44100, 2, 16);
  MakeBuffers({1000, 1000, 1000, 1000, 1000, 1000}, f.nBlockAlign);
  const HWAVEOUT h = OpenMapper(f);
  // Queued while paused, so that the device fails with all of them queued rather than
  // refusing the later writes.
  ASSERT_EQ(waveOutPause(h), MMSYSERR_NOERROR);
  Write(h, 0, 6);
  ASSERT_EQ(waveOutRestart(h), MMSYSERR_NOERROR);
  ASSERT_TRUE(WaitDone(6));
  EXPECT_EQ(log_.Done(), Headers(0, 6));
  for (auto& b : buffers_) EXPECT_EQ(b->hdr.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);

  EXPECT_EQ(waveOutWrite(h, &buffers_[0]->hdr, kHdr), MMSYSERR_NODRIVER);
  EXPECT_EQ(waveOutPause(h), MMSYSERR_NODRIVER);
  EXPECT_EQ(waveOutRestart(h), MMSYSERR_NODRIVER);
  SetLastError(0);
  EXPECT_EQ(waveOutReset(h), MMSYSERR_NODRIVER);
  EXPECT_EQ(GetLastError(), MMSYSERR_NODRIVER);
  EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
  ASSERT_TRUE(log_.PumpUntil([&] { return log_.Count(MM_WOM_CLOSE) == 1; }));
  // What the device took before it failed was played, and nothing else.
  const std::vector<uint8_t> all = Bytes(0, 6);
  EXPECT_EQ(cap.Bytes(), std::vector<uint8_t>(all.begin(), all.begin() + 2500 * f.nBlockAlign));
}

}  // namespace
}  // namespace quillon::platform
