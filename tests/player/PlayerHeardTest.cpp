// SPDX-License-Identifier: MIT
// What is heard, against the scripted wave device, whose heard clock counts the bytes of the
// buffers it has handed back: the test decides when each comes back, so the heard position and
// the bytes being heard can be checked at every step against what the device was given, for
// buffers of every size a format makes, across seeks of both kinds and the end of the stream.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "PlayerTestSupport.hpp"
#include <quillon/platform/Error.hpp>
#include "platform/wave/ScriptedWaveBackend.hpp"
#include <quillon/player/cPlayer.hpp>

namespace quillon {
namespace {

using namespace playertest;
using platform::ScriptedWaveBackend;

struct Format {
  const char* name;
  uint16_t channels;
  uint32_t rate;
  uint16_t bits;

  uint16_t Align() const { return static_cast<uint16_t>(channels * bits / 8); }
  // The bytes of one ring buffer: 8,000 rounded down to whole frames.
  size_t Buffer() const { return 8000 - 8000 % Align(); }
  uint8_t Silence() const { return bits == 8 ? 0x80 : 0; }
  size_t Bytes(double seconds) const {
    return static_cast<size_t>(seconds * rate) * Align();
  }
};

// 8-bit mono; 16-bit stereo; 16-bit mono; six channels, whose buffers hold 7,992 bytes, so
// that a buffer boundary falls inside the 8,000 bytes shown.
const Format kFormats[] = {
    {"u8 mono 8 kHz", 1, 8000, 8},
    {"s16 stereo 44.1 kHz", 2, 44100, 16},
    {"s16 mono 22.05 kHz", 1, 22050, 16},
    {"s16 5.1 48 kHz", 6, 48000, 16},
};

// 16-bit stereo frames that carry their own index (left: low 16 bits, right: high), so that
// any frame heard tells where in the stream it came from.
std::vector<uint8_t> IndexedFrames(size_t frames) {
  std::vector<uint8_t> v;
  v.reserve(frames * 4);
  for (size_t i = 0; i < frames; ++i) {
    Put16(v, static_cast<uint32_t>(i & 0xFFFF));
    Put16(v, static_cast<uint32_t>(i >> 16));
  }
  return v;
}
int64_t IndexAt(const uint8_t* frame) {
  return int64_t{frame[0]} | int64_t{frame[1]} << 8 | int64_t{frame[2]} << 16 | int64_t{frame[3]} << 24;
}

class PlayerHeard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(player.Init(), 0);
    events.Attach(player);
  }

  std::string Wav(const std::string& name, const std::vector<uint8_t>& data, const Format& f) {
    WavLayout w;
    w.channels = f.channels;
    w.rate = f.rate;
    w.bits = f.bits;
    return dir.Write(name, MakeWav(w, data));
  }

  // Starts `path` and lets the eight start notices fill and queue the ring.
  void Start(const std::string& path) {
    ASSERT_EQ(player.PlayStart(path), 0);
    PumpUntil([] { return false; });
  }

  // The 8,000 bytes AudioDataHeard shows.
  std::vector<uint8_t> Heard() const {
    const auto* p = reinterpret_cast<const uint8_t*>(player.AudioDataHeard());
    return {p, p + 8000};
  }

  // `stream` from byte `from` on, 8,000 bytes, silence past its end.
  static std::vector<uint8_t> Window(const std::vector<uint8_t>& stream, size_t from, uint8_t silence) {
    std::vector<uint8_t> w(8000, silence);
    if (from < stream.size())
      std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(from), std::min<size_t>(8000, stream.size() - from), w.begin());
    return w;
  }

  // The frame PositionHeard names.
  int64_t HeardFrame(const Format& f) const { return std::llround(player.PositionHeard() * f.rate); }

  std::shared_ptr<ScriptedWaveBackend> device = ScriptedWaveBackend::Install();
  TempDir dir;
  cPlayer player;
  Events events;
};

