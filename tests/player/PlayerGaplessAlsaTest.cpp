// SPDX-License-Identifier: MIT
// Queues played through the real wave layer and ALSA, captured by its file plugin: a recording
// cut into files must reach the device whole, sample for sample, as if it had never been cut.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PlayerTestSupport.hpp"
#include <quillon/player/cPlayer.hpp>
#include "tests/support/AlsaCapture.hpp"

namespace quillon {
namespace {

using namespace playertest;

bool Shell(const std::string& cmd) { return std::system((cmd + " </dev/null >/dev/null 2>&1").c_str()) == 0; }

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<int16_t> Samples16(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return s;
}

class PlayerGaplessAlsa : public ::testing::Test {
 protected:
  // Plays `files` as one queue on the wave mapper to DonePlay; answers the files heard, in the
  // order their TrackChanged came.
  std::vector<std::string> PlayQueue(const std::vector<std::string>& files) {
    cPlayer player;
    Events events;
    events.Attach(player);
    std::vector<std::string> changed;
    player.SetTrackChangedHandler([&](std::string& path) { changed.push_back(path); });
    EXPECT_EQ(player.Init(), 0);
    EXPECT_EQ(player.PlayStart(files.at(0)), 0);
    for (size_t i = 1; i < files.size(); ++i) EXPECT_EQ(player.QueueNext(files[i]), 0) << files[i];
    EXPECT_TRUE(RunUntil([&] { return events.donePlay > 0; })) << "no DonePlay";
    platform::PumpMessages();
    EXPECT_EQ(events.donePlay, 1);
    EXPECT_TRUE(events.errs.empty()) << events.ErrList();
    return changed;
  }

  // `got` is `want`, then nothing but silence.
  static void ExpectStreamThenSilence(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                                      uint8_t silence) {
    ASSERT_GE(got.size(), want.size());
    size_t firstDiff = 0;
    while (firstDiff < want.size() && got[firstDiff] == want[firstDiff]) ++firstDiff;
    EXPECT_EQ(firstDiff, want.size()) << "first difference at byte " << firstDiff << " of " << want.size();
    size_t noise = 0;
    for (size_t i = want.size(); i < got.size(); ++i) noise += got[i] != silence;
    EXPECT_EQ(noise, 0u) << "of " << got.size() - want.size() << " trailing bytes";
  }

  TempDir dir;
};

// One WAV cut into three at points that are neither buffer nor half-second boundaries, in every
// sample width and with one, two and six channels: ALSA receives the original, bit for bit.
TEST_F(PlayerGaplessAlsa, ACutWavPlaysBitExactInEveryLayout) {
  struct Case {
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
  };
  for (const Case& c : {Case{2, 44100, 16}, Case{1, 44100, 16}, Case{1, 8000, 8}, Case{2, 22050, 8},
                        Case{6, 48000, 16}}) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.bits) + " bits");
    const size_t align = size_t{c.channels} * c.bits / 8;
    const std::vector<uint8_t> whole = Pattern(align * 70001, c.channels * 31u + c.bits);
    const size_t cuts[] = {0, align * 23459, align * 47777, whole.size()};
    WavLayout w;
    w.channels = c.channels;
    w.rate = c.rate;
    w.bits = c.bits;
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
      const std::vector<uint8_t> part(whole.begin() + static_cast<std::ptrdiff_t>(cuts[i]),
                                      whole.begin() + static_cast<std::ptrdiff_t>(cuts[i + 1]));
      files.push_back(dir.Write("part" + std::to_string(i) + ".wav", MakeWav(w, part)));
    }
    testsupport::AlsaCapture capture;
    EXPECT_EQ(PlayQueue(files), (std::vector<std::string>{files[1], files[2]}));
    ExpectStreamThenSilence(capture.Bytes(), whole, c.bits == 8 ? 0x80 : 0);
  }
}

// Files of three rates play in order, each on its own open of the device (ALSA's file plugin
// names its file by the rate it was opened at), with every byte of each.
TEST_F(PlayerGaplessAlsa, FilesOfDifferentRatesEachGetTheirOwnOpenAndLoseNoByte) {
  const uint32_t rates[] = {22050, 44100, 32000};
  std::vector<std::string> files;
  std::vector<std::vector<uint8_t>> parts;
  for (size_t i = 0; i < std::size(rates); ++i) {
    parts.push_back(Pattern(4 * (20011 + 7 * i), static_cast<uint32_t>(40 + i)));
    WavLayout w;
    w.rate = rates[i];
    files.push_back(dir.Write("r" + std::to_string(i) + ".wav", MakeWav(w, parts[i])));
  }
  const std::string captures = dir.File("by-rate");
  std::filesystem::create_directory(captures);
  testsupport::AlsaCapture capture({}, "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" +
                                           captures + "/cap-%r.raw\"\n  format \"raw\"\n  truncate true\n}\n");
  EXPECT_EQ(PlayQueue(files), (std::vector<std::string>{files[1], files[2]}));
  size_t opened = 0;
  for (const auto& e : std::filesystem::directory_iterator(captures)) opened += e.is_regular_file();
  EXPECT_EQ(opened, std::size(rates));
  for (size_t i = 0; i < std::size(rates); ++i) {
    SCOPED_TRACE(rates[i]);
    const std::vector<uint8_t> got = ReadAll(captures + "/cap-" + std::to_string(rates[i]) + ".raw");
    if (i + 1 < std::size(rates))
      EXPECT_TRUE(got == parts[i]) << got.size() << " bytes captured of " << parts[i].size();
    else
      ExpectStreamThenSilence(got, parts[i], 0);
  }
}

