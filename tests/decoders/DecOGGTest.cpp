// SPDX-License-Identifier: MIT
// DecOGG over libvorbisfile: oggenc-made files decoded exactly as oggdec decodes them, the
// comments as tags, seeking, refused and damaged files, missing libraries and the closing of
// files (counted in /proc/self/fd).

#include "decoders/DecOGG.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <quillon/platform/Error.hpp>
#include "tests/decoders/DecLibFixtures.hpp"

namespace quillon {
namespace {

using libtest::Bytes;
using libtest::Shell;
using libtest::TempDir;

// An Ogg Vorbis file of `seconds` of two tones at `rate`, encoded at 64 kbit/s nominal, with
// further oggenc options.
std::string MakeOgg(const TempDir& dir, const std::string& name, int channels, int rate, int seconds,
                    const std::string& options = "") {
  const std::string wav = dir.file(name + ".wav"), ogg = dir.file(name + ".ogg");
  Shell("sox -D -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " + wav +
        " synth " + std::to_string(seconds) + " sine 440 sine 660 sine 1200 gain -3");
  Shell("oggenc -Q -b 64 " + options + " -o " + ogg + " " + wav);
  return ogg;
}

// What oggdec makes of the file: raw signed 16-bit little-endian.
Bytes Reference(const std::string& ogg) { return Shell("oggdec -Q -R -o - " + ogg); }

// Everything Read delivers until it answers non-zero; counts the calls made.
Bytes ReadAll(DecOGG& dec, int32_t chunk, int* calls = nullptr, int32_t* last = nullptr) {
  Bytes out;
  Bytes buffer(static_cast<size_t>(chunk));
  for (int n = 1; n <= 1000000; ++n) {
    int32_t got = -1;  // every answer, the end included, must store the count
    const int32_t r = dec.Read(buffer.data(), chunk, got);
    EXPECT_GE(got, 0) << "Read left the delivered count unset (call " << n << ")";
    if (got < 0) got = 0;
    out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    if (r != 0) {
      if (calls) *calls = n;
      if (last) *last = r;
      return out;
    }
  }
  ADD_FAILURE() << "Read never reported the end";
  return out;
}

struct Layout {
  const char* name;
  int channels;
  int rate;
};
void PrintTo(const Layout& l, std::ostream* os) { *os << l.name; }

class DecOGGDecode : public ::testing::TestWithParam<Layout> {};

TEST_P(DecOGGDecode, DecodesExactlyAsOggdecAndDescribesTheStream) {
  const Layout& l = GetParam();
  TempDir dir;
  const std::string ogg = MakeOgg(dir, l.name, l.channels, l.rate, 2);
  const Bytes expected = Reference(ogg);
  ASSERT_FALSE(expected.empty());
  const int64_t frames = static_cast<int64_t>(expected.size()) / 2 / l.channels;

  DecOGG dec;
  ASSERT_EQ(dec.OpenSource(ogg), 0);
  EXPECT_EQ(dec.SampleRate(), l.rate);
  EXPECT_EQ(dec.channels(), l.channels);
  EXPECT_EQ(dec.bitspersample(), 16);
  EXPECT_TRUE(dec.Force16Bit());
  EXPECT_EQ(dec.Bitrate(), 64000);  // the nominal rate oggenc wrote
  EXPECT_EQ(dec.Duration(), nearest(static_cast<double>(frames) / l.rate * 1000.0));
  EXPECT_EQ(dec.position(), 0);
  const platform::WAVEFORMATEX& wfx = *dec.WFXPointer();
  EXPECT_EQ(+wfx.wFormatTag, 1);
  EXPECT_EQ(+wfx.nChannels, l.channels);
  EXPECT_EQ(+wfx.nSamplesPerSec, static_cast<uint32_t>(l.rate));
  EXPECT_EQ(+wfx.wBitsPerSample, 16);
  EXPECT_EQ(+wfx.nBlockAlign, 2 * l.channels);
  EXPECT_EQ(+wfx.nAvgBytesPerSec, static_cast<uint32_t>(2 * l.channels * l.rate));
  EXPECT_EQ(+wfx.cbSize, 0);

  int32_t last = 0;
  EXPECT_EQ(ReadAll(dec, 4096, nullptr, &last), expected);
  EXPECT_EQ(last, 5);
  EXPECT_TRUE(dec.EndOfStream());
  // Kept by summing each read's share, rounded each time: close to the length, not asked.
  EXPECT_NEAR(dec.position(), dec.Duration(), 50);
}

INSTANTIATE_TEST_SUITE_P(Files, DecOGGDecode,
                         ::testing::Values(Layout{"mono", 1, 22050}, Layout{"stereo", 2, 44100}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecOGG, ReadsTheSixCommentsInItsOwnOrderUnderLowerCaseNames) {
  TempDir dir;
  // oggenc writes them in another order; the date and other fields are no tags. ARTIST is
  // given in capitals; the album's value has bytes above 127 (UTF-8), kept as they are.
  const std::string ogg = MakeOgg(dir, "tags", 2, 22050, 1,
                                  "--utf8 -c ARTIST=Arty -l 'Caf\xC3\xA9' -t Title -d 2001 -N 7 -G Jazz "
                                  "-c description=Desc -c comment=Other -c performer=P");
  DecOGG dec;
  ASSERT_EQ(dec.OpenSource(ogg), 0);
  std::vector<std::pair<std::string, std::string>> tags;
  for (const StrmTag& t : dec.Tags()) tags.emplace_back(t.TagName(), t.TagValue());
  EXPECT_EQ(tags, (std::vector<std::pair<std::string, std::string>>{{"artist", "Arty"},
                                                                     {"album", "Caf\xC3\xA9"},
                                                                     {"title", "Title"},
                                                                     {"genre", "Jazz"},
                                                                     {"tracknumber", "7"},
                                                                     {"description", "Desc"}}));

  // The next file replaces them; one without comments leaves none.
  ASSERT_EQ(dec.OpenSource(MakeOgg(dir, "bare", 1, 22050, 1, "-a Solo")), 0);
  ASSERT_EQ(dec.Tags().TagCount(), 1);
  EXPECT_EQ(dec.Tags().TagItem(1).TagValue(), "Solo");
  ASSERT_EQ(dec.OpenSource(MakeOgg(dir, "none", 1, 22050, 1)), 0);
  EXPECT_EQ(dec.Tags().TagCount(), 0);
}

// A stereo file of exactly 3 s (132300 frames at 44100 Hz) and oggdec's decode of it.
class DecOGGSeek : public ::testing::Test {
 protected:
  void SetUp() override {
    ogg_ = MakeOgg(dir_, "seek", 2, 44100, 3);
    reference_ = Reference(ogg_);
    ASSERT_EQ(reference_.size(), 132300u * 4);
    ASSERT_EQ(dec_.OpenSource(ogg_), 0);
    ASSERT_EQ(dec_.Duration(), 3000);
  }
  int32_t Seek(int32_t value, int32_t mode) { return dec_.SeekTo(value, mode); }
  TempDir dir_;
  std::string ogg_;
  Bytes reference_;
  DecOGG dec_;
};

TEST_F(DecOGGSeek, SeekingBySecondsContinuesWithThoseSamples) {
  ReadAll(dec_, 4096);
  ASSERT_TRUE(dec_.EndOfStream());
  ASSERT_EQ(Seek(1, 1), 0);
  EXPECT_FALSE(dec_.EndOfStream());
  EXPECT_EQ(dec_.position(), 1000);
  const Bytes rest = ReadAll(dec_, 4096);
  EXPECT_EQ(rest, Bytes(reference_.begin() + 44100 * 4, reference_.end()));

  ASSERT_EQ(Seek(0, 7), 0);  // any other mode: the start
  EXPECT_EQ(dec_.position(), 0);
  int32_t got = 0;
  Bytes buffer(4096);
  ASSERT_EQ(dec_.Read(buffer.data(), 4096, got), 0);
  EXPECT_GT(dec_.position(), 0);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + got, reference_.begin()));
}

TEST_F(DecOGGSeek, TakesPercentsUpToOneHundredAndSecondsUpToTheDuration) {
  struct Case {
    int32_t value, mode, result, position;
  } cases[] = {
      {50, 0, 0, 1500}, {100, 0, 0, 3000}, {3, 1, 0, 3000}, {0, 1, 0, 0},
      {101, 0, 3, 0},   {-1, 0, 3, 0},     {4, 1, 3, 0},    {-1, 1, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " mode " << c.mode);
    ASSERT_EQ(Seek(0, 1), 0);
    EXPECT_EQ(Seek(c.value, c.mode), c.result);
    EXPECT_EQ(dec_.position(), c.position);
  }
  // At the very end (which the library itself will not seek to): nothing more, the end is
  // reported, and a seek back reads again.
  for (int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(Seek(mode == 0 ? 100 : 3, mode), 0);
    EXPECT_FALSE(dec_.EndOfStream());
    int32_t last = 0;
    EXPECT_EQ(ReadAll(dec_, 4096, nullptr, &last).size(), 0u);
    EXPECT_EQ(last, 5);
    EXPECT_TRUE(dec_.EndOfStream());
    ASSERT_EQ(Seek(2, 1), 0);
    EXPECT_EQ(ReadAll(dec_, 4096), Bytes(reference_.begin() + 2 * 44100 * 4, reference_.end()));
  }
}

TEST(DecOGG, RefusesMoreThanTwoChannelsAndClosesTheFileOnce) {
  TempDir dir;
  const std::string three = MakeOgg(dir, "three", 3, 22050, 1);
  const int fds = libtest::OpenFdCount();
  DecOGG dec;
  EXPECT_EQ(dec.OpenSource(three), 1);
  EXPECT_EQ(libtest::OpenFdCount(), fds);  // closed by the library's stream release
  EXPECT_EQ(dec.CloseSource(), 0);         // and not closed again (that would be a double fclose)
  Bytes buffer(64);
  int32_t got = 77;
  EXPECT_EQ(dec.Read(buffer.data(), 64, got), 5);
  EXPECT_EQ(got, 0);
}

TEST(DecOGG, AFileTheLibraryRefusesIsClosedByTheNextClose) {
  TempDir dir;
  const std::string garbage = dir.file("garbage.ogg");
  libtest::WriteBytes(garbage, Bytes(5000, 0x4F));
  const int fds = libtest::OpenFdCount();
  struct Case {
    const char* how;
    void (*close)(DecOGG&, const std::string& other);
  } cases[] = {
      {"CloseSource", [](DecOGG& d, const std::string&) { EXPECT_EQ(d.CloseSource(), 0); }},
      {"OpenSource", [](DecOGG& d, const std::string& other) { EXPECT_EQ(d.OpenSource(other), 1); }},
      {"destruction", nullptr},
  };
  const std::string missing = dir.file("missing.ogg");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    {
      DecOGG dec;
      EXPECT_EQ(dec.OpenSource(garbage), 1);
      EXPECT_EQ(libtest::OpenFdCount(), fds + 1);  // still recorded
      Bytes buffer(64);
      int32_t got = 0;
      EXPECT_EQ(dec.Read(buffer.data(), 64, got), 5);  // nothing to read from it
      if (c.close) {
        c.close(dec, missing);
        EXPECT_EQ(libtest::OpenFdCount(), fds);
        EXPECT_EQ(dec.CloseSource(), 0);
      }
    }
    EXPECT_EQ(libtest::OpenFdCount(), fds);
  }
  DecOGG dec;
  EXPECT_EQ(dec.OpenSource(missing), 1);
  EXPECT_EQ(dec.OpenSource(dir.file("")), 1);  // the folder itself: not a regular file
  EXPECT_EQ(libtest::OpenFdCount(), fds);
}

