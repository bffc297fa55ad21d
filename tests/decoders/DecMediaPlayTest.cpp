// SPDX-License-Identifier: MIT
// Every further format played whole by the player through the real wave layer into ALSA's file
// plugin: the capture must be ffmpeg's own decode of the same file (the sound itself where the
// file states its encoder's delay and padding) followed only by silence, and Info_Duration what
// played.

#include <gtest/gtest.h>

#include <algorithm>

#include <quillon/player/cPlayer.hpp>
#include "tests/decoders/MediaFormatFixtures.hpp"
#include "tests/player/PlayerTestSupport.hpp"
#include "tests/support/AlsaCapture.hpp"

namespace quillon {
namespace {

using namespace formatfixtures;
using playertest::Events;
using playertest::RunUntil;
using playertest::TempDir;

class DecMediaPlays : public ::testing::TestWithParam<Format> {};

TEST_P(DecMediaPlays, BitExactAsFfmpegDecodesItThroughAlsa) {
  const Format& f = GetParam();
  if (!Have(f.tool)) GTEST_SKIP() << f.tool << " is not installed";
  TempDir dir;
  ASSERT_TRUE(Make(dir.File(""), f)) << f.make;
  const std::vector<uint8_t> want = formatfixtures::ReadAll(dir.File("want.raw"));
  ASSERT_GT(want.size(), 100000u);

  testsupport::AlsaCapture capture;
  cPlayer player;
  Events events;
  events.Attach(player);
  ASSERT_EQ(player.Init(), 0);
  ASSERT_EQ(player.PlayStart(dir.File(f.file)), 0) << events.ErrList();
  const int rate = player.Info_Samplerate();
  const double duration = player.Info_Duration();
  ASSERT_TRUE(RunUntil([&] { return events.donePlay > 0; })) << "no DonePlay";
  EXPECT_TRUE(events.errs.empty()) << events.ErrList();
  const std::vector<uint8_t> got = capture.Bytes();

  // What played: ffmpeg's decode, less the padding it leaves in where the file states it.
  const size_t played = f.gapless ? std::min(want.size(), static_cast<size_t>(rate) * 5 / 2 * 4) : want.size();
  ASSERT_GE(got.size(), played);
  EXPECT_TRUE(std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(played), got.begin()))
      << "differs from ffmpeg's decode";
  EXPECT_EQ(std::count(got.begin() + static_cast<std::ptrdiff_t>(played), got.end(), 0),
            static_cast<std::ptrdiff_t>(got.size() - played))
      << "sound after the end";
  EXPECT_NEAR(duration * 1000.0, played / 4 * 1000.0 / rate, 5.0);
}

// The seven tag properties after GetID3Tags, by the decoder that opened the file whatever its
// name's last three letters.
TEST_P(DecMediaPlays, TagsReachTheSevenProperties) {
  const Format& f = GetParam();
  if (!f.tags) GTEST_SKIP() << "the format holds no tags";
  if (!Have(f.tool)) GTEST_SKIP() << f.tool << " is not installed";
  TempDir dir;
  ASSERT_TRUE(Make(dir.File(""), f)) << f.make;
  cPlayer player;
  Events events;
  events.Attach(player);
  ASSERT_EQ(player.Init(), 0);
  ASSERT_EQ(player.OpenAudioFile(dir.File(f.file)), 0) << events.ErrList();
  ASSERT_EQ(player.GetID3Tags(dir.File(f.file)), 0);
  EXPECT_EQ(player.Tag_Artist(), "A");
  EXPECT_EQ(player.Tag_Album(), "B");
  EXPECT_EQ(player.Tag_Title(), "T");
  EXPECT_EQ(player.Tag_Genre(), "G");
  EXPECT_EQ(player.Tag_TrackNumber(), "7");
  EXPECT_EQ(player.Tag_SongYear(), "2024");
  EXPECT_EQ(player.Tag_Comment(), "C");
}

INSTANTIATE_TEST_SUITE_P(Formats, DecMediaPlays, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format>& p) { return TestName(p.param); });

// A file whose name finds no decoder, or finds one that refuses it, plays by what it holds.
TEST(DecMediaDetection, MisnamedAndUnnamedFilesPlayByTheirContent) {
  if (!Have("opusenc") || !Have("lame")) GTEST_SKIP() << "opusenc or lame is not installed";
  TempDir dir;
  const std::string cd = "cd '" + dir.File("") + "' && ";
  ASSERT_TRUE(Sh(cd + "sox -D -n -r 44100 -c 2 -b 16 tone.wav synth 1.5 sine 300-2500 sine 440 gain -4"));
  struct Case {
    const char* name;
    const char* make;
    int tolerance;  // the MP3 decoders of ffmpeg's program and the reader may differ by 1
  };
  const Case cases[] = {
      {"opus.dat", "opusenc --quiet tone.wav opus.dat", 0},  // no decoder claims .dat
      {"opus.ogg", "opusenc --quiet tone.wav opus.ogg", 0},  // the Ogg Vorbis decoder refuses it
      {"mp3.wav", "lame --quiet -b 128 tone.wav mp3.wav", 1},  // the WAV decoder refuses it
      {"song", "ffmpeg -v error -i tone.wav -c:a aac -f mp4 -y song", 0},  // the first decoder refuses it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Sh(cd + c.make));
    ASSERT_TRUE(Sh(cd + "ffmpeg -v error -i " + c.name + " -f s16le -y want.raw"));
    const std::vector<uint8_t> want = formatfixtures::ReadAll(dir.File("want.raw"));
    ASSERT_GT(want.size(), 100000u);
    testsupport::AlsaCapture capture;
    cPlayer player;
    Events events;
    events.Attach(player);
    ASSERT_EQ(player.Init(), 0);
    ASSERT_EQ(player.PlayStart(dir.File(c.name)), 0) << events.ErrList();
    ASSERT_TRUE(RunUntil([&] { return events.donePlay > 0; })) << "no DonePlay";
    EXPECT_TRUE(events.errs.empty()) << events.ErrList();
    const std::vector<uint8_t> got = capture.Bytes();
    const size_t played = std::min(want.size(), static_cast<size_t>(player.Info_Samplerate()) * 3 / 2 * 4);
    ASSERT_GE(got.size(), played);
    size_t off = 0;
    for (size_t i = 0; i + 1 < played; i += 2) {
      const int a = static_cast<int16_t>(want[i] | want[i + 1] << 8);
      const int b = static_cast<int16_t>(got[i] | got[i + 1] << 8);
      off += std::abs(a - b) > c.tolerance;
    }
    EXPECT_EQ(off, 0u);
  }

  // Content nothing reads keeps the results: 2 where no name claims it, 3 where one refuses it.
  ASSERT_TRUE(Sh(cd + "printf 'plain text' > text.dat && printf 'plain text' > text.wav"));
  cPlayer player;
  Events events;
  events.Attach(player);
  ASSERT_EQ(player.Init(), 0);
  EXPECT_EQ(player.OpenAudioFile(dir.File("text.dat")), 2);
  EXPECT_EQ(player.OpenAudioFile(dir.File("text.wav")), 3);
  ASSERT_EQ(events.errs.size(), 2u);
  EXPECT_EQ(events.errs[0].description, "Format not supported");
  EXPECT_EQ(events.errs[1].description, "Could not open file");
}

}  // namespace
}  // namespace quillon
