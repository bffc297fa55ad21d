// SPDX-License-Identifier: MIT
// The queue against the scripted wave device: which bytes reach the device across file
// boundaries, how often it is opened, when TrackChanged comes, and that every way of ending a
// queue ends in exactly one DonePlay.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "PlayerTestSupport.hpp"
#include "platform/wave/ScriptedWaveBackend.hpp"
#include <quillon/platform/Error.hpp>
#include <quillon/platform/wave/wave.hpp>
#include <quillon/player/cPlayer.hpp>

namespace quillon {
namespace {

using namespace playertest;
using platform::ScriptedWaveBackend;

constexpr size_t kBuf = 8000;

struct Format {
  uint16_t channels;
  uint32_t rate;
  uint16_t bits;
  size_t Align() const { return size_t{channels} * bits / 8; }
  uint8_t Silence() const { return bits == 8 ? 0x80 : 0; }
};

class PlayerQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(player.Init(), 0);
    events.Attach(player);
    player.SetTrackChangedHandler([this](std::string& path) {
      changed.push_back(path);
      playedAtChange.push_back(device->Played().size());
      durationAtChange.push_back(player.Info_Duration());
      heardAtChange.push_back(player.PositionHeard());
      if (onChanged) onChanged();
    });
  }

  std::string Wav(const std::string& name, const std::vector<uint8_t>& data, const Format& f) {
    WavLayout w;
    w.channels = f.channels;
    w.rate = f.rate;
    w.bits = f.bits;
    return dir.Write(name, MakeWav(w, data));
  }

  // Hands buffers back one at a time, running `each` before every one, until DonePlay.
  bool PlayOut(const std::function<void()>& each = {}) {
    const int target = events.donePlay + 1;
    for (int i = 0; i < 100000; ++i) {
      platform::PumpMessages();
      if (events.donePlay >= target) return true;
      if (each) each();
      if (!device->ReturnNext() && platform::PumpMessages() == 0) return events.donePlay >= target;
    }
    return false;
  }

  // The buffer length the device gets for a format: 8,000 bytes in whole frames.
  static size_t Buffer(const Format& f) { return kBuf / f.Align() * f.Align(); }

  std::shared_ptr<ScriptedWaveBackend> device = ScriptedWaveBackend::Install();
  TempDir dir;
  cPlayer player;
  Events events;
  std::vector<std::string> changed;
  std::vector<size_t> playedAtChange;
  std::vector<double> durationAtChange;
  std::vector<double> heardAtChange;
  std::function<void()> onChanged;
};

// One recording cut into three files at points that fall on no buffer or half-second block
// boundary: the device plays it whole, then silence, on one open; each TrackChanged comes at the
// first notice after the device has played that file's first frame, and from then on Info_
// and PositionHeard describe that file.
TEST_F(PlayerQueue, ASplitRecordingPlaysWholeOnOneOpenInEveryLayout) {
  const Format layouts[] = {{2, 44100, 16}, {1, 22050, 16}, {1, 8000, 8}, {6, 48000, 16}, {2, 11025, 8}};
  for (const Format& f : layouts) {
    SCOPED_TRACE(std::to_string(f.channels) + " channels, " + std::to_string(f.bits) + " bits");
    changed.clear();
    playedAtChange.clear();
    durationAtChange.clear();
    heardAtChange.clear();
    const size_t opensBefore = device->OpenCount(), playedBefore = device->Played().size();
    const int donesBefore = events.donePlay;
    const size_t a = f.Align();
    const std::vector<uint8_t> whole = Pattern(a * 61237, f.channels + f.bits);
    const size_t cuts[] = {a * 17011, a * 40999};
    const std::vector<uint8_t> p1(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cuts[0]));
    const std::vector<uint8_t> p2(whole.begin() + static_cast<std::ptrdiff_t>(cuts[0]),
                                  whole.begin() + static_cast<std::ptrdiff_t>(cuts[1]));
    const std::vector<uint8_t> p3(whole.begin() + static_cast<std::ptrdiff_t>(cuts[1]), whole.end());
    const std::string f2 = Wav("p2.wav", p2, f), f3 = Wav("p3.wav", p3, f);
    ASSERT_EQ(player.PlayStart(Wav("p1.wav", p1, f)), 0);
    ASSERT_EQ(player.QueueNext(f2), 0);
    ASSERT_EQ(player.QueueNext(f3), 0);
    ASSERT_TRUE(PlayOut());

    EXPECT_EQ(events.donePlay, donesBefore + 1);
    EXPECT_EQ(device->OpenCount(), opensBefore + 1);
    std::vector<uint8_t> played(device->Played().begin() + static_cast<std::ptrdiff_t>(playedBefore),
                                device->Played().end());
    std::vector<uint8_t> expected = whole;
    const size_t buffer = Buffer(f);
    expected.resize((whole.size() + buffer - 1) / buffer * buffer, f.Silence());
    EXPECT_TRUE(played == expected) << "played " << played.size() << " bytes, expected " << expected.size();

    ASSERT_EQ(changed, (std::vector<std::string>{f2, f3}));
    for (size_t i = 0; i < 2; ++i) {
      const size_t heard = playedAtChange[i] - playedBefore;
      EXPECT_GT(heard, cuts[i]) << "TrackChanged " << i << " before its first frame was played";
      EXPECT_LE(heard, cuts[i] + buffer) << "TrackChanged " << i << " later than one buffer";
      // Heard from the new file's start: no more than the buffer that carried it in.
      const double heardIn = static_cast<double>(heard - cuts[i]) / a / f.rate;
      EXPECT_NEAR(heardAtChange[i], heardIn, 1.0 / f.rate) << "TrackChanged " << i;
    }
    const double d2 = static_cast<double>(p2.size() / a) / f.rate, d3 = static_cast<double>(p3.size() / a) / f.rate;
    EXPECT_NEAR(durationAtChange[0], d2, 0.0015);
    EXPECT_NEAR(durationAtChange[1], d3, 0.0015);
  }
  EXPECT_TRUE(events.errs.empty()) << events.ErrList();
}

