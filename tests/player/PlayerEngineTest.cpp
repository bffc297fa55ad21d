// SPDX-License-Identifier: MIT
// The playback engine against the scripted wave device: the test decides when each buffer
// comes back, so every step of the ring, the drain and the close can be watched.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "PlayerTestSupport.hpp"
#include <quillon/platform/Error.hpp>
#include "platform/wave/ScriptedWaveBackend.hpp"
#include <quillon/platform/wave/wave.hpp>
#include <quillon/player/cPlayer.hpp>

namespace quillon {
namespace {

using namespace playertest;
using platform::ScriptedWaveBackend;
using Call = ScriptedWaveBackend::Call;

// Plays WAV files through the player into a scripted device that gives buffers back when a test
// asks or the player resets it. Audio goes from a file through PlayStart into the device's queue,
// and Played collects its bytes; control returns as window messages, so nothing advances until
// messages are pumped. After ReturnNext, the next pump lets the player refill that buffer or, once
// the data has run out, count it towards the close and DonePlay. Played and events.donePlay add up
// over the playbacks of one test, so tests that play repeatedly note the earlier values or reset
// the events.
constexpr size_t kBuf = 8000;

class PlayerEngine : public ::testing::Test {
 protected:
  // Init must succeed before a test body runs; the assertion ends the test otherwise.
  void SetUp() override {
    ASSERT_EQ(player.Init(), 0);
    events.Attach(player);
  }

  // A WAV file of `data` in the given format.
  std::string Wav(const std::string& name, const std::vector<uint8_t>& data, uint16_t channels = 2,
                  uint32_t rate = 44100, uint16_t bits = 16) {
    WavLayout w;
    w.channels = channels;
    w.rate = rate;
    w.bits = bits;
    return dir.Write(name, MakeWav(w, data));
  }

  // Hands buffers back one at a time until DonePlay; false if the playback stalls.
  bool PlayOut(int limit = 100000) {
    // Relative to the count so far, which lets a test call this once per playback. A DonePlay
    // handled before the call does not count.
    const int target = events.donePlay + 1;
    for (int i = 0; i < limit; ++i) {
      platform::PumpMessages();
      if (events.donePlay >= target) return true;
      // Nothing queued and no message handled means that nothing can move any more, so the answer
      // depends on whether the last pump brought the DonePlay. If messages were handled, the loop
      // goes round again, as they may have queued new buffers.
      if (!device->ReturnNext() && platform::PumpMessages() == 0) return events.donePlay >= target;
    }
    // The limit keeps a playback that never ends from hanging the test.
    return false;
  }

  // The bytes the device should have played: the PCM, then silence to the end of its last buffer.
  static std::vector<uint8_t> Padded(std::vector<uint8_t> pcm, uint8_t silence = 0) {
    // Rounds up to whole buffers: 100 bytes become 8,000 and 16,012 become 24,000, while an exact
    // multiple stays as it is. It holds only for formats whose frame size divides 8,000; the test
    // of odd channel counts pads by itself.
    pcm.resize((pcm.size() + kBuf - 1) / kBuf * kBuf, silence);
    return pcm;
  }

