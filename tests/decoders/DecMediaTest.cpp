// SPDX-License-Identifier: MIT
// DecMedia on files of every further format: what it decodes is ffmpeg's own decode, its
// Duration is what it decodes, a seek in seconds lands on the frame of that time, and the tags
// come under the names the player maps. Its extensions take no name from the decoders before it.

#include "decoders/DecMedia.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <unistd.h>

#include <quillon/player/DecoderList.hpp>
#include "tests/decoders/MediaFormatFixtures.hpp"

namespace quillon {
namespace {

using namespace formatfixtures;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/quillon-formats-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::vector<uint8_t> ReadAll(DecMedia& d) {
  std::vector<uint8_t> out, buf(8000);
  for (int i = 0; i < 100000; ++i) {
    int32_t got = 0;
    const int32_t r = d.Read(buf.data(), 8000, got);
    out.insert(out.end(), buf.begin(), buf.begin() + got);
    if (r != 0) break;
  }
  return out;
}

int16_t At(const std::vector<uint8_t>& v, size_t i) { return static_cast<int16_t>(v[2 * i] | v[2 * i + 1] << 8); }

// Mean absolute difference of `n` values of `got` against `want` from value `from`.
double Distance(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int64_t from, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += std::abs(At(got, i) - At(want, static_cast<size_t>(from) + i));
  return sum / static_cast<double>(n);
}

class DecMediaFormats : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
    if (!Have(GetParam().tool)) GTEST_SKIP() << GetParam().tool << " is not installed";
    ASSERT_TRUE(Make(dir_.Path(), GetParam())) << GetParam().make;
    want_ = formatfixtures::ReadAll(dir_.File("want.raw"));
    ASSERT_GT(want_.size(), 100000u);
  }
  TempDir dir_;
  std::vector<uint8_t> want_;
};

TEST_P(DecMediaFormats, DecodesAsFfmpegAndLastsWhatItDecodes) {
  const Format& f = GetParam();
  DecMedia d;
  ASSERT_EQ(d.OpenSource(dir_.File(f.file)), 0);
  EXPECT_EQ(d.bitspersample(), 16);
  EXPECT_EQ(d.channels(), 2);
  const int rate = d.SampleRate();
  const std::vector<uint8_t> got = ReadAll(d);
  EXPECT_TRUE(d.EndOfStream());
  const size_t frames = got.size() / 4;
  if (f.gapless) {
    // The tone's 2.5 s at the output rate, neither the encoder's delay nor its padding.
    EXPECT_EQ(frames, static_cast<size_t>(rate) * 5 / 2);
  } else {
    EXPECT_EQ(got.size(), want_.size());
  }
  ASSERT_LE(got.size(), want_.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), want_.begin())) << "differs from ffmpeg's decode";
  if (f.lossless) {
    const std::vector<uint8_t> tone = formatfixtures::ReadAll(dir_.File("tone.wav"));
    ASSERT_GT(tone.size(), got.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), tone.end() - static_cast<std::ptrdiff_t>(got.size())));
  }
  EXPECT_NEAR(d.Duration(), frames * 1000.0 / rate, 5.0);
  EXPECT_GT(d.Bitrate(), 0);
}

TEST_P(DecMediaFormats, SeekInSecondsLandsOnTheFrameOfThatTime) {
  const Format& f = GetParam();
  DecMedia d;
  ASSERT_EQ(d.OpenSource(dir_.File(f.file)), 0);
  const int rate = d.SampleRate();
  for (int32_t second : {1, 2, 0}) {
    SCOPED_TRACE(second);
    int32_t mode = 1;
    ASSERT_EQ(d.SeekTo(second, mode), 0);
    EXPECT_NEAR(d.position(), second * 1000, f.seekSlack == 0 ? 0 : 30);
    std::vector<uint8_t> got(static_cast<size_t>(rate) / 5 * 4);  // 0.2 s
    int32_t n = 0;
    d.Read(got.data(), static_cast<int32_t>(got.size()), n);
    ASSERT_EQ(static_cast<size_t>(n), got.size());
    const int64_t at = int64_t{second} * rate * 2;  // values
    const size_t values = got.size() / 2;
    // A lossy decoder starts afresh at a seek: its samples come close to the whole decode's at
    // the frame asked for (within the container's precision), and nowhere else near it; a
    // lossless one gives them exactly.
    double best = 1e18;
    int64_t lag = 0;
    for (int64_t l = -f.seekSlack - 64; l <= f.seekSlack + 64; ++l) {
      if (at + 2 * l < 0) continue;
      const double x = Distance(got, want_, at + 2 * l, values);
      if (x < best) best = x, lag = l;
    }
    EXPECT_LE(std::abs(lag), f.seekSlack);
    if (f.lossless) {
      EXPECT_EQ(best, 0.0);
    } else {
      EXPECT_LT(best, f.seekDistance);
    }
  }
  int32_t mode = 1;
  EXPECT_EQ(d.SeekTo(3, mode), 4);  // beyond the 2.5 s
  EXPECT_EQ(d.SeekTo(-1, mode), 4);
  mode = 0;
  EXPECT_EQ(d.SeekTo(100, mode), 4);
  EXPECT_EQ(d.SeekTo(50, mode), 0);
  EXPECT_NEAR(d.position(), d.Duration() / 2.0, f.seekSlack == 0 ? 1 : 30);
}

