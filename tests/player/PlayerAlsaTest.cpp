// SPDX-License-Identifier: MIT
// Whole playbacks through the real wave layer and ALSA, captured by ALSA's file plugin: what
// reaches the device must be the file's audio, converted with the documented arithmetic,
// followed by nothing but silence.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "PlayerTestSupport.hpp"
#include <quillon/player/cPlayer.hpp>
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

// Runs a shell command quietly; true when it succeeded.
bool Shell(const std::string& cmd) { return std::system((cmd + " </dev/null").c_str()) == 0; }

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t Le(const std::vector<uint8_t>& v, size_t at, int bytes) {
  uint32_t x = 0;
  for (int i = bytes - 1; i >= 0; --i) x = x << 8 | v[at + static_cast<size_t>(i)];
  return x;
}

// What a WAV file says of itself: the header's tag (and the sub-format's, for an extensible
// header), its layout and its data chunk.
struct WavFacts {
  uint16_t tag = 0, subTag = 0, channels = 0, bits = 0;
  std::vector<uint8_t> data;
};

std::optional<WavFacts> ReadWav(const std::vector<uint8_t>& f) {
  if (f.size() < 12 || std::memcmp(f.data(), "RIFF", 4) != 0) return std::nullopt;
  WavFacts w;
  bool fmt = false, data = false;
  for (size_t at = 12; at + 8 <= f.size();) {
    const size_t size = Le(f, at + 4, 4), body = at + 8;
    if (body + size > f.size()) return std::nullopt;
    if (std::memcmp(&f[at], "fmt ", 4) == 0 && size >= 16) {
      w.tag = static_cast<uint16_t>(Le(f, body, 2));
      w.channels = static_cast<uint16_t>(Le(f, body + 2, 2));
      w.bits = static_cast<uint16_t>(Le(f, body + 14, 2));
      w.subTag = w.tag == 0xFFFE && size >= 40 ? static_cast<uint16_t>(Le(f, body + 24, 2)) : w.tag;
      fmt = true;
    } else if (std::memcmp(&f[at], "data", 4) == 0) {
      w.data.assign(f.begin() + static_cast<std::ptrdiff_t>(body),
                    f.begin() + static_cast<std::ptrdiff_t>(body + size));
      data = true;
    }
    at = body + size + (size & 1);
  }
  if (!fmt || !data) return std::nullopt;
  return w;
}

// The library's narrowing of the file's samples: 8- and 16-bit PCM as they are, wider PCM its
// high 16 bits (truncated), float nearest(x * 32768) with halves to even, clipped.
std::vector<uint8_t> Narrowed(const WavFacts& w) {
  if (w.bits <= 16 && w.subTag == 1) return w.data;
  std::vector<uint8_t> out;
  const size_t width = w.bits / 8;
  for (size_t at = 0; at + width <= w.data.size(); at += width) {
    int32_t s;
    if (w.subTag == 3) {
      double x;
      if (w.bits == 32) {
        float f;
        const uint32_t u = Le(w.data, at, 4);
        std::memcpy(&f, &u, 4);
        x = f;
      } else {
        const uint64_t u = Le(w.data, at, 4) | uint64_t{Le(w.data, at + 4, 4)} << 32;
        std::memcpy(&x, &u, 8);
      }
      s = static_cast<int32_t>(std::clamp(std::nearbyint(x * 32768.0), -32768.0, 32767.0));
    } else {
      // The top 16 bits of the sample, sign included.
      s = static_cast<int16_t>(Le(w.data, at + width - 2, 2));
    }
    Put16(out, static_cast<uint16_t>(static_cast<int16_t>(s)));
  }
  return out;
}