  // Declared first, so the scripted backend is installed before the player is built and is still
  // held here while the player's destructor closes the device.
  std::shared_ptr<ScriptedWaveBackend> device = ScriptedWaveBackend::Install();
  TempDir dir;
  cPlayer player;
  Events events;
};

TEST_F(PlayerEngine, PlaysEveryConvertedByteAndPadsTheLastBufferWithSilence) {
  struct Case {
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
    size_t bytes;
    uint8_t silence;
  };
  // 100,000 bytes end inside the second half-second block; 10,001 bytes of 8-bit audio leave
  // the tail of the last buffer to be filled with 8-bit silence.
  for (const Case& c : {Case{2, 44100, 16, 100000, 0}, Case{1, 8000, 8, 10001, 0x80}}) {
    SCOPED_TRACE(c.bits);
    const std::vector<uint8_t> pcm = Pattern(c.bytes, c.bits);
    // Both cases share one device, so this marks where the second one's bytes begin.
    const size_t playedBefore = device->Played().size();
    const int donesBefore = events.donePlay;
    ASSERT_EQ(player.PlayStart(Wav("f.wav", pcm, c.channels, c.rate, c.bits)), 0);
    EXPECT_TRUE(player.IsPlaying());
    ASSERT_TRUE(PlayOut());
    EXPECT_EQ(events.donePlay, donesBefore + 1);
    std::vector<uint8_t> played(
        device->Played().begin() + static_cast<std::ptrdiff_t>(playedBefore),
        device->Played().end());
    // 100,000 bytes need 13 buffers, the last with 4,000 bytes of silence. 10,001 bytes need two,
    // ending in 5,999 bytes of 0x80.
    EXPECT_EQ(played, Padded(pcm, c.silence));
    EXPECT_EQ(device->LastOpen().format.wBitsPerSample, c.bits);
    EXPECT_FALSE(device->IsOpen());
    EXPECT_FALSE(player.IsPlaying());
  }
  EXPECT_TRUE(events.errs.empty()) << events.ErrList();
}

// A buffer queued holds whole frames, 8,000 bytes rounded down to the block align, so the
// device never gets a part frame; AudioDataOut still shows 8,000 bytes, silence past the frames.
TEST_F(PlayerEngine, BuffersHoldWholeFramesAndAudioDataOutShowsEightThousandBytes) {
  struct Case {
    uint16_t channels, bits;
  };
  for (const Case& c : {Case{3, 16}, Case{6, 16}, Case{7, 8}, Case{5, 8}}) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.bits) + " bits");
    // Three 16-bit channels make a frame of 6 bytes and a buffer of 7,998; six make 12 and 7,992;
    // seven 8-bit channels make 7 and 7,994. Five 8-bit channels divide 8,000 evenly and serve as
    // the case without a remainder.
    const size_t align = c.channels * c.bits / 8u, buffer = kBuf / align * align;
    const uint8_t silence = c.bits == 8 ? 0x80 : 0;
    // Twelve full buffers and five frames, so a thirteenth buffer is needed that is nearly all
    // silence.
    const std::vector<uint8_t> pcm = Pattern(12 * buffer + 5 * align, c.channels);
    const size_t before = device->Played().size();
    ASSERT_EQ(player.PlayStart(Wav("f.wav", pcm, c.channels, 22050, c.bits)), 0);
    platform::PumpMessages();  // the eight start refills
    std::vector<uint8_t> shown(kBuf);
    // AudioDataOut answers an address as a number. All 8,000 bytes behind it are read, including
    // those past the last whole frame.
    std::memcpy(shown.data(), reinterpret_cast<const void*>(player.AudioDataOut()), kBuf);
    // After eight refills the newest buffer is the one with index 7.
    std::vector<uint8_t> expected(pcm.begin() + static_cast<std::ptrdiff_t>(7 * buffer),
                                  pcm.begin() + static_cast<std::ptrdiff_t>(8 * buffer));
    expected.resize(kBuf, silence);
    EXPECT_EQ(shown, expected);
    ASSERT_TRUE(PlayOut());
    std::vector<uint8_t> padded = pcm;
    // The total is 13 buffers of the rounded size, not 13 times 8,000: the bytes shown past the
    // frames never reach the device.
    padded.resize(13 * buffer, silence);
    EXPECT_EQ(std::vector<uint8_t>(device->Played().begin() + static_cast<std::ptrdiff_t>(before),
                                   device->Played().end()),
              padded);
  }
  EXPECT_TRUE(events.errs.empty()) << events.ErrList();
}

TEST_F(PlayerEngine, DrainsAllEightBuffersBeforeClosing) {
  ASSERT_EQ(player.PlayStart(Wav("long.wav", Pattern(20 * kBuf))), 0);
  platform::PumpMessages();
  // Feeding: each returned buffer is replaced at once.
  while (device->Queued() == 8) {
    ASSERT_TRUE(device->ReturnNext());
    platform::PumpMessages();
  }
  // Feeding has stopped: the remaining buffers come back one by one; only the last closes.
  for (size_t left = device->Queued(); left > 0; --left) {
    EXPECT_TRUE(device->IsOpen()) << left;
    EXPECT_EQ(events.donePlay, 0);
    ASSERT_TRUE(device->ReturnNext());
    platform::PumpMessages();
  }
  EXPECT_FALSE(device->IsOpen());
  EXPECT_EQ(events.donePlay, 1);
  // The data ends exactly on a buffer boundary, so no extra buffer of silence may follow.
  EXPECT_EQ(device->Played().size(), 20 * kBuf);
  EXPECT_TRUE(events.errs.empty()) << events.ErrList();
}