// At every buffer the device hands back, the heard position is the frames it has played and the
// bytes shown are those it plays from there on, not the buffer refilled last; past the end of
// the audio the position stays at the end and the bytes are silence; once DonePlay has come
// nothing is heard.
TEST_F(PlayerHeard, PositionAndBytesFollowTheDeviceForEveryBufferSize) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    // Twelve buffers and a part one, so that the last is padded with silence.
    const std::vector<uint8_t> pcm = Pattern(f.Buffer() * 12 + f.Align() * 37, f.channels + f.bits);
    std::vector<uint8_t> written = pcm;
    written.resize((pcm.size() + f.Buffer() - 1) / f.Buffer() * f.Buffer(), f.Silence());
    const int64_t audioFrames = static_cast<int64_t>(pcm.size() / f.Align());
    const int donesBefore = events.donePlay;
    ASSERT_NO_FATAL_FAILURE(Start(Wav(std::string(f.name) + ".wav", pcm, f)));

    // The device holds eight buffers and has played none: the first bytes are heard, while
    // AudioDataOut shows the eighth buffer.
    EXPECT_EQ(player.PositionHeard(), 0.0);
    EXPECT_EQ(Heard(), Window(written, 0, f.Silence()));
    const auto* out = reinterpret_cast<const uint8_t*>(player.AudioDataOut());
    EXPECT_TRUE(std::equal(out, out + f.Buffer(), written.begin() + static_cast<std::ptrdiff_t>(7 * f.Buffer())));

    for (size_t k = 1; events.donePlay == donesBefore; ++k) {
      ASSERT_LE(k, 40u) << "no DonePlay";
      if (!device->ReturnNext()) break;
      const size_t heardBytes = k * f.Buffer();
      SCOPED_TRACE("after " + std::to_string(k) + " buffers");
      // Read before the notice runs: the clock moves with the device, not with the refill.
      const int64_t want = std::min<int64_t>(static_cast<int64_t>(heardBytes / f.Align()), audioFrames);
      EXPECT_EQ(HeardFrame(f), want);
      EXPECT_EQ(Heard(), Window(written, heardBytes, f.Silence()));
      PumpUntil([] { return false; });
      if (events.donePlay == donesBefore) {
        EXPECT_EQ(HeardFrame(f), want) << "after the refill";
      }
    }
    EXPECT_EQ(events.donePlay, donesBefore + 1);
    EXPECT_EQ(player.PositionHeard(), 0.0);
    EXPECT_EQ(Heard(), std::vector<uint8_t>(8000, 0));
  }
  EXPECT_TRUE(events.errs.empty()) << events.ErrList();
}