// Damaged copies of a 4 s stereo file (noise, so that the audio spans several pages): each is
// refused or decodes what it can and then ends; a missing page costs one empty read.
TEST(DecOGG, DamagedFilesEndWithinBoundedReads) {
  TempDir dir;
  const std::string wav = dir.file("noise.wav"), good = dir.file("noise.ogg");
  Shell("sox -D -n -r 22050 -c 2 -b 16 " + wav + " synth 4 pinknoise gain -6");
  Shell("oggenc -Q -b 64 -o " + good + " " + wav);
  const Bytes whole = libtest::ReadBytes(good);
  const size_t full = Reference(good).size();
  std::vector<size_t> pages;
  for (size_t i = 0; i + 4 <= whole.size(); ++i)
    if (std::memcmp(&whole[i], "OggS", 4) == 0) pages.push_back(i);
  ASSERT_GE(pages.size(), 6u);

  const auto cut = [&](size_t keep) { return Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep)); };
  Bytes noisy = whole;
  uint32_t state = 99;
  for (size_t i = whole.size() / 3; i < noisy.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    noisy[i] = static_cast<uint8_t>(state >> 24);
  }
  Bytes gap = cut(pages[pages.size() / 2]);
  gap.insert(gap.end(), whole.begin() + static_cast<std::ptrdiff_t>(pages[pages.size() / 2 + 1]), whole.end());
  struct Case {
    const char* name;
    Bytes bytes;
    int32_t open;
    size_t at_least;  // bytes decoded before the end
  } cases[] = {
      {"cut_in_the_headers", cut(pages[2] / 2), 1, 0},
      {"cut_in_the_middle", cut(whole.size() / 2), 0, full / 4},
      {"cut_near_the_end", cut(whole.size() - 100), 0, full / 2},
      {"noise_from_a_third_on", noisy, 0, full / 10},
      {"a_page_missing", gap, 0, full / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".ogg");
    libtest::WriteBytes(path, c.bytes);
    DecOGG dec;
    ASSERT_EQ(dec.OpenSource(path), c.open);
    if (c.open != 0) continue;
    int32_t last = 0;
    const Bytes got = ReadAll(dec, 4096, nullptr, &last);
    EXPECT_EQ(last, 5);
    EXPECT_TRUE(dec.EndOfStream());
    EXPECT_GE(got.size(), c.at_least);
    EXPECT_LT(got.size(), full);
  }
}