TEST_F(PlayerEngine, AHundredByteFileEndsAfterItsOneBufferComesBack) {
  const std::vector<uint8_t> pcm = Pattern(100);
  ASSERT_EQ(player.PlayStart(Wav("short.wav", pcm)), 0);
  platform::PumpMessages();
  // One buffer was written; the other seven primed notices only counted.
  EXPECT_EQ(device->Queued(), 1u);
  EXPECT_TRUE(device->IsOpen());
  // The seven notices without data are already counted, so this one return completes the eight and
  // leads to the close.
  ASSERT_TRUE(device->ReturnNext());
  platform::PumpMessages();
  EXPECT_FALSE(device->IsOpen());
  EXPECT_EQ(events.donePlay, 1);
  EXPECT_EQ(device->Played(), Padded(pcm));
  EXPECT_TRUE(events.errs.empty()) << events.ErrList();
}

TEST_F(PlayerEngine, StartIsRefusedUntilDonePlayThenAccepted) {
  const std::string f = Wav("a.wav", Pattern(30 * kBuf));
  ASSERT_EQ(player.PlayStart(f), 0);
  // The refusal shows only in the result; the check at the end confirms that no Err event is
  // raised for it.
  EXPECT_EQ(player.PlayStart(f), -201);
  platform::PumpMessages();
  device->ReturnNext();
  platform::PumpMessages();
  EXPECT_EQ(player.PlayStop(), 0);
  // PlayStop only begins the end. The player stays busy until the notices have been pumped and
  // DonePlay is raised, so a start right after it is refused as well.
  EXPECT_TRUE(player.IsPlaying());
  EXPECT_EQ(player.PlayStart(f), -201);
  ASSERT_TRUE(PlayOut());
  EXPECT_EQ(events.donePlay, 1);
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_EQ(player.PlayStart(f), 0);
  // Two opens for four starts: the refused ones never got as far as the device.
  EXPECT_EQ(device->OpenCount(), 2u);
  EXPECT_TRUE(events.errs.empty()) << events.ErrList();
}

TEST_F(PlayerEngine, ADonePlayHandlerMayStartTheNextFile) {
  const std::vector<uint8_t> a = Pattern(3 * kBuf, 1), b = Pattern(2 * kBuf + 12, 2);
  const std::string fb = Wav("b.wav", b);
  int32_t second = -1;
  events.onDonePlay = [&] {
    // Runs while the first DonePlay is still being handled. The check on the count keeps the
    // second DonePlay from starting the file a third time.
    if (events.donePlay == 1) second = player.PlayStart(fb);
  };
  ASSERT_EQ(player.PlayStart(Wav("a.wav", a)), 0);
  ASSERT_TRUE(PlayOut());
  EXPECT_EQ(second, 0);
  // The count stands at 1 here, so this call waits for the DonePlay of the second file.
  ASSERT_TRUE(PlayOut());
  EXPECT_EQ(events.donePlay, 2);
  std::vector<uint8_t> both = a;
  const std::vector<uint8_t> tail = Padded(b);
  both.insert(both.end(), tail.begin(), tail.end());
  // The first file fills three buffers exactly, so the second follows with no silence between
  // them; only the second one's 16,012 bytes are padded.
  EXPECT_EQ(device->Played(), both);
  EXPECT_TRUE(events.errs.empty()) << events.ErrList();
}

TEST_F(PlayerEngine, StopWhilePlayingOrPausedEndsInExactlyOneDonePlay) {
  const std::string f = Wav("a.wav", Pattern(30 * kBuf));
  for (bool paused : {false, true}) {
    SCOPED_TRACE(paused);
    events.donePlay = 0;
    ASSERT_EQ(player.PlayStart(f), 0);
    EXPECT_FALSE(player.IsPausedOut());
    platform::PumpMessages();
    // One refill beyond the priming, so the stop hits a playback that is well under way.
    device->ReturnNext();
    platform::PumpMessages();
    if (paused) {
      ASSERT_EQ(player.PlayPause(), 0);
      EXPECT_TRUE(device->IsPaused());
    }
    EXPECT_EQ(player.PlayStop(), 0);
    EXPECT_EQ(device->Queued(), 0u);  // the reset handed everything back
    // Pumping is enough here, with no ReturnNext, because the reset has already queued the
    // notices.
    ASSERT_TRUE(PumpUntil([&] { return events.donePlay > 0; }));
    // One more pump would bring out a second DonePlay, which must not come.
    platform::PumpMessages();
    EXPECT_EQ(events.donePlay, 1);
    EXPECT_FALSE(device->IsOpen());
    // Stopping does not clear the pause flag: it still reads true after a paused playback has
    // ended.
    EXPECT_EQ(player.IsPausedOut(), paused);
  }
  EXPECT_TRUE(events.errs.empty()) << events.ErrList();
}

