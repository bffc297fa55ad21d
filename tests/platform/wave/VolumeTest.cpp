// SPDX-License-Identifier: MIT
// The device volume through the real ALSA layer, captured by the file plugin: unity passes
// every byte unchanged, 0 is silence, anything between scales each sample to the nearest value
// of sample × word / 0xFFFF, per channel and for every sample width, and the caller's buffers
// are never touched.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MessageLog.hpp"
#include <quillon/platform/wave/wave.hpp>
#include "tests/support/AlsaCapture.hpp"

namespace quillon::platform {
namespace {

using testsupport::AlsaCapture;
using wavetest::Buffer;
using wavetest::MessageLog;
constexpr UINT kHdr = sizeof(WAVEHDR);

// Sample i (of `bits`, little-endian; 8-bit unsigned) as a signed value.
int64_t SampleAt(const std::vector<uint8_t>& bytes, size_t i, uint16_t bits) {
  const size_t w = bits / 8;
  uint32_t u = 0;
  for (size_t b = 0; b < w; ++b) u |= static_cast<uint32_t>(bytes[i * w + b]) << (8 * b);
  if (bits == 8) return static_cast<int64_t>(u) - 128;
  const int shift = 32 - bits;
  return static_cast<int32_t>(u << shift) >> shift;
}

struct Level {
  const char* name;
  uint32_t volume;
};

// What a channel's word makes of a sample: the exact product, from which the device's value may
// be at most half a step away (1 LSB is allowed).
double Expected(int64_t s, uint32_t volume, unsigned channel) {
  const uint32_t word = channel % 2 == 0 ? (volume & 0xFFFF) : (volume >> 16);
  return static_cast<double>(s) * word / 65535.0;
}

TEST(AlsaVolume, EveryWidthAndChannelIsScaledToTheNearestValueAndUnityIsBitExact) {
  const Level levels[] = {
      {"unity", 0xFFFFFFFFu},
      {"silence", 0x00000000u},
      {"0x2000, volume 50 on the cubic curve", 0x20002000u},
      {"left unity, right 0x2000", 0x2000FFFFu},
      {"left 0x8000, right 1", 0x00018000u},
  };
  for (uint16_t bits : {8, 16, 24, 32}) {
    for (uint16_t channels : {1, 2, 3}) {
      for (const Level& level : levels) {
        SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(channels) + " channels, " + level.name);
        const WAVEFORMATEX f = wavetest::Pcm(48000, channels, bits);
        MessageLog log;
        AlsaCapture cap;
        // Every byte value, the extremes included, over two headers of whole frames.
        std::vector<std::unique_ptr<Buffer>> buffers;
        for (unsigned seed : {1u, 2u}) buffers.push_back(std::make_unique<Buffer>(3000 * f.nBlockAlign, seed + bits));
        std::vector<uint8_t> source;
        for (auto& b : buffers) source.insert(source.end(), b->data.begin(), b->data.end());

        HWAVEOUT h = 0;
        ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, log.Window(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
        uint32_t v = 0;
        ASSERT_EQ(waveOutGetVolume(h, &v), MMSYSERR_NOERROR);
        EXPECT_EQ(v, 0xFFFFFFFFu) << "a device opens at unity";
        ASSERT_EQ(waveOutSetVolume(h, level.volume), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutGetVolume(h, &v), MMSYSERR_NOERROR);
        EXPECT_EQ(v, level.volume);
        for (auto& b : buffers) {
          ASSERT_EQ(waveOutPrepareHeader(h, &b->hdr, kHdr), MMSYSERR_NOERROR);
          ASSERT_EQ(waveOutWrite(h, &b->hdr, kHdr), MMSYSERR_NOERROR);
        }
        ASSERT_TRUE(log.PumpUntil([&] { return log.Count(MM_WOM_DONE) == buffers.size(); }));
        for (auto& b : buffers) ASSERT_EQ(waveOutUnprepareHeader(h, &b->hdr, kHdr), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
        ASSERT_TRUE(log.PumpUntil([&] { return log.Count(MM_WOM_CLOSE) == 1; }));

        std::vector<uint8_t> still;
        for (auto& b : buffers) still.insert(still.end(), b->data.begin(), b->data.end());
        EXPECT_EQ(still, source) << "the caller's buffers were changed";
        const std::vector<uint8_t> played = cap.Bytes();
        ASSERT_EQ(played.size(), source.size());
        if (level.volume == 0xFFFFFFFFu) {
          EXPECT_EQ(played, source);
          continue;
        }
        const size_t samples = source.size() / (bits / 8);
        size_t wrong = 0;
        std::string first;
        for (size_t i = 0; i < samples; ++i) {
          const int64_t in = SampleAt(source, i, bits), out = SampleAt(played, i, bits);
          const double want = Expected(in, level.volume, static_cast<unsigned>(i % channels));
          if (std::fabs(static_cast<double>(out) - want) > 0.5 + 1e-9) {
            if (wrong++ == 0)
              first = "sample " + std::to_string(i) + ": " + std::to_string(in) + " became " +
                      std::to_string(out) + ", not " + std::to_string(want);
          }
        }
        EXPECT_EQ(wrong, 0u) << first;
      }
    }
  }
}

TEST(AlsaVolume, TheCallsCheckTheirHandleAndArgument) {
  MessageLog log;
  AlsaCapture cap;
  const WAVEFORMATEX f = wavetest::Pcm(44100, 2, 16);
  HWAVEOUT h = 0;
  ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, log.Window(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  EXPECT_EQ(waveOutGetVolume(h, nullptr), MMSYSERR_INVALPARAM);
  ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
  uint32_t v = 7;
  EXPECT_EQ(waveOutSetVolume(h, 0), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveOutGetVolume(h, &v), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(v, 7u);
  // A new device starts at unity again, whatever the last one was set to.
  ASSERT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, log.Window(), 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
  ASSERT_EQ(waveOutGetVolume(h, &v), MMSYSERR_NOERROR);
  EXPECT_EQ(v, 0xFFFFFFFFu);
  ASSERT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
}

}  // namespace
}  // namespace quillon::platform
