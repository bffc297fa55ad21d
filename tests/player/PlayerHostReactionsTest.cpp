// SPDX-License-Identifier: MIT
// Hosts that call the control back from inside its events, starts that come while the previous
// playback is still ending, decoders that fail to read, and the control's life across Init and
// DeInit; on the scripted wave device, with every event counted.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PlayerTestSupport.hpp"
#include <quillon/platform/Error.hpp>
#include "platform/wave/ScriptedWaveBackend.hpp"
#include <quillon/platform/wave/wave.hpp>
#include <quillon/platform/win/win.hpp>
#include <quillon/player/cPlayer.hpp>

namespace quillon {
namespace {

using namespace playertest;
using platform::ScriptedWaveBackend;

constexpr size_t kBuf = cPlayer::kBufferBytes;

// The bytes a playback of `pcm` (16-bit output) hands the device: all of it, then silence to
// the end of its last buffer.
std::vector<uint8_t> Padded(std::vector<uint8_t> pcm) {
  pcm.resize((pcm.size() + kBuf - 1) / kBuf * kBuf, 0);
  return pcm;
}

// Dispatches messages and hands buffers back one at a time until nothing is queued and no
// message waits (or the step limit passes, which a hang would reach).
void PlayOutAll(ScriptedWaveBackend& device) {
  for (int step = 0; step < 100000; ++step) {
    platform::PumpMessages();
    if (!device.ReturnNext() && platform::PumpMessages() == 0) return;
  }
  ADD_FAILURE() << "the playback never settled";
}

class PlayerHostReactions : public ::testing::Test {
 protected:
  std::string Wav(const std::string& name, const std::vector<uint8_t>& pcm) {
    return dir.Write(name, MakeWav({}, pcm));
  }
  std::vector<uint8_t> PlayedSince(size_t from) const {
    return {device->Played().begin() + static_cast<std::ptrdiff_t>(from), device->Played().end()};
  }

