// SPDX-License-Identifier: MIT
// Every format the library decodes, played whole by the player through the real wave layer
// into ALSA's file plugin, against an independent decode of the same file: the capture must be
// that decode (within 1 LSB for the lossy MPEG and WMA decoders) followed only by silence.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "PlayerTestSupport.hpp"
#include <quillon/player/cPlayer.hpp>
#include "tests/support/AlsaCapture.hpp"
#include "tests/support/TestPaths.hpp"

namespace quillon {
namespace {

using namespace playertest;

// A path that cannot be opened yields an empty vector rather than an error, so callers have to
// judge the result by its size.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The braces group the whole command, so the redirection silences every part of an `&&` chain or
// pipeline, while a command's own `> $OUT` still takes effect inside them. True only for exit
// status 0.
bool Sh(const std::string& cmd) {
  return std::system(("{ " + cmd + " ; } >/dev/null 2>&1").c_str()) == 0;
}

struct Format {
  const char* name;
  const char* file;
  // Makes `file` from the sox tone in $IN (16-bit unless the command says otherwise).
  const char* make;
  // Writes the independent decode of $F as 16-bit little-endian PCM to $OUT.
  const char* decode;
  // Largest difference per 16-bit sample that is not counted as wrong; 0 demands an exact match.
  int tolerance;
};

// Each command runs in the test's folder with IN, F and OUT set.
const Format kFormats[] = {
    {"FLAC 16-bit stereo", "a.flac", "sox -D $IN -b 16 a.flac",
     "flac -s -d -c --force-raw-format --endian=little --sign=signed $F > $OUT", 0},
    {"FLAC 24-bit mono", "b.flac", "sox -D $IN -c 1 -b 24 b.flac",
     "sox -D $F -t raw -e signed -b 24 - | python3 -c \"import sys;d=sys.stdin.buffer.read();"
     "sys.stdout.buffer.write(b''.join(d[i+1:i+3] for i in range(0,len(d),3)))\" > $OUT", 0},
    {"AIFF 16-bit stereo", "c.aiff", "sox -D $IN -b 16 c.aiff", "sox -D $F -t raw -e signed -b 16 -L $OUT", 0},
    {"AU 8-bit mono", "d.au", "sox -D $IN -c 1 -b 8 -e signed d.au", "sox -D $F -t raw -e signed -b 16 -L $OUT", 0},
    {"VOC 8-bit mono", "e.voc", "sox -D $IN -r 22050 -c 1 -b 8 e.voc", "sox -D $F -t raw -e signed -b 16 -L $OUT", 0},
    {"Ogg Vorbis stereo", "f.ogg", "oggenc -Q -q 3 -o f.ogg $IN", "oggdec -Q -R -o $OUT $F", 0},
    {"MP3 stereo", "g.mp3", "lame --quiet -b 128 $IN g.mp3", "ffmpeg -v quiet -i $F -f s16le -y $OUT", 1},
    {"WMA stereo", "h.wma", "ffmpeg -v quiet -i $IN -c:a wmav2 -b:a 128k -y h.wma",
     "ffmpeg -v quiet -i $F -f s16le -y $OUT", 1},
    {"IMA ADPCM WAV", "i.wav", "ffmpeg -v quiet -i $IN -c:a adpcm_ima_wav -y i.wav",
     "ffmpeg -v quiet -i $F -f s16le -y $OUT", 0},
    {"MS ADPCM WAV", "j.wav", "ffmpeg -v quiet -i $IN -c:a adpcm_ms -y j.wav",
     "ffmpeg -v quiet -i $F -f s16le -y $OUT", 0},
};

class PlayerFormats : public ::testing::TestWithParam<Format> {
 protected:
  // The assignments end in `&&`, which makes them plain shell variables set before the next
  // command is expanded. Written as a prefix to that command, `$IN` would be expanded before it
  // had its value.
  std::string Env(const std::string& file) const {
    return "cd '" + dir_.File("") + "' && IN=tone.wav F='" + file + "' OUT=expected.raw && ";
  }

  // Uses EXPECT throughout because the fatal ASSERT forms cannot be used in a function that
  // returns a value. The capture is declared before the player, so it is set up before the player
  // opens anything and is destroyed after it.
  std::vector<uint8_t> Play(const std::string& path) {
    testsupport::AlsaCapture capture;
    cPlayer player;
    Events events;
    events.Attach(player);
    EXPECT_EQ(player.Init(), 0);
    EXPECT_EQ(player.PlayStart(path), 0) << events.ErrList();
    EXPECT_TRUE(RunUntil([&] { return events.donePlay > 0; })) << "no DonePlay";
    // Runs whatever is still pending, so that a second DonePlay would be counted by the next
    // check.
    platform::PumpMessages();
    EXPECT_EQ(events.donePlay, 1);
    EXPECT_TRUE(events.errs.empty()) << events.ErrList();
    return capture.Bytes();
  }