// PositionSetMs drops everything queued (the device hands it all back unplayed) and the device
// plays on from exactly the target's frame, for targets on and off whole seconds, at the end,
// and after the stream has ended and the ring is draining. The heard position starts at the
// target and follows the device from there.
TEST_F(PlayerHeard, PositionSetMsDropsTheQueueAndPlaysFromTheTargetFrame) {
  struct Case {
    const Format* format;
    double seconds;     // length of the file
    int32_t ms;         // the target
    size_t playedFirst;  // buffers heard before the seek
  };
  const Format& u8 = kFormats[0];
  const Format& s16 = kFormats[1];
  const Format& mono = kFormats[2];
  const Case cases[] = {
      {&s16, 3.0, 0, 2},     {&s16, 3.0, 1, 2},    {&s16, 3.0, 999, 3},  {&s16, 3.0, 1000, 2},
      {&s16, 3.0, 2345, 1},  {&s16, 3.0, 3000, 2}, {&u8, 3.0, 1501, 2},  {&u8, 3.0, 2999, 2},
      {&mono, 2.5, 2002, 2}, {&mono, 2.5, 25, 5},
      // 1.2 s at 8 kHz 8-bit is two buffers: the stream has ended, and one buffer is still
      // queued while the ring drains.
      {&u8, 1.2, 123, 1},
  };
  for (const Case& c : cases) {
    const Format& f = *c.format;
    SCOPED_TRACE(std::string(f.name) + " to " + std::to_string(c.ms) + " ms");
    const std::vector<uint8_t> pcm = Pattern(f.Bytes(c.seconds), static_cast<uint32_t>(c.ms) + 7);
    // Halves to even: 2,345 ms at 44.1 kHz is frame 103,414.
    const auto target = static_cast<int64_t>(std::nearbyint(c.ms * static_cast<double>(f.rate) / 1000.0));
    const size_t playedBefore = device->Played().size();
    const int donesBefore = events.donePlay;
    ASSERT_NO_FATAL_FAILURE(Start(Wav("seek.wav", pcm, f)));
    for (size_t i = 0; i < c.playedFirst; ++i) {
      ASSERT_TRUE(device->ReturnNext());
      PumpUntil([] { return false; });
    }
    const size_t heardBefore = device->Played().size() - playedBefore;
    ASSERT_EQ(heardBefore, c.playedFirst * f.Buffer());

    ASSERT_EQ(player.PositionSetMs(c.ms), 0);
    EXPECT_EQ(device->Queued(), 0u) << "the queued audio is dropped";
    EXPECT_EQ(HeardFrame(f), target);
    EXPECT_EQ(player.PositionGetMs(), c.ms);

    // From here the device must play the file from the target's frame, then silence.
    std::vector<uint8_t> want(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(heardBefore));
    std::vector<uint8_t> rest(pcm.begin() + static_cast<std::ptrdiff_t>(target * f.Align()), pcm.end());
    // At the very end, the refill that meets it still writes its (silent) buffer.
    rest.resize(std::max<size_t>(1, (rest.size() + f.Buffer() - 1) / f.Buffer()) * f.Buffer(), f.Silence());
    want.insert(want.end(), rest.begin(), rest.end());
    PumpUntil([] { return false; });
    for (size_t k = 1; events.donePlay == donesBefore; ++k) {
      ASSERT_LE(k, 200u) << "no DonePlay";
      if (!device->ReturnNext()) break;
      const int64_t heard = target + static_cast<int64_t>(k * f.Buffer() / f.Align());
      EXPECT_EQ(HeardFrame(f), std::min<int64_t>(heard, static_cast<int64_t>(pcm.size() / f.Align())))
          << "after " << k << " buffers";
      PumpUntil([] { return false; });
    }
    EXPECT_EQ(events.donePlay, donesBefore + 1);
    const std::vector<uint8_t> played(device->Played().begin() + static_cast<std::ptrdiff_t>(playedBefore),
                                      device->Played().end());
    ASSERT_EQ(played.size(), want.size());
    EXPECT_TRUE(played == want) << "the audio differs from byte "
                                << std::mismatch(played.begin(), played.end(), want.begin()).first - played.begin();
  }
  EXPECT_TRUE(events.errs.empty()) << events.ErrList();
}

// Targets PositionSetMs refuses move nothing: what is queued plays on untouched.
TEST_F(PlayerHeard, PositionSetMsOutOfRangeMovesNothing) {
  const Format& f = kFormats[1];
  const std::vector<uint8_t> pcm = Pattern(f.Bytes(2.0), 5);
  ASSERT_NO_FATAL_FAILURE(Start(Wav("range.wav", pcm, f)));
  ASSERT_TRUE(device->ReturnNext());
  PumpUntil([] { return false; });
  for (int32_t ms : {-1, 2001, 1 << 30}) {
    SCOPED_TRACE(ms);
    const int32_t readMs = player.PositionGetMs();
    EXPECT_EQ(player.PositionSetMs(ms), 0);
    EXPECT_EQ(device->Queued(), 8u);
    EXPECT_EQ(player.PositionGetMs(), readMs);
    EXPECT_EQ(HeardFrame(f), static_cast<int64_t>(f.Buffer() / f.Align()));
  }
  ASSERT_TRUE([&] {
    while (events.donePlay == 0) {
      if (!device->ReturnNext() && platform::PumpMessages() == 0) return false;
      platform::PumpMessages();
    }
    return true;
  }());
  std::vector<uint8_t> want = pcm;
  want.resize((pcm.size() + f.Buffer() - 1) / f.Buffer() * f.Buffer(), 0);
  EXPECT_TRUE(device->Played() == want);
}