// Files that convert to different formats play in order, each on an open of its own, every
// byte of each (the last buffer before a reopen holds only what its file had left).
TEST_F(PlayerQueue, FilesOfDifferentFormatsReopenOncePerChangeAndLoseNoByte) {
  const Format formats[] = {{2, 22050, 16}, {2, 44100, 16}, {1, 48000, 8}, {1, 48000, 8}};
  std::vector<std::vector<uint8_t>> parts;
  std::vector<std::string> paths;
  for (size_t i = 0; i < std::size(formats); ++i) {
    parts.push_back(Pattern(formats[i].Align() * (9001 + 3 * i), static_cast<uint32_t>(i + 7)));
    paths.push_back(Wav("f" + std::to_string(i) + ".wav", parts[i], formats[i]));
  }
  ASSERT_EQ(player.PlayStart(paths[0]), 0);
  for (size_t i = 1; i < paths.size(); ++i) ASSERT_EQ(player.QueueNext(paths[i]), 0);
  ASSERT_TRUE(PlayOut());

  EXPECT_EQ(events.donePlay, 1);
  EXPECT_EQ(device->OpenCount(), 3u);  // the last two share a format
  EXPECT_EQ(device->CloseCount(), 3u);
  std::vector<uint8_t> expected;
  for (size_t i = 0; i < parts.size(); ++i) expected.insert(expected.end(), parts[i].begin(), parts[i].end());
  const size_t last = Buffer(formats[3]);
  const size_t tail = (parts[2].size() + parts[3].size()) % last;
  if (tail != 0) expected.resize(expected.size() + last - tail, formats[3].Silence());
  EXPECT_TRUE(device->Played() == expected) << "played " << device->Played().size() << " bytes, expected "
                                            << expected.size();
  EXPECT_EQ(changed, (std::vector<std::string>{paths[1], paths[2], paths[3]}));
  EXPECT_EQ(device->LastOpen().format.nSamplesPerSec, 48000u);
  EXPECT_TRUE(events.errs.empty()) << events.ErrList();
}

