// SPDX-License-Identifier: MIT
// The scripted backend's own contract: it holds headers until told, fails one call on
// request, vanishes, and records what it was asked to do.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "MessageLog.hpp"
#include "platform/wave/ScriptedWaveBackend.hpp"
#include <quillon/platform/wave/wave.hpp>
#include "tests/support/AlsaCapture.hpp"

namespace quillon::platform {
namespace {

using wavetest::Buffer;
using wavetest::MessageLog;
using Call = ScriptedWaveBackend::Call;
// Drives a ScriptedWaveBackend through the public waveOut and waveIn calls and checks what comes
// back in three places: result codes, flags in the caller's headers, and window messages gathered
// by MessageLog. Tests that play open a device, prepare and write headers, then tell the backend
// when to return them. Flags change at once, while messages are seen only after a pump, so the
// tests read the flags first and pump afterwards. The last test does without the fixture because
// it looks at what happens after the backend is gone.
constexpr UINT kHdr = sizeof(WAVEHDR);

class Scripted : public ::testing::Test {
 protected:
  // Device 1 is used because a recorded id of 1 cannot be mistaken for a zero default. A failed
  // ASSERT leaves only this helper, so the test body would go on with h_ still 0.
  void Open() {
    ASSERT_EQ(waveOutOpen(&h_, 1, &format_, log_.Window(), 7, CALLBACK_WINDOW | WAVE_MAPPED), MMSYSERR_NOERROR);
  }
  // The order matters: a header has to be prepared before it can be written.
  void PrepareAndWrite(Buffer& b) {
    ASSERT_EQ(waveOutPrepareHeader(h_, &b.hdr, kHdr), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(h_, &b.hdr, kHdr), MMSYSERR_NOERROR);
  }

