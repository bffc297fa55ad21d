// Whole playbacks through the real wave layer and ALSA, captured by ALSA's file plugin: what
// reaches the device must be the file's audio, converted with the documented arithmetic,
// followed by nothing but silence.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>

#include "PlayerTestSupport.hpp"
#include "player/cPlayer.hpp"
#include "tests/support/AlsaCapture.hpp"

namespace quillon {
namespace {

using namespace playertest;

// Signed samples of `bits` bits, little-endian, spread over the whole range and its ends.
std::vector<uint8_t> IntSamples(size_t count, uint16_t bits, std::vector<int32_t>& values) {
  const int64_t lo = -(int64_t{1} << (bits - 1)), hi = (int64_t{1} << (bits - 1)) - 1;
  std::vector<uint8_t> bytes;
  uint32_t x = 99;
  for (size_t i = 0; i < count; ++i) {
    x = x * 1664525u + 1013904223u;
    int64_t v = lo + static_cast<int64_t>((static_cast<uint64_t>(x) << 8 | (x >> 24)) %
                                          static_cast<uint64_t>(hi - lo + 1));
    if (i == 0) v = lo;
    if (i == 1) v = hi;
    values.push_back(static_cast<int32_t>(v));
    for (int b = 0; b < bits / 8; ++b)
      bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * b)));
  }
  return bytes;
}

// The documented narrowing to 16 bits: the high 16 bits, truncated.
std::vector<uint8_t> HighBits(const std::vector<int32_t>& values, uint16_t bits) {
  std::vector<uint8_t> out;
  for (int32_t v : values)
    Put16(out, static_cast<uint16_t>(static_cast<int16_t>(v >> (bits - 16))));
  return out;
}

// Floats, with values beyond full scale and exact halves of a step; the documented
// conversion: nearest(x * 32768), halves to even, clipped to 16 bits.
std::vector<uint8_t> FloatSamples(size_t count, uint16_t bits, std::vector<uint8_t>& expected) {
  std::vector<double> xs = {0.0,         1.0,          -1.0,           1.5, -1.5, 0.5 / 32768,
                            1.5 / 32768, -2.5 / 32768, 32767.5 / 32768};
  for (size_t i = xs.size(); i < count; ++i)
    xs.push_back(1.2 * std::sin(static_cast<double>(i) * 0.01));
  std::vector<uint8_t> bytes;
  for (double x : xs) {
    if (bits == 32) {
      const float f = static_cast<float>(x);
      uint32_t u;
      std::memcpy(&u, &f, 4);
      Put32(bytes, u);
      x = f;
    } else {
      uint64_t u;
      std::memcpy(&u, &x, 8);
      Put32(bytes, static_cast<uint32_t>(u));
      Put32(bytes, static_cast<uint32_t>(u >> 32));
    }
    const double r = std::clamp(std::nearbyint(x * 32768.0), -32768.0, 32767.0);
    Put16(expected, static_cast<uint16_t>(static_cast<int16_t>(r)));
  }
  return bytes;
}

class PlayerAlsa : public ::testing::Test {
 protected:
  // Plays `path` on the wave mapper to DonePlay and answers what ALSA received.
  std::vector<uint8_t> Play(const std::string& path) {
    testsupport::AlsaCapture capture;
    cPlayer player;
    Events events;
    events.Attach(player);
    EXPECT_EQ(player.Init(), 0);
    EXPECT_EQ(player.PlayStart(path), 0);
    EXPECT_TRUE(RunUntil([&] { return events.donePlay > 0; })) << "no DonePlay";
    platform::PumpMessages();
    EXPECT_EQ(events.donePlay, 1);
    EXPECT_TRUE(events.errs.empty()) << events.ErrList();
    return capture.Bytes();
  }

  // The capture is the expected stream, then only silence.
  static void ExpectStreamThenSilence(const std::vector<uint8_t>& got,
                                      const std::vector<uint8_t>& want, uint8_t silence) {
    ASSERT_GE(got.size(), want.size());
    size_t firstDiff = 0;
    while (firstDiff < want.size() && got[firstDiff] == want[firstDiff]) ++firstDiff;
    EXPECT_EQ(firstDiff, want.size()) << "first difference at byte " << firstDiff;
    size_t noise = 0;
    for (size_t i = want.size(); i < got.size(); ++i) noise += got[i] != silence;
    EXPECT_EQ(noise, 0u) << "of " << got.size() - want.size() << " trailing bytes";
  }

  TempDir dir;
};

TEST_F(PlayerAlsa, PlaysEveryFormatBitExact) {
  struct Case {
    const char* name;
    WavLayout layout;
    size_t samples;
  };
  WavLayout u8m{1, 1, 8000, 8};
  WavLayout s16s{1, 2, 44100, 16};
  WavLayout s24s{1, 2, 48000, 24};
  WavLayout s32m{1, 1, 22050, 32};
  WavLayout f32s{3, 2, 44100, 32};
  WavLayout f64m{3, 1, 16000, 64};
  WavLayout ext24{0xFFFE, 2, 44100, 24, 1};
  WavLayout extf{0xFFFE, 1, 32000, 32, 3};
  WavLayout dataFirst = s16s;
  dataFirst.dataBeforeFmt = true;
  WavLayout trailing = u8m;
  trailing.chunkAfterData = true;
  const Case cases[] = {
      {"u8 mono, odd size", u8m, 10001},        {"s16 stereo", s16s, 2 * 50001},
      {"s24 stereo", s24s, 2 * 30011},          {"s32 mono", s32m, 17003},
      {"float stereo", f32s, 2 * 20000},        {"double mono", f64m, 9001},
      {"extensible s24", ext24, 2 * 12345},     {"extensible float", extf, 7777},
      {"data before fmt", dataFirst, 2 * 9000}, {"chunk after data", trailing, 6001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WavLayout& w = c.layout;
    const bool isFloat = w.tag == 3 || (w.tag == 0xFFFE && w.subTag == 3);
    std::vector<uint8_t> data, expected;
    if (isFloat) {
      data = FloatSamples(c.samples, w.bits, expected);
    } else {
      std::vector<int32_t> values;
      data = IntSamples(c.samples, w.bits, values);
      if (w.bits == 8) {
        expected = data;  // 8-bit audio is played as it is
      } else {
        expected = w.bits == 16 ? data : HighBits(values, w.bits);
      }
    }
    const std::string path = dir.Write("f.wav", MakeWav(w, data));
    ExpectStreamThenSilence(Play(path), expected, w.bits == 8 ? 0x80 : 0);
  }
}

// Files made by sox, their audio extracted by sox: nothing of the WAV parsing is shared.
TEST_F(PlayerAlsa, PlaysSoxFilesAsSoxReadsThem) {
  struct Case {
    const char* make;
    uint8_t silence;
  };
  for (const Case& c :
       {Case{"-r 44100 -c 2 -b 16 -e signed", 0}, Case{"-r 11025 -c 1 -b 8 -e unsigned", 0x80}}) {
    SCOPED_TRACE(c.make);
    const std::string wav = dir.File("sox.wav"), raw = dir.File("sox.raw");
    const std::string make =
        std::string("sox -D -n ") + c.make + " " + wav + " synth 0.37 sine 440 gain -3 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    ASSERT_EQ(std::system(("sox -D " + wav + " -t raw " + raw + " 2>/dev/null").c_str()), 0);
    std::ifstream in(raw, std::ios::binary);
    const std::vector<uint8_t> expected((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
    ASSERT_FALSE(expected.empty());
    ExpectStreamThenSilence(Play(wav), expected, c.silence);
  }
}

}  // namespace
}  // namespace quillon