TEST_F(PlayerEngine, APlaybackWhoseDeviceFailsStillEndsInDonePlay) {
  const std::string f = Wav("a.wav", Pattern(30 * kBuf));
  // The device vanishes mid-stream: every call on it fails from then on.
  ASSERT_EQ(player.PlayStart(f), 0);
  platform::PumpMessages();
  device->ReturnNext();
  platform::PumpMessages();
  device->Vanish();
  // No buffer is handed back by the test from here on, so the player must reach its end although
  // its calls on the device fail.
  ASSERT_TRUE(PumpUntil([&] { return events.donePlay > 0; }));
  EXPECT_EQ(events.donePlay, 1);
  EXPECT_FALSE(device->IsOpen());
  ASSERT_FALSE(events.errs.empty());
  // Several calls may fail on the way down. The test asks only that a refused write is among the
  // reported errors, with 6 as its number and no description.
  EXPECT_TRUE(std::any_of(events.errs.begin(), events.errs.end(), [](const Events::Err& e) {
    return e.function == "WindowProcOut:waveOutWrite" && e.number == 6 && e.description.empty();
  })) << events.ErrList();

  // One write refused: that buffer counts as returned and the playback runs to its end.
  events = {};
  events.Attach(player);
  const size_t before = device->Played().size();
  ASSERT_EQ(player.PlayStart(f), 0);
  platform::PumpMessages();
  // Set after the eight priming writes, so it hits the write that refills the next returned
  // buffer.
  device->FailNext(Call::Write, platform::MMSYSERR_NOMEM);
  device->ReturnNext();
  ASSERT_TRUE(PlayOut());
  EXPECT_EQ(events.donePlay, 1);
  ASSERT_EQ(events.errs.size(), 1u) << events.ErrList();
  EXPECT_EQ(events.errs[0].function, "WindowProcOut:waveOutWrite");
  EXPECT_EQ(events.errs[0].number, 7);
  // Only the refused buffer is missing: 240,000 bytes less 8,000 leaves 232,000.
  EXPECT_EQ(device->Played().size() - before, 30 * kBuf - kBuf);
}