// A request too small for one stereo frame never makes progress in the library; the decoder
// takes the stream as ended after a bounded number of such empty answers.
TEST(DecOGG, ARequestThatCanNeverBeServedEndsTheStream) {
  TempDir dir;
  DecOGG dec;
  ASSERT_EQ(dec.OpenSource(MakeOgg(dir, "small", 2, 22050, 1)), 0);
  int calls = 0;
  int32_t last = 0;
  EXPECT_TRUE(ReadAll(dec, 3, &calls, &last).empty());
  EXPECT_EQ(last, 5);
  EXPECT_EQ(calls, DecOGG::kMaxEmptyReads + 1);
  EXPECT_TRUE(dec.EndOfStream());
  int32_t mode = 1;
  EXPECT_EQ(dec.SeekTo(0, mode), 0);  // a seek starts afresh
  EXPECT_FALSE(ReadAll(dec, 4096).empty());
}

TEST(DecOGG, WithoutAllFourLibrariesOpenAnswersFour) {
  TempDir dir;
  const std::string ogg = MakeOgg(dir, "any", 1, 22050, 1);
  const std::string none = "libquillon-no-such-library.so.0";
  struct Case {
    const char* missing;
    DecOGG::Libraries libraries;
  } cases[] = {
      {"crt", {none, "libogg.so.0", "libvorbis.so.0", "libvorbisfile.so.3"}},
      {"ogg", {"libc.so.6", none, "libvorbis.so.0", "libvorbisfile.so.3"}},
      {"vorbis", {"libc.so.6", "libogg.so.0", none, "libvorbisfile.so.3"}},
      {"vorbisfile", {"libc.so.6", "libogg.so.0", "libvorbis.so.0", none}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    DecOGG dec(c.libraries);
    EXPECT_EQ(dec.OpenSource(ogg), 4);
    Bytes buffer(64);
    int32_t got = 0;
    EXPECT_EQ(dec.Read(buffer.data(), 64, got), 5);
    EXPECT_EQ(got, 0);
    int32_t mode = 0;
    EXPECT_EQ(dec.SeekTo(0, mode), 0);
    EXPECT_EQ(dec.CloseSource(), 0);
  }
}

TEST(DecOGG, ADestroyedDecoderClosesItsOpenFile) {
  TempDir dir;
  const std::string a = MakeOgg(dir, "a", 1, 22050, 1), b = MakeOgg(dir, "b", 2, 22050, 1);
  const int fds = libtest::OpenFdCount();
  {
    DecOGG dec;
    ASSERT_EQ(dec.OpenSource(a), 0);
    EXPECT_EQ(libtest::OpenFdCount(), fds + 1);
    ASSERT_EQ(dec.OpenSource(b), 0);  // the first is closed on the way
    EXPECT_EQ(libtest::OpenFdCount(), fds + 1);
  }
  EXPECT_EQ(libtest::OpenFdCount(), fds);
}

}  // namespace
}  // namespace quillon