// After PositionSet (whole seconds, the converted audio still plays first) the heard position
// jumps exactly where the device plays the first frame from the new place: at every buffer
// handed back, the position heard is the index that the frame being heard carries, and the
// bytes shown are the device's from there.
TEST_F(PlayerHeard, PositionSetIsHeardWhereTheMovedStreamBegins) {
  const Format f{"indexed s16 stereo", 2, 44100, 16};
  struct Case {
    size_t playedFirst;  // buffers heard before the seek
    int32_t second;
  };
  for (const Case& c : {Case{2, 3}, Case{0, 1}, Case{9, 0}}) {
    SCOPED_TRACE("to " + std::to_string(c.second) + " s after " + std::to_string(c.playedFirst) + " buffers");
    const int donesBefore = events.donePlay;
    const size_t playedBefore = device->Played().size();
    ASSERT_NO_FATAL_FAILURE(Start(Wav("indexed.wav", IndexedFrames(4 * f.rate), f)));
    for (size_t i = 0; i < c.playedFirst; ++i) {
      ASSERT_TRUE(device->ReturnNext());
      PumpUntil([] { return false; });
    }
    ASSERT_EQ(player.PositionSet(c.second), 0);
    struct Seen {
      size_t offset;  // bytes the device had played
      int64_t frame;  // PositionHeard, in frames
      std::vector<uint8_t> bytes;
    };
    std::vector<Seen> seen;
    for (size_t k = 0; events.donePlay == donesBefore; ++k) {
      ASSERT_LE(k, 200u) << "no DonePlay";
      seen.push_back({device->Played().size() - playedBefore, HeardFrame(f), Heard()});
      if (!device->ReturnNext() && platform::PumpMessages() == 0) break;
      PumpUntil([] { return false; });
    }
    EXPECT_EQ(events.donePlay, donesBefore + 1);
    const std::vector<uint8_t> played(device->Played().begin() + static_cast<std::ptrdiff_t>(playedBefore),
                                      device->Played().end());
    bool jumpHeard = false;
    for (const Seen& s : seen) {
      SCOPED_TRACE("at device byte " + std::to_string(s.offset));
      ASSERT_LT(s.offset, played.size());
      EXPECT_EQ(s.bytes, Window(played, s.offset, 0));
      const int64_t index = IndexAt(played.data() + s.offset);
      if (index == 0) continue;  // frame 0, or the silence after the end
      EXPECT_EQ(s.frame, index);
      jumpHeard |= index != static_cast<int64_t>(s.offset / 4);
    }
    if (c.second != 0 || c.playedFirst > 0) {
      EXPECT_TRUE(jumpHeard) << "no frame of the moved stream was heard at a buffer boundary";
    }
  }
  EXPECT_TRUE(events.errs.empty()) << events.ErrList();
}

// Volume and Mute: their ranges, and that they are kept across playbacks and Init/DeInit.
TEST_F(PlayerHeard, VolumeAndMuteAreKeptAndRangeChecked) {
  EXPECT_EQ(player.Volume(), 100);
  EXPECT_FALSE(player.Mute());
  for (int32_t bad : {-1, 101, 1 << 30}) {
    SCOPED_TRACE(bad);
    player.Volume(40);
    try {
      player.Volume(bad);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), errc::Overflow);
    }
    EXPECT_EQ(player.Volume(), 40);
  }
  player.Volume(0);
  player.Volume(100);
  player.Volume(37);
  player.Mute(true);
  const Format& f = kFormats[1];
  ASSERT_NO_FATAL_FAILURE(Start(Wav("v.wav", Pattern(f.Bytes(0.1)), f)));
  while (events.donePlay == 0 && (device->ReturnNext() || platform::PumpMessages() > 0)) platform::PumpMessages();
  ASSERT_EQ(events.donePlay, 1);
  player.DeInit();
  ASSERT_EQ(player.Init(), 0);
  EXPECT_EQ(player.Volume(), 37);
  EXPECT_TRUE(player.Mute());
}

}  // namespace
}  // namespace quillon