TEST_P(DecMediaFormats, TagsComeUnderThePlayersNames) {
  const Format& f = GetParam();
  if (!f.tags) GTEST_SKIP() << "the format holds no tags";
  DecMedia d;
  ASSERT_EQ(d.OpenSource(dir_.File(f.file)), 0);
  std::map<std::string, std::string> tags;
  for (const auto& t : d.Tags()) tags[t.TagName()] = t.TagValue();
  const std::map<std::string, std::string> want{{"artist", "A"}, {"album", "B"},       {"title", "T"},
                                                {"genre", "G"},  {"tracknumber", "7"}, {"year", "2024"},
                                                {"comment", "C"}};
  EXPECT_EQ(tags, want);
  EXPECT_EQ(d.CloseSource(), 0);
  EXPECT_EQ(d.Tags().TagCount(), 0);
}

// Damaged files of the format: cut short, a header with bytes inverted, the middle zeroed. Each
// is refused or plays what it holds and ends, within a bounded number of reads.
TEST_P(DecMediaFormats, DamagedFilesAreRefusedOrEnd) {
  const Format& f = GetParam();
  const std::vector<uint8_t> whole = formatfixtures::ReadAll(dir_.File(f.file));
  ASSERT_GT(whole.size(), 1000u);
  std::vector<std::vector<uint8_t>> damaged;
  damaged.emplace_back(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 3));
  damaged.push_back(whole);
  for (size_t i = 4; i < 64; ++i) damaged.back()[i] ^= 0xA5;
  damaged.push_back(whole);
  std::fill(damaged.back().begin() + static_cast<std::ptrdiff_t>(whole.size() / 3),
            damaged.back().begin() + static_cast<std::ptrdiff_t>(whole.size() * 2 / 3), 0);
  for (size_t k = 0; k < damaged.size(); ++k) {
    SCOPED_TRACE(k);
    const std::string path = dir_.File(std::string("damaged-") + std::to_string(k) + "-" + f.file);
    {
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(damaged[k].data()), static_cast<std::streamsize>(damaged[k].size()));
    }
    DecMedia d;
    if (d.OpenSource(path) != 0) continue;
    std::vector<uint8_t> buf(8000);
    int32_t r = 0;
    for (int i = 0; i < 10000 && r == 0; ++i) {
      int32_t got = -1;
      r = d.Read(buf.data(), 8000, got);
      ASSERT_GE(got, 0);
      ASSERT_LE(got, 8000);
    }
    EXPECT_NE(r, 0) << "never ended";
    int32_t mode = 1;
    d.SeekTo(1, mode);
    EXPECT_EQ(d.CloseSource(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DecMediaFormats, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format>& p) { return TestName(p.param); });

// MP4 boxes of a file, found by path ("moov/trak/mdia/minf/stbl/stts"): the offset of the box's
// header, or npos. Sizes are 32-bit (all ffmpeg writes for a short file).
size_t FindBox(const std::vector<uint8_t>& f, const std::vector<std::string>& path, size_t from = 0,
               size_t to = std::string::npos, size_t depth = 0) {
  to = std::min(to, f.size());
  for (size_t at = from; at + 8 <= to;) {
    const size_t size = size_t{f[at]} << 24 | size_t{f[at + 1]} << 16 | size_t{f[at + 2]} << 8 | f[at + 3];
    if (size < 8 || at + size > to) break;
    if (std::string(f.begin() + static_cast<std::ptrdiff_t>(at + 4), f.begin() + static_cast<std::ptrdiff_t>(at + 8)) ==
        path[depth]) {
      if (depth + 1 == path.size()) return at;
      // "meta" is a full box: its children start after 4 bytes of version and flags.
      return FindBox(f, path, at + 8 + (path[depth] == "meta" ? 4 : 0), at + size, depth + 1);
    }
    at += size;
  }
  return std::string::npos;
}