  TempDir dir_;
};

TEST_P(PlayerFormats, PlaysWholeAsAnIndependentDecoderDecodes) {
  const Format& f = GetParam();
  // `-D` turns off sox's dither, which would add random noise. One channel sweeps and the other
  // holds 440 Hz, so swapped channels would show. 1.3 s at 44,100 Hz is 57,330 frames, or 229,320
  // bytes.
  ASSERT_TRUE(Sh("cd '" + dir_.File("") +
                 "' && sox -D -n -r 44100 -c 2 -b 16 tone.wav synth 1.3 sine 300-2500 sine 440 gain -4"));
  ASSERT_TRUE(Sh(Env(f.file) + "IN=tone.wav && " + std::string(f.make))) << f.make;
  ASSERT_TRUE(Sh(Env(f.file) + f.decode)) << f.decode;
  const std::vector<uint8_t> want = ReadAll(dir_.File("expected.raw"));
  // An empty decode would let the comparison loop below pass without comparing anything.
  ASSERT_GT(want.size(), 1000u);

  const std::vector<uint8_t> got = Play(dir_.File(f.file));
  // Must be fatal: the loop indexes `got` by positions in `want`.
  ASSERT_GE(got.size(), want.size());
  size_t off = 0, worst = 0, at = 0;
  for (size_t i = 0; i + 1 < want.size(); i += 2) {
    // Joins two little-endian bytes, and the cast restores the sign: FE FF becomes 0xFFFE, which
    // is -2.
    const int a = static_cast<int16_t>(want[i] | want[i + 1] << 8);
    const int b = static_cast<int16_t>(got[i] | got[i + 1] << 8);
    const size_t d = static_cast<size_t>(std::abs(a - b));
    if (d > static_cast<size_t>(f.tolerance)) ++off;
    // Tracks the largest difference even within tolerance, for the failure message. With a
    // tolerance of 1, a difference of 1 can set `worst` but leaves `off` alone; 2 raises both.
    if (d > worst) worst = d, at = i;
  }
  EXPECT_EQ(off, 0u) << "largest difference " << worst << " at byte " << at;
  size_t noise = 0;
  // Silence in 16-bit PCM is all zero bytes, so each nonzero byte past the decode counts as noise.
  for (size_t i = want.size(); i < got.size(); ++i) noise += got[i] != 0;
  EXPECT_EQ(noise, 0u) << "of " << got.size() - want.size() << " trailing bytes";
}

INSTANTIATE_TEST_SUITE_P(Formats, PlayerFormats, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format>& p) {
                           std::string n = p.param.name;
                           // gtest accepts only letters, digits and underscores here: "FLAC 16-bit
                           // stereo" becomes "FLAC_16_bit_stereo". Names must stay distinct after
                           // this replacement. The cast matters because `isalnum` is undefined for
                           // negative values.
                           for (char& c : n) if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// The Monkey's Audio fixture lives outside the repository.
TEST(PlayerFormatsApe, PlaysTheFixtureAsFfmpegDecodesIt) {
  const std::string ape = (quillon::testpaths::SharedDir() / "fixtures" / "ape" / "mac-399.ape").string();
  // A machine without the fixture reports a skip, not a failure.
  if (!std::filesystem::exists(ape)) GTEST_SKIP() << "no APE fixture at " << ape;
  TempDir dir;
  ASSERT_TRUE(Sh("ffmpeg -v quiet -i '" + ape + "' -f s16le -y '" + dir.File("want.raw") + "'"));
  const std::vector<uint8_t> want = ReadAll(dir.File("want.raw"));
  testsupport::AlsaCapture capture;
  cPlayer player;
  Events events;
  events.Attach(player);
  ASSERT_EQ(player.Init(), 0);
  ASSERT_EQ(player.PlayStart(ape), 0) << events.ErrList();
  ASSERT_TRUE(RunUntil([&] { return events.donePlay > 0; }));
  EXPECT_TRUE(events.errs.empty()) << events.ErrList();
  const std::vector<uint8_t> got = capture.Bytes();
  ASSERT_GE(got.size(), want.size());
  // This form of `std::equal` reads as many bytes from `got` as `want` holds, which the size check
  // above guarantees. No tolerance applies here.
  EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
  // The zeros in the tail must number as many as its bytes; a tail of no bytes passes as 0 equals
  // 0.
  EXPECT_EQ(std::count(got.begin() + static_cast<std::ptrdiff_t>(want.size()), got.end(), 0),
            static_cast<std::ptrdiff_t>(got.size() - want.size()));
}

}  // namespace
}  // namespace quillon