// Every channel count from 1 to 8 at every width the converter takes, with plain and
// extensible headers: each buffer the player queues holds whole frames, so no sample is lost,
// repeated or moved to another channel. The reference is ffmpeg's own decode to the output
// format; that ffmpeg narrows exactly as the library does (the high 16 bits of wider PCM,
// truncated; float nearest(x * 32768), clipped) is checked on each file before it is used.
TEST_F(PlayerAlsa, EveryChannelCountAndWidthPlaysBitExactAgainstFfmpeg) {
  struct Variant {
    const char* name;
    bool bySox;           // sox writes a plain header, ffmpeg an extensible one where it can
    const char* options;  // sox's output options, or ffmpeg's codec
    uint16_t bits;
    bool isFloat;
  };
  const Variant variants[] = {
      {"plain u8", true, "-b 8 -e unsigned", 8, false},
      {"plain s16", true, "-b 16 -e signed", 16, false},
      {"plain s24", true, "-b 24 -e signed", 24, false},
      {"plain s32", true, "-b 32 -e signed", 32, false},
      {"plain float", true, "-b 32 -e floating-point", 32, true},
      {"extensible u8", false, "pcm_u8", 8, false},
      {"extensible s16", false, "pcm_s16le", 16, false},
      {"extensible s24", false, "pcm_s24le", 24, false},
      {"extensible s32", false, "pcm_s32le", 32, false},
      {"extensible float", false, "pcm_f32le", 32, true},
      {"extensible double", false, "pcm_f64le", 64, true},
  };
  const std::string master = dir.File("master.wav"), wav = dir.File("f.wav"),
                    raw = dir.File("f.raw");
  const std::string ffmpeg = "ffmpeg -nostdin -loglevel error -y ";
  for (uint16_t channels = 1; channels <= 8; ++channels) {
    // A different tone in each channel, beyond full scale, at a rate that gives each width a
    // last buffer only partly filled: a channel swapped or a frame shifted changes the bytes.
    std::string exprs;
    for (int c = 0; c < channels; ++c)
      exprs += (c ? "|" : "") + std::string("1.3*sin(2*PI*") + std::to_string(311 + 97 * c) +
               ".37*t+" + std::to_string(c) + ")";
    ASSERT_TRUE(Shell(ffmpeg + "-f lavfi -i \"aevalsrc=exprs='" + exprs +
                    "':s=44100:d=0.2\" -c:a pcm_f64le " + master));
    for (const Variant& v : variants) {
      SCOPED_TRACE(std::to_string(channels) + " channels, " + v.name);
      ASSERT_TRUE(Shell(v.bySox ? "sox -D -V1 " + master + " -t wavpcm " + v.options + " " + wav
                              : ffmpeg + "-i " + master + " -c:a " + v.options + " " + wav));
      const std::optional<WavFacts> facts = ReadWav(ReadAll(wav));
      ASSERT_TRUE(facts.has_value());
      // The table covers the headers it names.
      const bool extensible = !v.bySox && (channels > 2 || v.bits > 16);
      EXPECT_EQ(facts->tag, extensible ? 0xFFFE : v.isFloat ? 3 : 1);
      EXPECT_EQ(facts->subTag, v.isFloat ? 3 : 1);
      ASSERT_EQ(facts->channels, channels);
      ASSERT_EQ(facts->bits, v.bits);

      const bool out8 = v.bits == 8;
      ASSERT_TRUE(Shell(ffmpeg + "-i " + wav + (out8 ? " -f u8 -acodec pcm_u8 " : " -f s16le -acodec pcm_s16le ") + raw));
      const std::vector<uint8_t> reference = ReadAll(raw);
      ASSERT_EQ(reference, Narrowed(*facts)) << "ffmpeg does not narrow as the library does";

      // Whole frames in every buffer: the capture is the reference, then silence to the end
      // of the last buffer and not a byte more.
      const size_t align = channels * (out8 ? 1u : 2u);
      const size_t buffer = cPlayer::kBufferBytes / align * align;
      const std::vector<uint8_t> got = Play(wav);
      EXPECT_EQ(got.size(), (reference.size() + buffer - 1) / buffer * buffer);
      ExpectStreamThenSilence(got, reference, out8 ? 0x80 : 0);
    }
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