// An album cut into tracks and encoded one file per track, with the encoder's delay and
// padding declared in each file (lame's gapless header; Opus pre-skip and end trimming; Vorbis
// granules): played as a queue it is one continuous stream,
// equal to ffmpeg's decodes of the tracks laid end to end, with exactly the album's length.
TEST_F(PlayerGaplessAlsa, AnAlbumEncodedGaplessPlaysWithoutAGap) {
  struct Case {
    const char* ext;
    uint32_t rate;
    std::string encode;  // %i: the track's WAV, %o: the encoded file
    int tolerance;       // largest difference allowed by the decoders' own rounding
  };
  const Case cases[] = {
      {"mp3", 44100, "lame --quiet -b 192 %i %o", 1},
      {"opus", 48000, "ffmpeg -nostdin -v error -y -i %i -c:a libopus -b:a 128k %o", 1},
      {"ogg", 44100, "oggenc -Q -q 6 -o %o %i", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    const std::string rate = std::to_string(c.rate);
    const std::string album = dir.File(std::string("album-") + c.ext + ".wav");
    // Music-like content: a chord whose notes glide, and noise, so that any gap, repeat or shift
    // at a boundary shows.
    ASSERT_TRUE(Shell("sox -n -r " + rate + " -c 2 -b 16 " + album +
                      " synth 4.3 sine 220-660 sine 330-990 pinknoise vol 0.4"));
    // Cut at sample counts that fall on no codec frame.
    const long cuts[] = {0, 61237, 129001, -1};
    std::vector<std::string> tracks;
    std::vector<int16_t> reference;
    for (int i = 0; i < 3; ++i) {
      const std::string n = std::string(c.ext) + std::to_string(i);
      const std::string wav = dir.File(n + ".wav"), enc = dir.File(n + "." + c.ext), raw = dir.File(n + ".raw");
      const std::string trim = cuts[i + 1] < 0 ? " trim " + std::to_string(cuts[i]) + "s"
                                               : " trim " + std::to_string(cuts[i]) + "s " +
                                                     std::to_string(cuts[i + 1] - cuts[i]) + "s";
      ASSERT_TRUE(Shell("sox " + album + " " + wav + trim));
      std::string cmd = c.encode;
      cmd.replace(cmd.find("%i"), 2, wav);
      cmd.replace(cmd.find("%o"), 2, enc);
      ASSERT_TRUE(Shell(cmd)) << cmd;
      ASSERT_TRUE(Shell("ffmpeg -nostdin -v error -y -i " + enc + " -f s16le -acodec pcm_s16le " + raw));
      const std::vector<int16_t> part = Samples16(ReadAll(raw));
      reference.insert(reference.end(), part.begin(), part.end());
      tracks.push_back(enc);
    }
    const size_t albumSamples = (std::filesystem::file_size(album) - 44) / 2;
    // The reference decoder trims every declared delay: the tracks add up to the album.
    EXPECT_EQ(reference.size(), albumSamples);
    if (reference.size() != albumSamples) continue;

    testsupport::AlsaCapture capture;
    EXPECT_EQ(PlayQueue(tracks), (std::vector<std::string>{tracks[1], tracks[2]}));
    const std::vector<int16_t> got = Samples16(capture.Bytes());
    ASSERT_GE(got.size(), reference.size());
    size_t off = 0, worst = 0, firstOff = reference.size();
    for (size_t i = 0; i < reference.size(); ++i) {
      const size_t d = static_cast<size_t>(std::abs(got[i] - reference[i]));
      worst = std::max(worst, d);
      if (d > static_cast<size_t>(c.tolerance) && ++off && firstOff == reference.size()) firstOff = i;
    }
    EXPECT_EQ(off, 0u) << "samples beyond the rounding, the first at frame " << firstOff / 2 << ", worst "
                       << worst;
    size_t noise = 0;
    for (size_t i = reference.size(); i < got.size(); ++i) noise += got[i] != 0;
    EXPECT_EQ(noise, 0u) << "of " << got.size() - reference.size() << " samples after the album";
  }
}

}  // namespace
}  // namespace quillon