// QueueNext answers as OpenAudioFile does, with the same Err, and a file it refuses is not
// played; files queued before PlayStart follow the file it opens.
TEST_F(PlayerQueue, QueueNextAnswersAsOpenAudioFileAndQueuesOnlyWhatOpened) {
  const Format f{2, 44100, 16};
  const std::vector<uint8_t> a = Pattern(3 * kBuf + 4, 1), b = Pattern(2 * kBuf + 8, 2);
  const std::string fb = Wav("b.wav", b, f);
  const std::string unknown = dir.Write("x.acm", Pattern(100));
  const std::string bad = dir.Write("bad.wav", Pattern(100));
  struct Case {
    std::string path;
    int32_t result;
    const char* text;
  };
  const Case refused[] = {{dir.File("missing.wav"), 1, "File doen't exist"},
                          {unknown, 2, "Format not supported"},
                          {bad, 3, "Could not open file"}};
  ASSERT_EQ(player.QueueNext(fb), 0);  // before the start
  for (const Case& c : refused) {
    SCOPED_TRACE(c.path);
    events.errs.clear();
    EXPECT_EQ(player.QueueNext(c.path), c.result);
    ASSERT_EQ(events.errs.size(), 1u);
    EXPECT_EQ(events.errs[0].function, "");
    EXPECT_EQ(events.errs[0].number, 1);
    EXPECT_EQ(events.errs[0].description, c.text);
  }
  events.errs.clear();
  ASSERT_EQ(player.PlayStart(Wav("a.wav", a, f)), 0);
  ASSERT_TRUE(PlayOut());
  EXPECT_EQ(events.donePlay, 1);
  EXPECT_EQ(changed, std::vector<std::string>{fb});
  std::vector<uint8_t> expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  expected.resize((expected.size() + kBuf - 1) / kBuf * kBuf, 0);
  EXPECT_TRUE(device->Played() == expected);
  EXPECT_EQ(device->OpenCount(), 1u);
  EXPECT_TRUE(events.errs.empty()) << events.ErrList();
}

// A file queued once the last one has been fed to the device (its last buffer already
// written) still plays: after that device has played out, on an open of its own.
TEST_F(PlayerQueue, AFileQueuedAfterTheLastWasFedFollowsOnAnOpenOfItsOwn) {
  const Format f{2, 44100, 16};
  const std::vector<uint8_t> a = Pattern(2 * kBuf + 40, 1), b = Pattern(kBuf + 12, 2);
  const std::string fb = Wav("b.wav", b, f);
  ASSERT_EQ(player.PlayStart(Wav("a.wav", a, f)), 0);
  platform::PumpMessages();
  ASSERT_EQ(device->Queued(), 3u);  // all of a is in the device
  ASSERT_EQ(player.QueueNext(fb), 0);
  ASSERT_TRUE(PlayOut());
  EXPECT_EQ(events.donePlay, 1);
  EXPECT_EQ(device->OpenCount(), 2u);
  EXPECT_EQ(changed, std::vector<std::string>{fb});
  std::vector<uint8_t> expected = a;
  expected.resize(3 * kBuf, 0);
  expected.insert(expected.end(), b.begin(), b.end());
  expected.resize(5 * kBuf, 0);
  EXPECT_TRUE(device->Played() == expected);
  EXPECT_TRUE(events.errs.empty()) << events.ErrList();
}

// A decoder of the test's own whose reads of a file named "bad" fail part way, as a failing
// disk does.
class FailingStream : public FakeStream {
 public:
  FailingStream() : FakeStream({"wav"}) { data = Pattern(30 * kBuf + 20, 9); }
  int32_t Read(void* dest, int32_t wanted, int32_t& delivered) override {
    if (!opened.empty() && opened.back().find("bad") != std::string::npos && ++reads_ > 1)
      throw Error(57, "Device I/O error");
    return FakeStream::Read(dest, wanted, delivered);
  }

 private:
  int reads_ = 0;
};

// A queued file whose read fails ends where it failed; the queue goes on with the next file.
TEST(PlayerQueueRead, AReadErrorEndsItsFileAndTheQueueGoesOn) {
  auto device = ScriptedWaveBackend::Install();
  TempDir dir;
  const std::string a = dir.Write("a.wav", {1}), bad = dir.Write("bad.wav", {2}), c = dir.Write("c.wav", {3});
  cPlayer player([](DecoderList& list) { list.push_back(std::make_unique<FailingStream>()); });
  Events events;
  std::vector<std::string> changed;
  ASSERT_EQ(player.Init(), 0);
  events.Attach(player);
  player.SetTrackChangedHandler([&](std::string& path) { changed.push_back(path); });
  ASSERT_EQ(player.PlayStart(a), 0);
  ASSERT_EQ(player.QueueNext(bad), 0);
  ASSERT_EQ(player.QueueNext(c), 0);
  for (int i = 0; i < 1000 && events.donePlay == 0; ++i) {
    platform::PumpMessages();
    if (!device->ReturnNext()) platform::PumpMessages();
  }
  EXPECT_EQ(events.donePlay, 1);
  ASSERT_EQ(events.errs.size(), 1u) << events.ErrList();
  EXPECT_EQ(events.errs[0].function, "WindowProcOut:Read");
  EXPECT_EQ(events.errs[0].number, 57);
  EXPECT_EQ(changed, (std::vector<std::string>{bad, c}));
  EXPECT_EQ(device->OpenCount(), 2u);
  // c plays whole on the second open, after what the device held of a and bad.
  const std::vector<uint8_t> whole = Pattern(30 * kBuf + 20, 9);
  const std::vector<uint8_t>& played = device->Played();
  ASSERT_GE(played.size(), 31 * kBuf);
  EXPECT_TRUE(std::equal(whole.begin(), whole.end(), played.end() - 31 * kBuf));
}

