// SPDX-License-Identifier: MIT
// Seeking to the millisecond and the volume, through the real wave layer into ALSA's file
// plugin, with the library's decoders. A seek must land on exactly its frame: what the device
// plays from there on is, byte for byte, what a whole playback of the same file plays from that
// frame. The volume must leave the audio untouched at 100, silence it at 0 and when muted, and
// scale it by the cubic curve between.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "PlayerTestSupport.hpp"
#include <quillon/player/cPlayer.hpp>
#include "tests/support/AlsaCapture.hpp"

namespace quillon {
namespace {

using namespace playertest;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool Sh(const std::string& cmd) { return std::system(("{ " + cmd + " ; } >/dev/null 2>&1").c_str()) == 0; }

struct Source {
  const char* name;
  const char* file;
  // Makes `file` in the test's folder from the 16-bit stereo 44.1 kHz tone.wav.
  const char* make;
  uint16_t align;  // bytes per frame of what the player plays
  uint32_t rate;
};

// A decoder each: the WAV reader (16- and 8-bit, stereo and mono), the sndfile one (FLAC),
// Vorbis, and the media reader (MP3).
const Source kSources[] = {
    {"WAV s16 stereo", "a.wav", "cp tone.wav a.wav", 4, 44100},
    {"WAV u8 mono", "b.wav", "sox -D tone.wav -r 11025 -c 1 -b 8 b.wav", 1, 11025},
    {"WAV s16 mono 22 kHz", "c.wav", "sox -D tone.wav -r 22050 -c 1 c.wav", 2, 22050},
    {"FLAC s16 stereo", "d.flac", "sox -D tone.wav d.flac", 4, 44100},
    {"Ogg Vorbis stereo", "e.ogg", "oggenc -Q -q 3 -o e.ogg tone.wav", 4, 44100},
    {"MP3 stereo", "f.mp3", "lame --quiet -b 128 tone.wav f.mp3", 4, 44100},
    // A length of no whole millisecond, so that a seek by a share of the rounded length is off.
    {"MP3 stereo 2.6003 s", "g.mp3", "sox -D tone.wav g.wav pad 0 0.0003 && lame --quiet -b 128 g.wav g.mp3", 4, 44100},
};

// Without the silence after the audio (the last buffer's padding).
std::vector<uint8_t> Trimmed(std::vector<uint8_t> v, uint16_t align) {
  const uint8_t silence = align == 1 ? 0x80 : 0;
  size_t end = v.size();
  while (end > 0 && v[end - 1] == silence) --end;
  v.resize((end + align - 1) / align * align);
  return v;
}

class PlayerSeekAlsa : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    ASSERT_TRUE(Sh("cd '" + dir_->File("") +
                   "' && sox -D -n -r 44100 -c 2 -b 16 tone.wav synth 2.6 sine 200-3000 sine 523 gain -5"));
    for (const Source& s : kSources) {
      ASSERT_TRUE(Sh("cd '" + dir_->File("") + "' && " + s.make)) << s.make;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Plays `s` to its end and answers what the device played. `during` runs on the player
  // once after PlayStart, before any buffer is refilled; `pacedFor`, when not zero, makes the
  // device play in real time and runs `during` that long into the playback instead.
  std::vector<uint8_t> Play(const Source& s, const std::function<void(cPlayer&)>& during = {},
                            std::chrono::milliseconds pacedFor = 0ms) {
    testsupport::AlsaCapture::Faults faults;
    faults.paced = pacedFor > 0ms;
    testsupport::AlsaCapture capture(faults);
    cPlayer player;
    Events events;
    events.Attach(player);
    EXPECT_EQ(player.Init(), 0);
    before(player);
    EXPECT_EQ(player.PlayStart(dir_->File(s.file)), 0) << events.ErrList();
    if (during && pacedFor == 0ms) during(player);
    if (during && pacedFor > 0ms) {
      const Clock::time_point until = Clock::now() + pacedFor;
      EXPECT_TRUE(RunUntil([&] { return Clock::now() >= until || events.donePlay > 0; }));
      EXPECT_EQ(events.donePlay, 0) << "the playback ended before the seek";
      during(player);
    }
    EXPECT_TRUE(RunUntil([&] { return events.donePlay > 0; })) << "no DonePlay";
    platform::PumpMessages();
    EXPECT_EQ(events.donePlay, 1);
    EXPECT_TRUE(events.errs.empty()) << events.ErrList();
    return capture.Bytes();
  }

  // A whole playback of `s` at the volume a player starts with, made once.
  const std::vector<uint8_t>& Whole(const Source& s) {
    auto it = whole_.find(s.file);
    if (it == whole_.end()) {
      const auto was = std::exchange(before, [](cPlayer&) {});
      it = whole_.emplace(s.file, Trimmed(Play(s), s.align)).first;
      before = was;
    }
    return it->second;
  }

  // `got` is some start of the whole playback (what played before the seek), then the whole
  // playback from frame `frame` to its end.
  static void ExpectLandedOn(const std::vector<uint8_t>& whole, std::vector<uint8_t> got,
                             const Source& s, int64_t frame) {
    got = Trimmed(std::move(got), s.align);
    const size_t from = static_cast<size_t>(frame) * s.align;
    ASSERT_LE(from, whole.size());
    const size_t tail = whole.size() - from;
    ASSERT_GE(got.size(), tail) << "less audio after the seek than the file holds from there";
    const size_t head = got.size() - tail;
    ASSERT_LE(head, whole.size());
    const auto differs = std::mismatch(got.begin() + static_cast<std::ptrdiff_t>(head), got.end(),
                                       whole.begin() + static_cast<std::ptrdiff_t>(from));
    EXPECT_TRUE(differs.first == got.end())
        << "after the seek the audio differs from the file's frame " << frame << " on, at its byte "
        << differs.second - (whole.begin() + static_cast<std::ptrdiff_t>(from));
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(head), whole.begin()))
        << "what played before the seek is not the file's start (" << head / s.align << " frames)";
  }