TEST_F(PlayerEngine, StopFromAnErrHandlerInsideARefillStillEnds) {
  const std::string f = Wav("a.wav", Pattern(30 * kBuf));
  struct Case {
    Call call;
    std::vector<std::string> errs;
  };
  const Case cases[] = {
      {Call::Unprepare, {"WindowProcOut:waveOutUnprepareHeader"}},
      // The stop in the handler leaves that header unwritten: no write is tried after it.
      {Call::Prepare, {"WindowProcOut:waveOutPrepareHeader"}},
      {Call::Write, {"WindowProcOut:waveOutWrite"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errs[0]);
    events = {};
    events.Attach(player);
    // The handler calls back into the player while the refill that raised the error is still
    // running. It is set after the reset above, which would otherwise wipe it.
    events.onErr = [&](const Events::Err&) { player.PlayStop(); };
    ASSERT_EQ(player.PlayStart(f), 0);
    platform::PumpMessages();
    // Armed after priming, so the failure falls in the refill that the next ReturnNext sets off.
    device->FailNext(c.call, platform::MMSYSERR_ERROR);
    device->ReturnNext();
    ASSERT_TRUE(PlayOut());
    EXPECT_EQ(events.donePlay, 1);
    std::vector<std::string> functions;
    for (const auto& e : events.errs) functions.push_back(e.function);
    // The whole list is compared, so a stop inside the handler must not lead to a second error
    // from the same refill.
    EXPECT_EQ(functions, c.errs) << events.ErrList();
    EXPECT_FALSE(device->IsOpen());
    EXPECT_FALSE(player.IsPlaying());
  }
}

TEST_F(PlayerEngine, OpeningAnotherFileEndsThePlaybackWithoutPlayingIt) {
  const std::vector<uint8_t> a = Pattern(30 * kBuf, 7);
  const std::string fa = Wav("a.wav", a);
  // Same decoder, another format: none of its bytes may reach the device.
  const std::string fb = Wav("b.wav", std::vector<uint8_t>(30 * kBuf, 0x11), 1, 22050, 8);
  ASSERT_EQ(player.PlayStart(fa), 0);
  platform::PumpMessages();
  device->ReturnNext();
  platform::PumpMessages();
  // Unlike PlayStart, opening is not refused during playback; it replaces the current stream, and
  // the running playback finds no more of its own data.
  ASSERT_EQ(player.OpenAudioFile(fb), 0);
  EXPECT_EQ(player.Info_Samplerate(), 22050);
  ASSERT_TRUE(PlayOut());
  EXPECT_EQ(events.donePlay, 1);
  const std::vector<uint8_t>& played = device->Played();
  ASSERT_GE(played.size(), kBuf);
  // What played is the start of a, then silence.
  const size_t n = std::min(played.size(), a.size());
  // Counts how far the output follows the first file. Everything after that point must be zero, so
  // a single 0x11 from the second file would be caught.
  size_t same = 0;
  while (same < n && played[same] == a[same]) ++same;
  // At least one full buffer of the first file must have been heard, or the check for silence
  // would prove nothing.
  EXPECT_GE(same, kBuf);
  EXPECT_TRUE(std::all_of(played.begin() + static_cast<std::ptrdiff_t>(same), played.end(),
                          [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(events.errs.empty()) << events.ErrList();
}

TEST_F(PlayerEngine, OpensTheDeviceWithTheConverterFormatAndCallbackWindow) {
  struct Case {
    int32_t index;
    platform::UINT deviceId;
    uint32_t flags;
    int32_t bufferSize;
  };
  const std::string f = Wav("a.wav", Pattern(100));
  // Index 0 names a device and is opened with WAVE_MAPPED, while -1 selects the wave mapper as the
  // device and needs no such flag.
  for (const Case& c : {Case{0, 0, platform::CALLBACK_WINDOW | platform::WAVE_MAPPED, 100},
                        Case{-1, platform::WAVE_MAPPER, platform::CALLBACK_WINDOW, 100000}}) {
    SCOPED_TRACE(c.index);
    const size_t before = device->Played().size();
    ASSERT_EQ(player.PlayStart(f, c.index, c.bufferSize), 0);
    const auto open = device->LastOpen();
    EXPECT_EQ(open.deviceId, c.deviceId);
    EXPECT_EQ(open.flags, c.flags);
    EXPECT_EQ(open.callback, player.hWnd());
    EXPECT_EQ(open.format.wFormatTag, 1);
    EXPECT_EQ(open.format.nChannels, 2);
    EXPECT_EQ(open.format.nSamplesPerSec, 44100u);
    EXPECT_EQ(open.format.nBlockAlign, 4);
    // Two channels of 16 bits make a 4-byte frame, and 44,100 frames of 4 bytes make 176,400 bytes
    // a second.
    EXPECT_EQ(open.format.nAvgBytesPerSec, 176400u);
    ASSERT_TRUE(PlayOut());
    // The 100-byte file fills one buffer of 8,000 bytes whether 100 or 100,000 is asked for.
    EXPECT_EQ(device->Played().size() - before, kBuf);  // lBufferSize changes nothing
  }
}

TEST_F(PlayerEngine, AudioDataOutIsZeroAtTheStartThenTheLastBuffer) {
  // The inner catch checks the number and rethrows, so the macro still sees the exception; a call
  // that throws nothing fails too.
  EXPECT_THROW(
      {
        try {
          player.AudioDataOut();
        } catch (const Error& e) {
          EXPECT_EQ(e.number(), 91);
          throw;
        }
      },
      Error);
  // Ten buffers: eight go out at priming, and the two that remain are followed below as indexes 8
  // and 9.
  const std::vector<uint8_t> pcm = Pattern(10 * kBuf);
  ASSERT_EQ(player.PlayStart(Wav("a.wav", pcm)), 0);
  const auto* zeros = reinterpret_cast<const int16_t*>(player.AudioDataOut());
  // PlayStart has returned but no message has been pumped, so no refill has written samples yet.
  EXPECT_TRUE(std::all_of(zeros, zeros + 1024, [](int16_t s) { return s == 0; }));
  const auto last = [&] {
    std::vector<uint8_t> v(kBuf);
    std::memcpy(v.data(), reinterpret_cast<const void*>(player.AudioDataOut()), kBuf);
    return v;
  };
  const auto buffer = [&](size_t i) {
    return std::vector<uint8_t>(pcm.begin() + static_cast<std::ptrdiff_t>(i * kBuf),
                                pcm.begin() + static_cast<std::ptrdiff_t>((i + 1) * kBuf));
  };
  platform::PumpMessages();  // the eight priming refills
  EXPECT_EQ(last(), buffer(7));
  // Each header handed back refills the next entry, which becomes the one shown.
  ASSERT_TRUE(device->ReturnNext());
  platform::PumpMessages();
  EXPECT_EQ(last(), buffer(8));
  // The last refill, not read here: once that playback is over, a start whose device does not
  // open still shows its samples.
  ASSERT_TRUE(PlayOut());
  // Device index 99 does not exist in the scripted setup, so this start fails at the open.
  EXPECT_NE(player.PlayStart(Wav("b.wav", Pattern(kBuf)), 99), 0);
  EXPECT_EQ(last(), buffer(9));
}

TEST_F(PlayerEngine, PauseActsOnTheDevice) {
  // Both calls answer 5 while there is no open device, and the pause flag is left alone.
  EXPECT_EQ(player.PlayPause(), 5);  // no device yet
  EXPECT_FALSE(player.IsPausedOut());
  EXPECT_EQ(player.PlayUnPause(), 5);
  ASSERT_EQ(player.PlayStart(Wav("a.wav", Pattern(30 * kBuf))), 0);
  platform::PumpMessages();
  ASSERT_EQ(player.PlayPause(), 0);
  EXPECT_TRUE(player.IsPausedOut());
  EXPECT_TRUE(device->IsPaused());
  device->FailNext(Call::Restart, platform::MMSYSERR_ERROR);
  EXPECT_EQ(player.PlayUnPause(), 1);
  // The flag follows the device: a restart that fails leaves it paused, and the next attempt can
  // succeed.
  EXPECT_TRUE(player.IsPausedOut());
  ASSERT_EQ(player.PlayUnPause(), 0);
  EXPECT_FALSE(player.IsPausedOut());
  EXPECT_FALSE(device->IsPaused());
  ASSERT_TRUE(PlayOut());
}

TEST_F(PlayerEngine, AFailedStartLeavesNoDeviceOpenAndNoEvent) {
  const std::string f = Wav("a.wav", Pattern(3 * kBuf));
  // Open refused: its code, nothing else.
  device->FailNext(Call::Open, platform::MMSYSERR_ALLOCATED);
  // The device's own code becomes the result, here 4 for an allocated device and 7 below for lack
  // of memory.
  EXPECT_EQ(player.PlayStart(f), 4);
  // A header cannot be prepared: its code, and the device is closed again.
  device->FailNext(Call::Prepare, platform::MMSYSERR_NOMEM);
  EXPECT_EQ(player.PlayStart(f), 7);
  EXPECT_FALSE(device->IsOpen());
  // Delivers whatever the failed starts may have posted, so a stray notice would show up as a
  // DonePlay or an Err event.
  platform::PumpMessages();
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_EQ(events.donePlay, 0);
  EXPECT_TRUE(events.errs.empty()) << events.ErrList();
  // The player is still usable.
  ASSERT_EQ(player.PlayStart(f), 0);
  ASSERT_TRUE(PlayOut());
  EXPECT_EQ(events.donePlay, 1);
}

TEST_F(PlayerEngine, AStartWithoutItsWindowFailsAndLeavesNoDeviceOpen) {
  const std::string f = Wav("a.wav", Pattern(3 * kBuf));
  // Nothing could ever reach the player: the start must not claim success.
  platform::DestroyWindow(player.hWnd());
  // Any result but 0 will do; the exact code is not fixed.
  EXPECT_NE(player.PlayStart(f), 0);
  EXPECT_FALSE(device->IsOpen());
  EXPECT_FALSE(player.IsPlaying());
}

TEST_F(PlayerEngine, DeInitAndTheDestructorFinishARunningPlayback) {
  const std::string f = Wav("a.wav", Pattern(30 * kBuf));
  ASSERT_EQ(player.PlayStart(f), 0);
  platform::PumpMessages();
  EXPECT_EQ(player.DeInit(), 0);
  EXPECT_FALSE(device->IsOpen());
  EXPECT_FALSE(player.IsPlaying());
  platform::PumpMessages();
  // A playback ended by DeInit closes the device without raising DonePlay, even after the
  // remaining messages are pumped.
  EXPECT_EQ(events.donePlay, 0);
  EXPECT_TRUE(events.errs.empty()) << events.ErrList();

  {
    // A second player in its own scope, so that its destructor runs in mid-playback with no DeInit
    // before it.
    cPlayer other;
    ASSERT_EQ(other.Init(), 0);
    ASSERT_EQ(other.PlayStart(f), 0);
    platform::PumpMessages();
    // This notice is deliberately not pumped: it is still waiting when the destructor runs.
    device->ReturnNext();
    EXPECT_TRUE(device->IsOpen());
  }
  EXPECT_FALSE(device->IsOpen());
  EXPECT_EQ(device->Queued(), 0u);
  platform::PumpMessages();  // notices for the destroyed window go nowhere
}

TEST_F(PlayerEngine, BadInputGivesItsResultAndTheNextFileStillPlays) {
  std::filesystem::create_directory(dir.File("d.wav"));
  // Complete in every other way, so the rate of 0 alone must make the decoder refuse the file.
  WavLayout zeroRate;
  zeroRate.rate = 0;
  // Cut to 30 bytes below, this cannot hold a full format: the RIFF header, a chunk header and 16
  // bytes of format take 36.
  const std::vector<uint8_t> good = MakeWav({}, Pattern(1000));
  struct Case {
    std::string path;
    int32_t result;
    const char* text;
  };
  const Case cases[] = {
      {dir.File("missing.wav"), 1, "File doen't exist"},
      {dir.File("d.wav"), 1, "File doen't exist"},
      {dir.Write("text.wav", {'h', 'e', 'l', 'l', 'o'}), 3, "Could not open file"},
      {dir.Write("cut.wav", std::vector<uint8_t>(good.begin(), good.begin() + 30)), 3,
       "Could not open file"},
      {dir.Write("zero.wav", MakeWav(zeroRate, Pattern(1000))), 3, "Could not open file"},
      {dir.Write("x.acm", {'h', 'e', 'l', 'l', 'o'}), 2, "Format not supported"},
  };
  const std::vector<uint8_t> pcm = Pattern(5000, 3);
  const std::string next = Wav("next.wav", pcm);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    events = {};
    events.Attach(player);
    const size_t before = device->Played().size();
    EXPECT_EQ(player.PlayStart(c.path), c.result);
    // Failures to find or open the file raise one Err event beside the result, whereas a device
    // that fails to open gives only its code.
    ASSERT_EQ(events.errs.size(), 1u) << events.ErrList();
    EXPECT_EQ(events.errs[0].function, "");
    EXPECT_EQ(events.errs[0].number, 1);
    EXPECT_EQ(events.errs[0].description, c.text);
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_FALSE(device->IsOpen());

    // The same player goes on after each failure, so anything left over from the bad file would
    // disturb this playback.
    ASSERT_EQ(player.PlayStart(next), 0);
    ASSERT_TRUE(PlayOut());
    EXPECT_EQ(std::vector<uint8_t>(device->Played().begin() + static_cast<std::ptrdiff_t>(before),
                                   device->Played().end()),
              Padded(pcm));
  }
}

TEST_F(PlayerEngine, ATruncatedRecordingPlaysWhatItHolds) {
  const std::vector<uint8_t> pcm = Pattern(12000, 5);
  std::vector<uint8_t> file = MakeWav({}, pcm);
  // Works because the data chunk comes last in the file: cutting the end removes samples and
  // leaves the header as it was.
  file.resize(file.size() - 4000);  // the data chunk claims 4,000 bytes more than there are
  ASSERT_EQ(player.PlayStart(dir.Write("cut.wav", file)), 0);
  ASSERT_TRUE(PlayOut());
  // The 8,000 bytes left fill exactly one buffer, so no silence is added and the missing bytes are
  // not made up.
  EXPECT_EQ(device->Played(), Padded(std::vector<uint8_t>(pcm.begin(), pcm.end() - 4000)));
  EXPECT_TRUE(events.errs.empty()) << events.ErrList();
}

}  // namespace
}  // namespace quillon