// Every phase of a queue, ended by PlayStop, thinned by ClearQueue or ended by opening another
// file: one DonePlay, the device closed; a clear drops exactly the files whose audio had not
// reached the device.
TEST_F(PlayerQueue, StopClearOrOpenInEveryPhaseEndsInExactlyOneDonePlay) {
  const Format same{2, 44100, 16}, other{1, 22050, 16};
  enum class Act { Stop, Clear, Open };
  enum class Phase { Queued, FedNotHeard, HeardNext, DrainBeforeReopen, Reopened, LastDrain };
  struct Case {
    const char* name;
    Phase phase;
    Act act;
    // What each open of the device plays after a clear, "|" between opens; a final "." when
    // the last buffer had been cut short for a reopen that the clear then called off.
    const char* devicesAfterClear;
  };
  const Case cases[] = {
      {"stop, next queued", Phase::Queued, Act::Stop, ""},
      {"clear, next queued", Phase::Queued, Act::Clear, "a"},
      {"open, next queued", Phase::Queued, Act::Open, ""},
      {"stop, next fed, not heard", Phase::FedNotHeard, Act::Stop, ""},
      {"clear, next fed, not heard", Phase::FedNotHeard, Act::Clear, "ab"},
      {"open, next fed, not heard", Phase::FedNotHeard, Act::Open, ""},
      {"stop, next heard", Phase::HeardNext, Act::Stop, ""},
      {"clear, next heard", Phase::HeardNext, Act::Clear, "ab"},
      {"stop, draining before a reopen", Phase::DrainBeforeReopen, Act::Stop, ""},
      {"clear, draining before a reopen", Phase::DrainBeforeReopen, Act::Clear, "a."},
      {"open, draining before a reopen", Phase::DrainBeforeReopen, Act::Open, ""},
      {"stop, reopened", Phase::Reopened, Act::Stop, ""},
      {"clear, reopened", Phase::Reopened, Act::Clear, "a|b"},
      {"stop, last file draining", Phase::LastDrain, Act::Stop, ""},
      {"clear, last file draining", Phase::LastDrain, Act::Clear, "abc"},
  };
  const std::vector<uint8_t> a = Pattern(12 * kBuf + 400, 1), b = Pattern(10 * kBuf + 4, 2),
                             c = Pattern(3 * kBuf, 3);
  const std::string fa = Wav("a.wav", a, same), fc = Wav("c.wav", c, same);
  const std::string fbSame = Wav("b.wav", b, same), fbOther = Wav("b1.wav", b, other);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const bool reopening = k.phase == Phase::DrainBeforeReopen || k.phase == Phase::Reopened;
    const int donesBefore = events.donePlay;
    const size_t opensBefore = device->OpenCount(), playedBefore = device->Played().size();
    changed.clear();
    events.errs.clear();
    ASSERT_EQ(player.PlayStart(fa), 0);
    ASSERT_EQ(player.QueueNext(reopening ? fbOther : fbSame), 0);
    ASSERT_EQ(player.QueueNext(fc), 0);
    platform::PumpMessages();

    const auto played = [&] { return device->Played().size() - playedBefore; };
    const auto reached = [&]() -> bool {
      switch (k.phase) {
        case Phase::Queued: return true;
        case Phase::FedNotHeard: return played() + device->Queued() * kBuf > a.size() + kBuf && changed.empty();
        case Phase::HeardNext: return changed.size() == 1;
        case Phase::DrainBeforeReopen: return device->Queued() == 4 && device->OpenCount() == opensBefore + 1;
        case Phase::Reopened: return device->OpenCount() == opensBefore + 2 && played() > a.size() + kBuf;
        case Phase::LastDrain: return changed.size() == 2 && device->Queued() < 8;
      }
      return false;
    };
    bool acted = false;
    const auto act = [&] {
      if (acted || !reached()) return;
      acted = true;
      if (k.act == Act::Stop) {
        player.PlayStop();
      } else if (k.act == Act::Clear) {
        EXPECT_EQ(player.ClearQueue(), 0);
      } else {
        EXPECT_EQ(player.OpenAudioFile(fc), 0);
      }
    };
    act();
    ASSERT_TRUE(PlayOut(act));
    ASSERT_TRUE(acted);
    EXPECT_EQ(events.donePlay, donesBefore + 1);
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_FALSE(device->IsOpen());
    // Nothing follows DonePlay.
    for (int i = 0; i < 3; ++i) {
      device->ReturnAll();
      platform::PumpMessages();
    }
    EXPECT_EQ(events.donePlay, donesBefore + 1);
    if (k.act == Act::Clear) {
      std::vector<uint8_t> expected;
      std::string opens = k.devicesAfterClear;
      const bool cut = !opens.empty() && opens.back() == '.';
      if (cut) opens.pop_back();
      size_t from = 0;
      while (from <= opens.size()) {
        const size_t bar = std::min(opens.find('|', from), opens.size());
        std::vector<uint8_t> open;
        for (size_t i = from; i < bar; ++i) {
          const std::vector<uint8_t>& part = opens[i] == 'a' ? a : opens[i] == 'b' ? b : c;
          open.insert(open.end(), part.begin(), part.end());
        }
        // Only the very last buffer is padded; one before a reopen holds what its file had left.
        if (bar == opens.size() && !cut) open.resize((open.size() + kBuf - 1) / kBuf * kBuf, 0);
        expected.insert(expected.end(), open.begin(), open.end());
        from = bar + 1;
      }
      const std::vector<uint8_t> out(device->Played().begin() + static_cast<std::ptrdiff_t>(playedBefore),
                                     device->Played().end());
      EXPECT_TRUE(out == expected) << "played " << out.size() << " bytes, expected " << expected.size();
      EXPECT_EQ(changed.size(), opens.size() - 1 - std::count(opens.begin(), opens.end(), '|'));
    }
    if (k.act == Act::Open) {
      EXPECT_TRUE(changed.empty());
    }
    EXPECT_TRUE(events.errs.empty()) << events.ErrList();
  }
}