  // Held for the whole test, since the scripted devices give way to the real ones once the backend
  // is released. As the first member it is installed before the others are built and released
  // after them.
  std::shared_ptr<ScriptedWaveBackend> backend_ = ScriptedWaveBackend::Install(3, 1);
  MessageLog log_;
  WAVEFORMATEX format_ = wavetest::Pcm(22050, 1, 8);
  HWAVEOUT h_ = 0;
};

TEST_F(Scripted, DevicesAreNamedAndCounted) {
  EXPECT_EQ(waveOutGetNumDevs(), 3u);
  EXPECT_EQ(waveInGetNumDevs(), 1u);
  WAVEOUTCAPS out{};
  ASSERT_EQ(waveOutGetDevCapsA(2, &out, sizeof out), MMSYSERR_NOERROR);
  EXPECT_STREQ(out.szPname, "Scripted output 2");
  WAVEINCAPS in{};
  ASSERT_EQ(waveInGetDevCapsA(0, &in, sizeof in), MMSYSERR_NOERROR);
  EXPECT_STREQ(in.szPname, "Scripted input 0");
  // Ids run from 0 to the count less one, so 3 is the first bad output and 1 the first bad input.
  EXPECT_EQ(waveOutGetDevCapsA(3, &out, sizeof out), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(waveInGetDevCapsA(1, &in, sizeof in), MMSYSERR_BADDEVICEID);
}

TEST_F(Scripted, HoldsHeadersUntilReturnedInOrder) {
  Open();
  // Lengths and seeds all differ, so a swapped or dropped header would show in the played bytes as
  // well as in the messages.
  Buffer a(6, 1), b(4, 2), c(2, 3);
  for (Buffer* x : {&a, &b, &c}) PrepareAndWrite(*x);
  // Pumping for 20 ms gives an unasked-for completion the chance to show itself.
  log_.PumpFor(std::chrono::milliseconds(20));
  EXPECT_EQ(log_.Count(MM_WOM_DONE), 0u);
  EXPECT_EQ(backend_->Queued(), 3u);

  ASSERT_TRUE(backend_->ReturnNext());
  EXPECT_EQ(backend_->Queued(), 2u);
  // One of three has gone back, so two are left to count here, and the next ReturnNext finds
  // nothing and answers false.
  EXPECT_EQ(backend_->ReturnAll(), 2u);
  EXPECT_FALSE(backend_->ReturnNext());
  log_.PumpFor(std::chrono::milliseconds(0));
  EXPECT_EQ(log_.Done(), (std::vector<WAVEHDR*>{&a.hdr, &b.hdr, &c.hdr}));

  // The 6, 4 and 2 bytes must come out as one run of 12, in the order written.
  std::vector<uint8_t> expected;
  for (Buffer* x : {&a, &b, &c}) expected.insert(expected.end(), x->data.begin(), x->data.end());
  EXPECT_EQ(backend_->Played(), expected);
}

TEST_F(Scripted, ResetHandsBackWithoutPlaying) {
  Open();
  Buffer a(4, 1), b(4, 2);
  PrepareAndWrite(a);
  // Returning a before b is written gives Played something to hold, so the last check can tell a
  // played header from a reset one.
  ASSERT_TRUE(backend_->ReturnNext());
  PrepareAndWrite(b);
  ASSERT_EQ(waveOutReset(h_), MMSYSERR_NOERROR);
  EXPECT_EQ(backend_->Queued(), 0u);
  // The whole word is compared: WHDR_INQUEUE must be gone and the header must still be prepared.
  EXPECT_EQ(b.hdr.dwFlags, WHDR_PREPARED | WHDR_DONE);
  log_.PumpFor(std::chrono::milliseconds(0));
  // Both headers get a done message, so messages alone do not tell whether a buffer was played.
  EXPECT_EQ(log_.Done(), (std::vector<WAVEHDR*>{&a.hdr, &b.hdr}));
  EXPECT_EQ(backend_->Played(), std::vector<uint8_t>(a.data.begin(), a.data.end()));
}

TEST_F(Scripted, FailNextFailsOneCallWithoutEffect) {
  Buffer a(4, 1);
  struct Case {
    Call call;
    std::function<MMRESULT()> run;
    std::function<void()> unchanged;  // checks the failed call had no effect
  };
  // The lambdas capture by reference and read h_ when they run, which lets the table be built
  // before Open has set it.
  const Case cases[] = {
      {Call::Prepare, [&] { return waveOutPrepareHeader(h_, &a.hdr, kHdr); }, [&] { EXPECT_EQ(a.hdr.dwFlags, 0u); }},
      {Call::Write, [&] { return waveOutWrite(h_, &a.hdr, kHdr); }, [&] { EXPECT_EQ(backend_->Queued(), 0u); }},
      {Call::Pause, [&] { return waveOutPause(h_); }, [&] { EXPECT_FALSE(backend_->IsPaused()); }},
      {Call::Restart, [&] { return waveOutRestart(h_); }, [&] { EXPECT_TRUE(backend_->IsPaused()); }},
      {Call::Reset, [&] { return waveOutReset(h_); }, [&] { EXPECT_EQ(backend_->Queued(), 1u); }},
      {Call::Unprepare, [&] { return waveOutUnprepareHeader(h_, &a.hdr, kHdr); },
       [&] { EXPECT_EQ(a.hdr.dwFlags & WHDR_PREPARED, WHDR_PREPARED); }},
      {Call::Close, [&] { return waveOutClose(h_); }, [&] { EXPECT_TRUE(backend_->IsOpen()); }},
  };
  // Open is tried apart from the table because the other calls need an open device. The refused
  // open must not be counted.
  backend_->FailNext(Call::Open, MMSYSERR_ALLOCATED);
  HWAVEOUT none = 0;
  EXPECT_EQ(waveOutOpen(&none, 0, &format_, log_.Window(), 0, CALLBACK_WINDOW), MMSYSERR_ALLOCATED);
  EXPECT_EQ(backend_->OpenCount(), 0u);
  Open();
  // In this order each call's success sets up the next case: prepared, queued, paused,
  // restarted, reset, unprepared, closed.
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.call));
    backend_->FailNext(c.call, MMSYSERR_NOMEM);
    // Each case fails with the same code, so without this the check below could pass on a value
    // left by the case before.
    SetLastError(0);
    EXPECT_EQ(c.run(), MMSYSERR_NOMEM);
    EXPECT_EQ(GetLastError(), MMSYSERR_NOMEM);
    // Has to run before the second call, which changes the very state it checks: for Write, Queued
    // is 0 here and 1 afterwards.
    c.unchanged();
    EXPECT_EQ(c.run(), MMSYSERR_NOERROR);  // once only
  }
  // Close ran twice, but only the successful call counts.
  EXPECT_EQ(backend_->CloseCount(), 1u);
}