  std::shared_ptr<ScriptedWaveBackend> device = ScriptedWaveBackend::Install();
  TempDir dir;
  const std::vector<uint8_t> longPcm = Pattern(30 * kBuf, 1);
  const std::vector<uint8_t> shortPcm = Pattern(2 * kBuf + 100, 2);
  const std::string longFile = Wav("long.wav", longPcm);
  const std::string shortFile = Wav("short.wav", shortPcm);
};

// The device fails while feeding and every refill or close step raises Err; the host's handler
// calls the control back each time. No recursion; exactly one DonePlay unless the handler
// ended the playback with DeInit (which raises none); the control then plays the next file.
TEST_F(PlayerHostReactions, ErrHandlersThatCallTheControlWhileTheDeviceFails) {
  struct Case {
    const char* name;
    std::function<int32_t(cPlayer&)> react;
    // What the reactions answer: one of them `once`, every other one `others`.
    int32_t once, others;
    int donePlay;
    int resetErrs;
  };
  const Case cases[] = {
      // The stop's reset fails on the failed device; the stops that its Err and the close's
      // Errs provoke have nothing more to do.
      {"PlayStop", [](cPlayer& p) { return p.PlayStop(); }, 6, 0, 1, 1},
      {"PlayStart", [&](cPlayer& p) { return p.PlayStart(shortFile); }, -201, -201, 1, 0},
      {"DeInit", [](cPlayer& p) { return p.DeInit(); }, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cPlayer player;
    Events events;
    events.Attach(player);
    ASSERT_EQ(player.Init(), 0);
    ASSERT_EQ(player.PlayStart(longFile), 0);
    platform::PumpMessages();
    ASSERT_TRUE(device->ReturnNext());
    platform::PumpMessages();

    std::vector<int32_t> answers;
    events.onErr = [&](const Events::Err&) { answers.push_back(c.react(player)); };
    device->Vanish();
    PlayOutAll(*device);
    events.onErr = nullptr;

    ASSERT_FALSE(answers.empty());
    std::vector<int32_t> expected(answers.size() - 1, c.others);
    expected.push_back(c.once);
    std::sort(expected.begin(), expected.end());
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, expected);
    // DeInit in the first Err handler leaves no further event.
    if (c.donePlay == 0) {
      EXPECT_EQ(events.errs.size(), 1u) << events.ErrList();
    }
    EXPECT_EQ(events.donePlay, c.donePlay) << events.order << " " << events.ErrList();
    // DonePlay, where it comes, is the last event.
    EXPECT_EQ(events.order.find('D'), c.donePlay ? events.order.size() - 1 : std::string::npos)
        << events.order;
    EXPECT_EQ(events.Count("StopPlayAudio:waveOutReset"), c.resetErrs) << events.ErrList();
    EXPECT_FALSE(device->IsOpen());
    EXPECT_FALSE(player.IsPlaying());

    // The control is as good as new: the next file plays whole.
    if (c.donePlay == 0) {
      ASSERT_EQ(player.Init(), 0);
    }
    events = {};
    events.Attach(player);
    const size_t before = device->Played().size();
    ASSERT_EQ(player.PlayStart(shortFile), 0);
    PlayOutAll(*device);
    EXPECT_EQ(events.order, "D") << events.ErrList();
    EXPECT_EQ(PlayedSince(before), Padded(shortPcm));
  }
}

TEST_F(PlayerHostReactions, DonePlayHandlersThatCallTheControl) {
  struct Case {
    const char* name;
    std::function<int32_t(cPlayer&)> react;
    int32_t answer;
    int donePlay;  // in all
    bool nextPlays;
  };
  const Case cases[] = {
      {"PlayStart", [&](cPlayer& p) { return p.PlayStart(shortFile); }, 0, 2, true},
      {"PlayStop", [](cPlayer& p) { return p.PlayStop(); }, 0, 1, false},
      {"DeInit", [](cPlayer& p) { return p.DeInit(); }, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cPlayer player;
    Events events;
    events.Attach(player);
    ASSERT_EQ(player.Init(), 0);
    std::vector<int32_t> answers;
    events.onDonePlay = [&] {
      if (events.donePlay == 1) answers.push_back(c.react(player));
    };
    const size_t before = device->Played().size();
    const size_t opens = device->OpenCount();
    ASSERT_EQ(player.PlayStart(shortFile), 0);
    PlayOutAll(*device);
    EXPECT_EQ(answers, std::vector<int32_t>{c.answer});
    EXPECT_EQ(events.donePlay, c.donePlay);
    EXPECT_TRUE(events.errs.empty()) << events.ErrList();
    EXPECT_FALSE(device->IsOpen());
    EXPECT_FALSE(player.IsPlaying());
    std::vector<uint8_t> expected = Padded(shortPcm);
    if (c.nextPlays) expected.insert(expected.end(), expected.begin(), expected.end());
    EXPECT_EQ(PlayedSince(before), expected);
    EXPECT_EQ(device->OpenCount() - opens, c.nextPlays ? 2u : 1u);
  }
}

// A procedure placed under the player's hook: it sees each of the window's messages before the
// player does (the hook runs the previous procedure first).
std::function<void(platform::UINT)> gBeforeThePlayer;
platform::LRESULT BeforeThePlayer(platform::HWND, platform::UINT m, platform::WPARAM,
                                  platform::LPARAM) {
  if (gBeforeThePlayer) gBeforeThePlayer(m);
  return 0;
}

// A start is refused from PlayStop until the previous playback's close notice has been handled,
// whenever it comes; the refused start disturbs nothing, and once DonePlay has come the next
// start plays.
TEST_F(PlayerHostReactions, AStartIsRefusedUntilThePreviousPlaybackHasEnded) {
  enum class Moment { AfterStop, Draining, ClosedNoticeQueued };
  struct Case {
    const char* name;
    Moment moment;
  };
  for (const Case& c : {Case{"right after PlayStop, its notices not run", Moment::AfterStop},
                        Case{"draining, the last buffer not back", Moment::Draining},
                        Case{"device closed, its close notice queued", Moment::ClosedNoticeQueued}}) {
    SCOPED_TRACE(c.name);
    cPlayer player;
    platform::SetWindowLongPtr(player.hWnd(), platform::GWLP_WNDPROC,
                               reinterpret_cast<platform::LONG_PTR>(&BeforeThePlayer));
    Events events;
    events.Attach(player);
    ASSERT_EQ(player.Init(), 0);
    const size_t opens = device->OpenCount();
    std::vector<int32_t> refused;
    const auto tryStart = [&] { refused.push_back(player.PlayStart(shortFile)); };

    if (c.moment == Moment::AfterStop) {
      ASSERT_EQ(player.PlayStart(longFile), 0);
      platform::PumpMessages();
      ASSERT_EQ(player.PlayStop(), 0);
      tryStart();
    } else if (c.moment == Moment::Draining) {
      ASSERT_EQ(player.PlayStart(shortFile), 0);
      platform::PumpMessages();  // all three buffers written, feeding has stopped
      ASSERT_TRUE(device->ReturnNext());
      ASSERT_TRUE(device->ReturnNext());
      platform::PumpMessages();
      tryStart();
    } else {
      // Once: the first close notice is the playback's own.
      gBeforeThePlayer = [&](platform::UINT m) {
        if (m == platform::MM_WOM_CLOSE && refused.empty()) tryStart();
      };
      ASSERT_EQ(player.PlayStart(shortFile), 0);
    }
    PlayOutAll(*device);
    gBeforeThePlayer = nullptr;
    EXPECT_EQ(refused, std::vector<int32_t>{-201});
    EXPECT_EQ(events.donePlay, 1);
    EXPECT_EQ(device->OpenCount() - opens, 1u);

    const size_t before = device->Played().size();
    ASSERT_EQ(player.PlayStart(shortFile), 0);
    PlayOutAll(*device);
    EXPECT_EQ(events.donePlay, 2);
    EXPECT_EQ(PlayedSince(before), Padded(shortPcm));
    EXPECT_TRUE(events.errs.empty()) << events.ErrList();
  }
}

// A close that fails leaves no close notice to wait for: the playback still ends, Err then one
// DonePlay, whatever the Err handler does meanwhile, and the control takes the next start.
TEST_F(PlayerHostReactions, AFailedCloseIsErrThenOneDonePlay) {
  struct Case {
    const char* name;
    std::function<int32_t(cPlayer&)> react;
    int32_t answer;
  };
  const Case cases[] = {
      {"nothing", nullptr, 0},
      {"PlayStart", [&](cPlayer& p) { return p.PlayStart(shortFile); }, -201},
      // Every buffer is back: nothing to reset, no further Err.
      {"PlayStop", [](cPlayer& p) { return p.PlayStop(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cPlayer player;
    Events events;
    events.Attach(player);
    ASSERT_EQ(player.Init(), 0);
    std::vector<int32_t> answers;
    if (c.react) events.onErr = [&](const Events::Err&) { answers.push_back(c.react(player)); };
    device->FailNext(ScriptedWaveBackend::Call::Close, platform::MMSYSERR_NODRIVER);
    ASSERT_EQ(player.PlayStart(shortFile), 0);
    PlayOutAll(*device);
    events.onErr = nullptr;
    EXPECT_EQ(events.order, "ED") << events.ErrList();
    ASSERT_FALSE(events.errs.empty());
    EXPECT_EQ(events.errs[0].function, "StopPlayProc:waveOutClose");
    EXPECT_EQ(events.errs[0].number, 6);
    EXPECT_EQ(answers, c.react ? std::vector<int32_t>{c.answer} : std::vector<int32_t>{});
    EXPECT_FALSE(player.IsPlaying());

    const size_t before = device->Played().size();
    ASSERT_EQ(player.PlayStart(shortFile), 0);
    PlayOutAll(*device);
    EXPECT_EQ(events.order, "EDD") << events.ErrList();
    EXPECT_EQ(PlayedSince(before), Padded(shortPcm));
  }
}

// The decoders a counting factory made, and how many the list held when it was asked: one for
// .wav files serving `wav`, one for .ogg files serving `ogg`.
struct CountingFactory {
  int fills = 0;
  std::vector<size_t> sizesSeen;
  bool failFirst = false;

  cPlayer::DecoderFactory Make(const std::vector<uint8_t>& wav, const std::vector<uint8_t>& ogg) {
    return [this, wav, ogg](DecoderList& list) {
      ++fills;
      sizesSeen.push_back(list.size());
      auto first = std::make_unique<FakeStream>(std::vector<std::string>{"wav"});
      first->data = wav;
      list.push_back(std::move(first));
      if (failFirst && fills == 1) throw Error(48, "Error in loading DLL");
      auto second = std::make_unique<FakeStream>(std::vector<std::string>{"ogg"});
      second->data = ogg;
      list.push_back(std::move(second));
    };
  }
};

// Init and DeInit in cycles, with playbacks cut off by DeInit at every stage (their notices
// still queued when the next Init attaches the control again): each later playback plays its
// file whole with one DonePlay, the decoder list stays one set, and without Init no start is
// taken.
TEST_F(PlayerHostReactions, InitAndDeInitCyclesLeaveTheControlAsNew) {
  enum class Cut { NoPlayback, BeforeStartNotices, Feeding, Draining, CloseNoticeWaiting };
  for (bool failFirst : {false, true}) {
    SCOPED_TRACE(failFirst ? "the first Init cannot create every decoder" : "plain cycles");
    CountingFactory factory;
    factory.failFirst = failFirst;
    cPlayer player(factory.Make(longPcm, shortPcm));
    platform::SetWindowLongPtr(player.hWnd(), platform::GWLP_WNDPROC,
                               reinterpret_cast<platform::LONG_PTR>(&BeforeThePlayer));
    Events events;
    events.Attach(player);
    const std::string longOne = dir.Write("x.wav", {1}), shortOne = dir.Write("x.ogg", {1});

    EXPECT_EQ(player.PlayStart(longOne), -201);  // before Init
    EXPECT_EQ(player.Init(), failFirst ? 48 : 0);
    if (failFirst) {
      ASSERT_EQ(player.DeInit(), 0);
      ASSERT_EQ(player.Init(), 0);
    }
    events = {};
    events.Attach(player);
    for (Cut cut : {Cut::NoPlayback, Cut::BeforeStartNotices, Cut::Feeding, Cut::Draining,
                    Cut::CloseNoticeWaiting}) {
      SCOPED_TRACE(static_cast<int>(cut));
      if (cut == Cut::BeforeStartNotices) {
        ASSERT_EQ(player.PlayStart(longOne), 0);
      } else if (cut == Cut::Feeding) {
        ASSERT_EQ(player.PlayStart(longOne), 0);
        platform::PumpMessages();
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(device->ReturnNext());
      } else if (cut == Cut::Draining) {
        ASSERT_EQ(player.PlayStart(shortOne), 0);
        platform::PumpMessages();  // all three buffers written
        ASSERT_TRUE(device->ReturnNext());
      } else if (cut == Cut::CloseNoticeWaiting) {
        gBeforeThePlayer = [&](platform::UINT m) {
          if (m == platform::MM_WOM_CLOSE && gBeforeThePlayer) {
            EXPECT_EQ(player.DeInit(), 0);
            gBeforeThePlayer = nullptr;
          }
        };
        ASSERT_EQ(player.PlayStart(shortOne), 0);
        PlayOutAll(*device);
        ASSERT_FALSE(gBeforeThePlayer) << "no close notice";
      }
      EXPECT_EQ(player.DeInit(), 0);
      EXPECT_FALSE(device->IsOpen());
      const size_t opens = device->OpenCount();
      EXPECT_EQ(player.PlayStart(longOne), -201);  // after DeInit
      EXPECT_EQ(device->OpenCount(), opens);
      EXPECT_FALSE(player.IsPlaying());
      ASSERT_EQ(player.Init(), 0) << events.ErrList();
    }
    EXPECT_EQ(events.donePlay, 0);  // DeInit ends a playback without events

    const size_t before = device->Played().size();
    ASSERT_EQ(player.PlayStart(longOne), 0);
    PlayOutAll(*device);
    EXPECT_EQ(events.order, "D") << events.ErrList();
    EXPECT_EQ(PlayedSince(before), Padded(longPcm));
    // One set of decoders: made once, or made afresh once after the set left short.
    EXPECT_EQ(factory.fills, failFirst ? 2 : 1);
    EXPECT_EQ(factory.sizesSeen, std::vector<size_t>(static_cast<size_t>(factory.fills), 0));
  }
}

// A decoder whose system read fails after some reads: it throws the error, as the library's
// decoders do.
class FailingStream : public FakeStream {
 public:
  FailingStream() : FakeStream({"bad"}) {}
  int readsBeforeFailure = 0;
  size_t deliveredBeforeFailure = 0;
  int32_t Read(void* dest, int32_t wanted, int32_t& delivered) override {
    if (reads_++ == readsBeforeFailure) throw Error(57, "Input/output error");
    const int32_t r = FakeStream::Read(dest, wanted, delivered);
    deliveredBeforeFailure += static_cast<size_t>(delivered);
    return r;
  }
  int32_t OpenSource(const std::string& path) override {
    reads_ = 0;
    deliveredBeforeFailure = 0;
    return FakeStream::OpenSource(path);
  }

 private:
  int reads_ = 0;
};

// A read error is an error, raised once, not the end of the file: what was read before it and
// filled whole buffers plays, nothing else does (no part buffer, no stale audio), and the
// playback ends in one DonePlay, whether the failing read came in the start's first refill or
// later, and whatever the Err handler does.
TEST_F(PlayerHostReactions, AReadErrorIsOneErrThenOneDonePlay) {
  for (int reads : {0, 1, 3}) {
    for (bool stops : {false, true}) {
      SCOPED_TRACE(std::to_string(reads) + " reads" + (stops ? ", the Err handler stops" : ""));
      FailingStream* decoder = nullptr;
      const std::vector<uint8_t> pcm = Pattern(40 * 88200, 3);
      cPlayer player([&](DecoderList& list) {
        auto d = std::make_unique<FailingStream>();
        d->data = pcm;
        d->readsBeforeFailure = reads;
        decoder = d.get();
        list.push_back(std::move(d));
      });
      Events events;
      events.Attach(player);
      ASSERT_EQ(player.Init(), 0);
      events.onErr = [&](const Events::Err&) {
        if (stops) player.PlayStop();
      };
      const size_t before = device->Played().size();
      ASSERT_EQ(player.PlayStart(dir.Write("x.bad", {1})), 0);
      PlayOutAll(*device);

      EXPECT_EQ(events.order, "ED") << events.ErrList();
      ASSERT_EQ(events.errs.size(), 1u);
      EXPECT_EQ(events.errs[0].function, "WindowProcOut:Read");
      EXPECT_EQ(events.errs[0].number, 57);
      EXPECT_EQ(events.errs[0].description, "Input/output error");
      EXPECT_FALSE(device->IsOpen());
      EXPECT_FALSE(player.IsPlaying());
      // Every whole buffer read before the error plays, unless the handler stopped first.
      const std::vector<uint8_t> played = PlayedSince(before);
      const size_t whole = decoder->deliveredBeforeFailure / kBuf * kBuf;
      if (stops) {
        ASSERT_LE(played.size(), whole);
      } else {
        EXPECT_EQ(played.size(), whole);
      }
      EXPECT_TRUE(std::equal(played.begin(), played.end(), pcm.begin()));
    }
  }
}

}  // namespace
}  // namespace quillon