// A TrackChanged handler may stop the playback, clear the queue or queue the next file (as a
// host that keeps one file ahead does): each still ends in one DonePlay.
TEST_F(PlayerQueue, ATrackChangedHandlerMayStopClearOrQueue) {
  const Format f{2, 44100, 16};
  const std::string fa = Wav("a.wav", Pattern(5 * kBuf + 2, 1), f), fb = Wav("b.wav", Pattern(11 * kBuf + 6, 2), f),
                    fc = Wav("c.wav", Pattern(2 * kBuf, 3), f), fd = Wav("d.wav", Pattern(kBuf + 8, 4), f);
  struct Case {
    const char* name;
    std::function<void()> reaction;
    std::vector<std::string> heard;
  };
  const Case cases[] = {
      {"stop", [&] { player.PlayStop(); }, {fb}},
      {"clear", [&] { player.ClearQueue(); }, {fb}},
      {"queue one ahead", [&] {
         if (changed.size() == 1) {
           EXPECT_EQ(player.QueueNext(fd), 0);
         }
       }, {fb, fc, fd}},
      {"start refused", [&] { EXPECT_EQ(player.PlayStart(fa), -201); }, {fb, fc}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    changed.clear();
    const int donesBefore = events.donePlay;
    onChanged = k.reaction;
    ASSERT_EQ(player.PlayStart(fa), 0);
    ASSERT_EQ(player.QueueNext(fb), 0);
    ASSERT_EQ(player.QueueNext(fc), 0);
    ASSERT_TRUE(PlayOut());
    onChanged = nullptr;
    platform::PumpMessages();
    EXPECT_EQ(events.donePlay, donesBefore + 1);
    EXPECT_EQ(changed, k.heard);
    EXPECT_FALSE(player.IsPlaying());
  }
  EXPECT_TRUE(events.errs.empty()) << events.ErrList();
}

}  // namespace
}  // namespace quillon