TEST_F(Scripted, VanishedDeviceHandsBackAndRefusesAllButClose) {
  Open();
  Buffer a(4, 1), b(4, 2);
  PrepareAndWrite(a);
  PrepareAndWrite(b);
  backend_->Vanish();
  EXPECT_EQ(backend_->Queued(), 0u);
  // Masking both bits checks in one comparison that WHDR_DONE is set and WHDR_INQUEUE is clear.
  EXPECT_EQ(a.hdr.dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
  EXPECT_EQ(waveOutWrite(h_, &a.hdr, kHdr), MMSYSERR_NODRIVER);
  EXPECT_EQ(waveOutPrepareHeader(h_, &a.hdr, kHdr), MMSYSERR_NODRIVER);
  EXPECT_EQ(waveOutReset(h_), MMSYSERR_NODRIVER);
  EXPECT_EQ(waveOutPause(h_), MMSYSERR_NODRIVER);
  EXPECT_EQ(waveOutRestart(h_), MMSYSERR_NODRIVER);
  // Close still works on a vanished device so that the handle can be given up. The second close
  // finds the handle already ended.
  EXPECT_EQ(waveOutClose(h_), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutClose(h_), MMSYSERR_INVALHANDLE);
  log_.PumpFor(std::chrono::milliseconds(0));
  EXPECT_EQ(log_.Done(), (std::vector<WAVEHDR*>{&a.hdr, &b.hdr}));
  ASSERT_FALSE(log_.Messages().empty());
  EXPECT_EQ(log_.Messages().back().message, MM_WOM_CLOSE);
  // Headers handed back by the vanishing count as returned, not as played.
  EXPECT_TRUE(backend_->Played().empty());
  EXPECT_FALSE(backend_->IsOpen());
}

TEST_F(Scripted, RecordsOpensClosesAndPause) {
  Open();
  EXPECT_TRUE(backend_->IsOpen());
  const ScriptedWaveBackend::OpenRecord rec = backend_->LastOpen();
  EXPECT_EQ(rec.deviceId, 1u);
  EXPECT_EQ(std::memcmp(&rec.format, &format_, sizeof format_), 0);
  EXPECT_EQ(rec.callback, log_.Window());
  EXPECT_EQ(rec.flags, CALLBACK_WINDOW | WAVE_MAPPED);
  ASSERT_EQ(waveOutPause(h_), MMSYSERR_NOERROR);
  EXPECT_TRUE(backend_->IsPaused());
  ASSERT_EQ(waveOutRestart(h_), MMSYSERR_NOERROR);
  EXPECT_FALSE(backend_->IsPaused());
  ASSERT_EQ(waveOutClose(h_), MMSYSERR_NOERROR);
  EXPECT_EQ(backend_->OpenCount(), 1u);
  EXPECT_EQ(backend_->CloseCount(), 1u);
  EXPECT_FALSE(backend_->IsOpen());
  log_.PumpFor(std::chrono::milliseconds(0));
  // Exactly two messages: pausing and restarting post none.
  ASSERT_EQ(log_.Messages().size(), 2u);
  EXPECT_EQ(log_.Messages()[0].message, MM_WOM_OPEN);
  EXPECT_EQ(log_.Messages()[1].message, MM_WOM_CLOSE);
  // The close message still names the handle, though it is no longer valid by then.
  EXPECT_EQ(log_.Messages()[1].wParam, h_);
}

TEST(ScriptedInstall, RealDevicesServeAgainOnceTheBackendIsGone) {
  testsupport::AlsaCapture capture;
  {
    auto backend = ScriptedWaveBackend::Install(5, 0);
    EXPECT_EQ(waveOutGetNumDevs(), 5u);
    EXPECT_EQ(waveInGetNumDevs(), 0u);
  }
  WAVEOUTCAPS caps{};
  // The Null output sits at the last index, so count less one finds it however many devices come
  // before it.
  ASSERT_EQ(waveOutGetDevCapsA(waveOutGetNumDevs() - 1, &caps, sizeof caps), MMSYSERR_NOERROR);
  EXPECT_STREQ(caps.szPname, "Null output");
}

}  // namespace
}  // namespace quillon::platform