uint32_t Be32At(const std::vector<uint8_t>& f, size_t at) {
  return uint32_t{f[at]} << 24 | uint32_t{f[at + 1]} << 16 | uint32_t{f[at + 2]} << 8 | f[at + 3];
}
void SetBe32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
std::vector<uint8_t> Box(const std::string& type, const std::vector<uint8_t>& body) {
  // Sized once and filled in place: growing it past the header draws a false bounds warning
  // from GCC 12's optimiser.
  std::vector<uint8_t> b(8 + body.size());
  SetBe32(b, 0, static_cast<uint32_t>(b.size()));
  for (size_t i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(type.at(i));  // a box type is 4 bytes
  std::copy(body.begin(), body.end(), b.begin() + 8);
  return b;
}

// Turns ffmpeg's M4A without an edit list into one as iTunes writes it: every packet lasts a
// whole frame of 1,024 samples in the time table (the last one too), and the encoder's delay,
// padding and the length of the sound are stated only in an iTunSMPB tag. Answers the stated
// length in samples, 0 on failure.
int64_t MakeItunesLength(const std::string& path) {
  std::vector<uint8_t> f = formatfixtures::ReadAll(path);
  const size_t stts = FindBox(f, {"moov", "trak", "mdia", "minf", "stbl", "stts"});
  const size_t ilst = FindBox(f, {"moov", "udta", "meta", "ilst"});
  if (stts == std::string::npos || ilst == std::string::npos) return 0;
  const uint32_t entries = Be32At(f, stts + 12);
  int64_t packets = 0, stated = 0;
  for (uint32_t k = 0; k < entries; ++k) {
    const size_t e = stts + 16 + 8 * size_t{k};
    packets += Be32At(f, e);
    stated += int64_t{Be32At(f, e)} * Be32At(f, e + 4);
    SetBe32(f, e + 4, 1024);
  }
  const int64_t delay = 1024;
  const int64_t samples = stated - delay;  // what ffmpeg's table said the sound lasts
  const int64_t padding = packets * 1024 - delay - samples;
  char text[80];
  std::snprintf(text, sizeof text, " 00000000 %08X %08X %016llX 00000000 00000000", static_cast<unsigned>(delay),
                static_cast<unsigned>(padding), static_cast<unsigned long long>(samples));
  auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  std::vector<uint8_t> inner = Box("mean", bytes(std::string(4, '\0') + "com.apple.iTunes"));
  const std::vector<uint8_t> name = Box("name", bytes(std::string(4, '\0') + "iTunSMPB"));
  const std::vector<uint8_t> data = Box("data", bytes(std::string("\0\0\0\1\0\0\0\0", 8) + text));
  inner.insert(inner.end(), name.begin(), name.end());
  inner.insert(inner.end(), data.begin(), data.end());
  const std::vector<uint8_t> atom = Box("----", inner);
  // The moov follows the sound data, so no chunk offset moves; the boxes around grow.
  const size_t ilstEnd = ilst + Be32At(f, ilst);
  f.insert(f.begin() + static_cast<std::ptrdiff_t>(ilstEnd), atom.begin(), atom.end());
  for (const std::vector<std::string>& p : std::vector<std::vector<std::string>>{
           {"moov"}, {"moov", "udta"}, {"moov", "udta", "meta"}, {"moov", "udta", "meta", "ilst"}}) {
    const size_t at = FindBox(f, p);
    if (at == std::string::npos) return 0;
    SetBe32(f, at, Be32At(f, at) + static_cast<uint32_t>(atom.size()));
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
  return samples;
}

// AAC in MP4 whose only statement of the encoder's delay and padding is an iTunSMPB tag: what
// plays, and Duration, are the stated samples, ffmpeg's decode without the padding. Rates,
// channel counts and lengths that end anywhere in the last frame.
TEST(DecMediaItunesLength, AnMp4StatingItsLengthOnlyInITunSMPBPlaysThatLength) {
  if (!Have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    int rate;
    int channels;
    const char* seconds;
    const char* ext;
  };
  for (const Case c : {Case{44100, 2, "1.5", "m4a"}, Case{48000, 1, "0.77", "m4a"}, Case{22050, 2, "2.01", "mp4"},
                       Case{32000, 1, "1", "m4b"}}) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch, " + c.seconds + " s");
    TempDir dir;
    const std::string file = std::string("s.") + c.ext;
    ASSERT_TRUE(Sh("cd '" + dir.Path() + "' && sox -D -n -r " + std::to_string(c.rate) + " -c " +
                   std::to_string(c.channels) + " -b 16 tone.wav synth " + c.seconds +
                   " sine 300-2500 gain -4 && ffmpeg -v error -i tone.wav -c:a aac -use_editlist 0 -metadata title=T -y " +
                   file));
    const int64_t samples = MakeItunesLength(dir.File(file));
    ASSERT_GT(samples, 0);
    ASSERT_TRUE(Sh("cd '" + dir.Path() + "' && ffmpeg -v error -i " + file + " -f s16le -y want.raw"));
    const std::vector<uint8_t> want = formatfixtures::ReadAll(dir.File("want.raw"));
    const size_t align = 2 * static_cast<size_t>(c.channels);
    ASSERT_GT(want.size(), static_cast<size_t>(samples) * align) << "ffmpeg trims the padding itself";
    DecMedia d;
    ASSERT_EQ(d.OpenSource(dir.File(file)), 0);
    ASSERT_EQ(d.SampleRate(), c.rate);
    const std::vector<uint8_t> got = ReadAll(d);
    EXPECT_EQ(static_cast<int64_t>(got.size() / align), samples);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin())) << "differs from ffmpeg's decode";
    EXPECT_NEAR(d.Duration(), static_cast<double>(samples) * 1000.0 / c.rate, 0.5);
  }
}

