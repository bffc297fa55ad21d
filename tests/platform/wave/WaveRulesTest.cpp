// SPDX-License-Identifier: MIT
// Result codes and header flags of the waveOut* calls. Every case runs on a scripted device
// and on the real Null output, since both must keep the same rules. The device is paused
// during each case so that written headers stay queued on the real one too.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "MessageLog.hpp"
#include "platform/wave/ScriptedWaveBackend.hpp"
#include <quillon/platform/wave/wave.hpp>
#include "tests/support/AlsaCapture.hpp"

namespace quillon::platform {
namespace {

using wavetest::Buffer;
using wavetest::MessageLog;

// Checks the flags, result codes and messages of the waveOut calls, with the test parameter
// choosing the device. The fixture opens and pauses one device, and a test then prepares and
// writes headers on it. HandBack releases them in the way the chosen backend offers and pumps
// until their messages have arrived. Whether scripted_ is set tells the two set-ups apart after
// SetUp. Every queued header has to be handed back before its buffer goes away and before the
// device is closed.
enum class Backend { Scripted, NullOutput };
constexpr UINT kHdr = sizeof(WAVEHDR);

class WaveRules : public ::testing::TestWithParam<Backend> {
 protected:
  // The scripted backend has to be installed before the devices are counted or opened, or the
  // calls would reach the real ones. For the Null output scripted_ stays null.
  void SetUp() override {
    if (GetParam() == Backend::Scripted) scripted_ = ScriptedWaveBackend::Install(2, 1);
    // The Null output is always the last device.
    device_ = GetParam() == Backend::Scripted ? 0 : waveOutGetNumDevs() - 1;
    ASSERT_EQ(waveOutOpen(&h_, device_, &format_, log_.Window(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutPause(h_), MMSYSERR_NOERROR);
  }
  // The order matters: a queued header can be neither unprepared nor left behind by a close, so
  // the reset comes first. Only the close is checked, because a test may leave a_ and b_ in
  // differing states.
  void TearDown() override {
    waveOutReset(h_);
    for (Buffer* b : {&a_, &b_}) waveOutUnprepareHeader(h_, &b->hdr, kHdr);
    EXPECT_EQ(waveOutClose(h_), MMSYSERR_NOERROR);
  }
  // Lets the device hand back the `n` headers queued, and waits for their MM_WOM_DONE.
  void HandBack(size_t n) {
    // Counted before anything is released, so done messages from an earlier round are not taken
    // for these.
    const size_t before = log_.Count(MM_WOM_DONE);
    // The scripted device returns headers on command and stays paused. The Null output has to be
    // restarted to play them and keeps running afterwards, so a test that wants headers held again
    // must pause it first.
    if (scripted_)
      EXPECT_EQ(scripted_->ReturnAll(), n);
    else
      EXPECT_EQ(waveOutRestart(h_), MMSYSERR_NOERROR);
    EXPECT_TRUE(log_.PumpUntil([&] { return log_.Count(MM_WOM_DONE) == before + n; }));
  }

  // Declared first so that it is in place before the other members and outlasts them.
  testsupport::AlsaCapture capture_;  // keeps the real devices off the machine's sound set-up
  std::shared_ptr<ScriptedWaveBackend> scripted_;
  MessageLog log_;
  WAVEFORMATEX format_ = wavetest::Pcm(44100, 2, 16);
  UINT device_ = 0;
  HWAVEOUT h_ = 0;
  // At 4 bytes a frame, 4000 bytes are 1000 whole frames, about 23 ms at 44100 Hz, which keeps
  // HandBack short on the real device.
  Buffer a_{4000, 1}, b_{4000, 2};
};

TEST_P(WaveRules, HeaderFlagsFollowPrepareWriteDoneUnprepare) {
  a_.hdr.dwFlags = WHDR_DONE;  // as left by an earlier playback
  ASSERT_EQ(waveOutPrepareHeader(h_, &a_.hdr, kHdr), MMSYSERR_NOERROR);
  // Prepare only adds its own flag and leaves the old WHDR_DONE alone. It is the write that clears
  // WHDR_DONE, as the next check shows.
  EXPECT_EQ(a_.hdr.dwFlags, WHDR_DONE | WHDR_PREPARED);
  ASSERT_EQ(waveOutWrite(h_, &a_.hdr, kHdr), MMSYSERR_NOERROR);
  EXPECT_EQ(a_.hdr.dwFlags, WHDR_PREPARED | WHDR_INQUEUE);

  HandBack(1);
  EXPECT_EQ(a_.hdr.dwFlags, WHDR_PREPARED | WHDR_DONE);
  const wavetest::Message& done = log_.Messages().back();
  EXPECT_EQ(done.message, MM_WOM_DONE);
  // The message carries the handle in wParam and the header's address in lParam, which is how a
  // receiver knows which buffer is free.
  EXPECT_EQ(done.wParam, h_);
  EXPECT_EQ(done.lParam, reinterpret_cast<LPARAM>(&a_.hdr));

  ASSERT_EQ(waveOutUnprepareHeader(h_, &a_.hdr, kHdr), MMSYSERR_NOERROR);
  EXPECT_EQ(a_.hdr.dwFlags, WHDR_DONE);
}

// One call sequence and its outcome. Only the result of the last call is returned, and flagsAfter
// is compared with the whole flag word, so an extra flag fails the case too.
struct HeaderCase {
  const char* what;
  std::function<MMRESULT(HWAVEOUT, WAVEHDR*)> call;  // on header a, from its initial state
  MMRESULT code;
  uint32_t flagsAfter;
};

TEST_P(WaveRules, HeaderCallsAnswerTheWindowsCodes) {
  auto prepare = [](HWAVEOUT h, WAVEHDR* x) { return waveOutPrepareHeader(h, x, kHdr); };
  auto write = [](HWAVEOUT h, WAVEHDR* x) { return waveOutWrite(h, x, kHdr); };
  // Results of the leading calls are dropped, but a failure there would show in the final code or
  // flags. In "write while queued" the first write queues the header, the second is refused, and
  // the flags stay prepared and in queue.
  const HeaderCase cases[] = {
      {"write unprepared", write, WAVERR_UNPREPARED, 0},
      {"unprepare while queued",
       [&](HWAVEOUT h, WAVEHDR* x) { prepare(h, x); write(h, x); return waveOutUnprepareHeader(h, x, kHdr); },
       WAVERR_STILLPLAYING, WHDR_PREPARED | WHDR_INQUEUE},
      {"close while queued",
       [&](HWAVEOUT h, WAVEHDR* x) { prepare(h, x); write(h, x); return waveOutClose(h); },
       WAVERR_STILLPLAYING, WHDR_PREPARED | WHDR_INQUEUE},
      {"write while queued",
       [&](HWAVEOUT h, WAVEHDR* x) { prepare(h, x); write(h, x); return write(h, x); },
       WAVERR_STILLPLAYING, WHDR_PREPARED | WHDR_INQUEUE},
      {"prepare twice", [&](HWAVEOUT h, WAVEHDR* x) { prepare(h, x); return prepare(h, x); },
       MMSYSERR_NOERROR, WHDR_PREPARED},
      {"unprepare unprepared", [](HWAVEOUT h, WAVEHDR* x) { return waveOutUnprepareHeader(h, x, kHdr); },
       MMSYSERR_NOERROR, 0},
      {"short header size", [](HWAVEOUT h, WAVEHDR* x) { return waveOutPrepareHeader(h, x, kHdr - 1); },
       MMSYSERR_INVALPARAM, 0},
      {"no buffer", [](HWAVEOUT h, WAVEHDR* x) { x->lpData = nullptr; return waveOutPrepareHeader(h, x, kHdr); },
       MMSYSERR_INVALPARAM, 0},
      {"null header", [](HWAVEOUT h, WAVEHDR*) { return waveOutWrite(h, nullptr, kHdr); },
       MMSYSERR_INVALPARAM, 0},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new buffer for each case, because cases leave flags behind and "no buffer" clears lpData.
    // It lives for one pass only, so the reset below must take it off the queue before it is
    // destroyed.
    Buffer x(4000, 9);
    EXPECT_EQ(c.call(h_, &x.hdr), c.code);
    EXPECT_EQ(x.hdr.dwFlags, c.flagsAfter);
    // The device is still open and serves the next case; the reset hands back what was queued.
    ASSERT_EQ(waveOutReset(h_), MMSYSERR_NOERROR);
    EXPECT_EQ(x.hdr.dwFlags & WHDR_INQUEUE, 0u);
    // Not checked, as some cases never prepare the header. Unpreparing such a header does no harm.
    waveOutUnprepareHeader(h_, &x.hdr, kHdr);
  }
}

TEST_P(WaveRules, StaleAndMadeUpHandlesAnswerInvalidHandle) {
  // Opened beside the fixture's own device, so one device has to take several handles at once.
  HWAVEOUT closed = 0;
  ASSERT_EQ(waveOutOpen(&closed, device_, &format_, log_.Window(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutClose(closed), MMSYSERR_NOERROR);
  // Handles are not reused: opening again never brings the closed value back to life.
  HWAVEOUT reopened = 0;
  ASSERT_EQ(waveOutOpen(&reopened, device_, &format_, log_.Window(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  EXPECT_NE(reopened, closed);

  // A handle that has been closed, zero, an arbitrary number, the live handle with one bit
  // flipped, and the address of an ordinary object. The flipped bit shows that a near match is not
  // enough.
  const HWAVEOUT handles[] = {closed, 0, 0x12345678, h_ ^ 0x40, reinterpret_cast<HWAVEOUT>(&a_)};
  for (HWAVEOUT bad : handles) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(waveOutPrepareHeader(bad, &b_.hdr, kHdr), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutUnprepareHeader(bad, &b_.hdr, kHdr), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutWrite(bad, &b_.hdr, kHdr), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutReset(bad), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutPause(bad), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutRestart(bad), MMSYSERR_INVALHANDLE);
    SetLastError(0);
    EXPECT_EQ(waveOutClose(bad), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(GetLastError(), MMSYSERR_INVALHANDLE);
    // A refused handle must leave the header untouched, so no call may set flags before it has
    // checked the handle.
    EXPECT_EQ(b_.hdr.dwFlags, 0u);
  }
  // The handle opened after the closed one still works after all the refused calls.
  EXPECT_EQ(waveOutClose(reopened), MMSYSERR_NOERROR);
}

TEST_P(WaveRules, OpenRefusesBadArguments) {
  // Changes a copy of the good format, so each case carries only the faults written in its row.
  auto with = [&](auto change) {
    WAVEFORMATEX f = format_;
    change(f);
    return f;
  };
  // Rows that change one field keep the dependent ones in step, so that only the intended fault is
  // present. Float samples of 32 bits in two channels need a block align of 8, and 12 bits in two
  // channels give 3. The block align row alone breaks that sum, with 3 where 16-bit stereo needs
  // 4.
  const struct {
    const char* what;
    UINT device;
    WAVEFORMATEX format;
    std::uintptr_t callback;
    uint32_t flags;
    MMRESULT code;
  } cases[] = {
      {"device id equal to the count", waveOutGetNumDevs(), format_, log_.Window(), CALLBACK_WINDOW, MMSYSERR_BADDEVICEID},
      {"float samples", device_, with([](auto& f) { f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT; f.wBitsPerSample = 32; f.nBlockAlign = 8; f.nAvgBytesPerSec = 44100 * 8; }),
       log_.Window(), CALLBACK_WINDOW, WAVERR_BADFORMAT},
      {"block align not channels x bytes", device_, with([](auto& f) { f.nBlockAlign = 3; }), log_.Window(), CALLBACK_WINDOW, WAVERR_BADFORMAT},
      {"no channels", device_, with([](auto& f) { f.nChannels = 0; f.nBlockAlign = 0; f.nAvgBytesPerSec = 0; }), log_.Window(), CALLBACK_WINDOW, WAVERR_BADFORMAT},
      {"rate 0", device_, with([](auto& f) { f.nSamplesPerSec = 0; f.nAvgBytesPerSec = 0; }), log_.Window(), CALLBACK_WINDOW, WAVERR_BADFORMAT},
      {"12 bits", device_, with([](auto& f) { f.wBitsPerSample = 12; f.nBlockAlign = 3; f.nAvgBytesPerSec = 44100 * 3; }), log_.Window(), CALLBACK_WINDOW, WAVERR_BADFORMAT},
      {"callback function", device_, format_, 0x1234, 0x00030000, MMSYSERR_INVALFLAG},
      {"callback that is no window", device_, format_, log_.Window() + 0x1000, CALLBACK_WINDOW, MMSYSERR_INVALPARAM},
  };
  // The fixture has already opened one device, so the count is compared with this value rather
  // than with zero.
  const size_t opensBefore = scripted_ ? scripted_->OpenCount() : 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts at a nonzero value, so the zero checked below proves that a failed open clears the
    // handle.
    HWAVEOUT out = 0x77;
    EXPECT_EQ(waveOutOpen(&out, c.device, &c.format, c.callback, 0, c.flags), c.code);
    EXPECT_EQ(out, 0u);
    // A query needs no place for a handle and must give the same answer as the real open.
    EXPECT_EQ(waveOutOpen(nullptr, c.device, &c.format, c.callback, 0, c.flags | WAVE_FORMAT_QUERY), c.code);
  }
  HWAVEOUT out = 0;
  // Stands outside the table because the rows hold their format by value and cannot express a null
  // one.
  EXPECT_EQ(waveOutOpen(&out, device_, nullptr, log_.Window(), 0, CALLBACK_WINDOW), MMSYSERR_INVALPARAM);
  // A query of a good format opens nothing.
  EXPECT_EQ(waveOutOpen(nullptr, device_, &format_, log_.Window(), 0, CALLBACK_WINDOW | WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
  // Leaves time for a stray open message to arrive before they are counted.
  log_.PumpFor(std::chrono::milliseconds(20));
  EXPECT_EQ(log_.Count(MM_WOM_OPEN), 1u);  // the fixture's own device only
  if (scripted_) {
    EXPECT_EQ(scripted_->OpenCount(), opensBefore);
  }
}

// The generator puts the backend's name at the end of each test name, so a failure shows which
// device broke the rule.
INSTANTIATE_TEST_SUITE_P(Backends, WaveRules, ::testing::Values(Backend::Scripted, Backend::NullOutput),
                         [](const auto& info) { return info.param == Backend::Scripted ? "Scripted" : "NullOutput"; });

}  // namespace
}  // namespace quillon::platform
