// Every further format played whole by the player through the real wave layer into ALSA's file
// plugin: the capture must be ffmpeg's own decode of the same file (the sound itself where the
// file states its encoder's delay and padding) followed only by silence, and Info_Duration what
// played.

#include <gtest/gtest.h>

#include <algorithm>

#include "player/cPlayer.hpp"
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

}  // namespace
}  // namespace quillon