// The player takes the first decoder whose joined extension list holds a file's extension: each
// decoder must still be the one its own extensions find, and the names the others leave to no
// decoder stay so.
TEST(DecMediaExtensions, EveryDecoderKeepsItsNamesAndTheNewOnesReachDecMedia) {
  DecoderList list;
  AppendDecoders(list);
  ASSERT_FALSE(list.empty());
  ASSERT_NE(dynamic_cast<DecMedia*>(list.back().get()), nullptr) << "DecMedia comes last";
  auto find = [&](const std::string& ext) -> int {
    for (size_t i = 0; i < list.size(); ++i) {
      std::string joined;
      for (const std::string& e : list[i]->Extensions()) joined += (joined.empty() ? "" : ";") + e;
      if (joined.find(ext) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  };
  for (size_t i = 0; i < list.size(); ++i)
    for (const std::string& e : list[i]->Extensions()) EXPECT_EQ(find(e), static_cast<int>(i)) << e;
  for (const char* none : {"acm", "mp2"}) EXPECT_EQ(find(none), -1) << none;
  const int media = static_cast<int>(list.size()) - 1;
  for (const char* e : {"opus", "oga", "aac", "m4a", "m4b", "mp4", "wv", "mka", "webm", "ac3", "eac3", "tta", "mpc", "caf"})
    EXPECT_EQ(find(e), media) << e;
  EXPECT_EQ(find("ogg"), 1);  // Ogg Vorbis keeps .ogg
}

TEST(DecMedia, RefusesWhatItCannotPlay) {
  TempDir dir;
  ASSERT_TRUE(Sh("cd '" + dir.Path() + "' && printf 'not audio at all' > text.opus && : > empty.m4a && "
                 "sox -D -n -r 8000 -c 1 t.wav synth 0.5 sine 440 && ffmpeg -v error -i t.wav -c:a libopus -y t.opus && "
                 "head -c $(($(stat -c %s t.opus) / 2)) t.opus > cut.opus"));
  DecMedia d;
  EXPECT_NE(d.OpenSource(dir.File("text.opus")), 0);
  EXPECT_NE(d.OpenSource(dir.File("empty.m4a")), 0);
  EXPECT_NE(d.OpenSource(dir.File("missing.opus")), 0);
  EXPECT_NE(d.OpenSource(dir.Path()), 0);
  EXPECT_EQ(d.CloseSource(), 1);  // nothing open
  // A file cut short is refused, or plays what it holds and ends.
  if (d.OpenSource(dir.File("cut.opus")) == 0) {
    const std::vector<uint8_t> got = ReadAll(d);
    EXPECT_TRUE(d.EndOfStream());
    EXPECT_LT(got.size(), 48000u * 2);
    EXPECT_EQ(d.CloseSource(), 0);
  }
}

}  // namespace
}  // namespace quillon