  std::function<void(cPlayer&)> before = [](cPlayer&) {};
  static TempDir* dir_;
  std::map<std::string, std::vector<uint8_t>> whole_;
};

TempDir* PlayerSeekAlsa::dir_ = nullptr;

int64_t TargetFrame(int32_t ms, uint32_t rate) {
  return static_cast<int64_t>(std::nearbyint(ms * static_cast<double>(rate) / 1000.0));
}

// Seeks before the first buffer is filled: every decoder, targets on and off whole seconds.
TEST_F(PlayerSeekAlsa, PositionSetMsLandsOnTheExactFrameForEveryDecoder) {
  for (const Source& s : kSources) {
    for (int32_t ms : {0, 1, 740, 1000, 1999, 2345}) {
      SCOPED_TRACE(std::string(s.name) + " to " + std::to_string(ms) + " ms");
      const std::vector<uint8_t>& whole = Whole(s);
      const std::vector<uint8_t> got = Play(s, [ms](cPlayer& p) { EXPECT_EQ(p.PositionSetMs(ms), 0); });
      ExpectLandedOn(whole, got, s, TargetFrame(ms, s.rate));
    }
  }
}

// Seeks in the middle of a playback in real time: the queued audio is dropped, and the device
// plays on from the target's frame, backwards and forwards.
TEST_F(PlayerSeekAlsa, PositionSetMsMidPlaybackDropsTheQueueAndLandsOnTheFrame) {
  const std::pair<const Source*, int32_t> cases[] = {
      {&kSources[0], 1733}, {&kSources[1], 250}, {&kSources[3], 2101}, {&kSources[4], 1500}, {&kSources[5], 1207},
  };
  for (const auto& [s, ms] : cases) {
    SCOPED_TRACE(std::string(s->name) + " to " + std::to_string(ms) + " ms");
    const std::vector<uint8_t>& whole = Whole(*s);
    const int32_t target = ms;
    const std::vector<uint8_t> got =
        Play(*s, [target](cPlayer& p) { EXPECT_EQ(p.PositionSetMs(target), 0); }, 400ms);
    ExpectLandedOn(whole, got, *s, TargetFrame(ms, s->rate));
  }
}

// The volume, set before the start (it is kept for every playback): 100 plays every byte as it
// is, 0 and Mute play silence, 50 scales every sample by the cubic curve's gain, 0x2000 / 0xFFFF,
// within 1 LSB; Mute cleared again brings the volume back.
TEST_F(PlayerSeekAlsa, VolumeScalesByTheCubicCurveAndMuteSilences) {
  struct Case {
    const char* name;
    int32_t volume;
    bool mute;
    double gain;
  };
  const Case cases[] = {
      {"Volume 100", 100, false, 1.0},
      {"Volume 0", 0, false, 0.0},
      {"Mute", 100, true, 0.0},
      {"Volume 50", 50, false, 8192.0 / 65535.0},
      {"Volume 50, muted and unmuted", 50, false, 8192.0 / 65535.0},
  };
  for (const Source* s : {&kSources[0], &kSources[1]}) {
    const std::vector<uint8_t>& whole = Whole(*s);
    const bool u8 = s->align == 1;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(s->name) + ", " + c.name);
      before = [&c](cPlayer& p) {
        p.Volume(c.volume);
        p.Mute(c.mute);
        if (std::string(c.name).find("unmuted") != std::string::npos) {
          p.Mute(true);
          p.Mute(false);
        }
      };
      std::vector<uint8_t> got = Play(*s);
      ASSERT_GE(got.size(), whole.size());
      got.resize(whole.size());
      size_t off = 0, first = whole.size();
      for (size_t i = 0; i < whole.size(); i += u8 ? 1 : 2) {
        const double x = u8 ? whole[i] - 128.0 : static_cast<int16_t>(whole[i] | whole[i + 1] << 8);
        const double y = u8 ? got[i] - 128.0 : static_cast<int16_t>(got[i] | got[i + 1] << 8);
        const double want = std::nearbyint(x * c.gain);
        const bool exact = c.gain == 1.0 || c.gain == 0.0;
        if (exact ? y != want : std::abs(y - want) > 1.0) {
          ++off;
          first = std::min(first, i);
        }
      }
      EXPECT_EQ(off, 0u) << "first wrong sample at byte " << first << ": "
                         << (first < whole.size() ? int{whole[first]} : -1) << " played as "
                         << (first < whole.size() ? int{got[first]} : -1);
    }
  }
}

}  // namespace
}  // namespace quillon
