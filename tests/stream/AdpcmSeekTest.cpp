// SPDX-License-Identifier: MIT
// A seek in a block-coded WAV lands on a block start, so decoding resumes exactly where a whole
// decode would be at that block: no partial block, no noise burst.

#include <gtest/gtest.h>

#include <algorithm>

#include "StreamFixtures.hpp"
#include "stream/DecWAV.hpp"
#include "stream/cPCM.hpp"

namespace quillon {
namespace {

struct Codec {
  const char* name;
  const char* encoding;  // sox's -e value
  const char* channels;
};

class AdpcmSeek : public ::testing::TestWithParam<Codec> {};

TEST_P(AdpcmSeek, ResumesOnABlockBoundaryAsTheWholeDecodeDoes) {
  const Codec& c = GetParam();
  test::TempDir dir;
  const std::string path = dir / "a.wav";
  test::Make({"sox", "-D", "-n", "-r", "22050", "-c", c.channels, "-e", c.encoding, path, "synth",
              "3", "sine", "200-3000", "sine", "440", "gain", "-3"});
  if (HasFatalFailure()) return;
  const test::Bytes whole = test::FfmpegS16(path);
  ASSERT_FALSE(whole.empty());

  DecWAV dec;
  ASSERT_EQ(dec.OpenSource(path), 0);
  const platform::WAVEFORMATEX fmt = *dec.WFXPointer();
  ASSERT_GT(fmt.nBlockAlign, 1);
  // Samples per block: from the record's extra bytes, as both codecs store it first.
  const auto* extra = reinterpret_cast<const uint8_t*>(dec.WFXPointer()) + 18;
  ASSERT_GE(fmt.cbSize, 2);
  const uint32_t samplesPerBlock = extra[0] | extra[1] << 8;

  for (int32_t seconds : {1, 2}) {
    SCOPED_TRACE(seconds);
    int32_t mode = 1;
    ASSERT_EQ(dec.SeekTo(seconds, mode), 0);
    // The target byte rounded down to a whole block.
    const uint32_t block = static_cast<uint32_t>(seconds) * fmt.nAvgBytesPerSec / fmt.nBlockAlign;
    const size_t firstSample = static_cast<size_t>(block) * samplesPerBlock;

    cPCM pcm;
    test::CountingCallback cb;
    bool force = false;
    ASSERT_TRUE(pcm.InitConversion(dec, cb, force));
    test::Bytes got, chunk(8000);
    while (!pcm.Drained()) {
      int32_t n = 0;
      ASSERT_TRUE(pcm.GetSamples(chunk.data(), 8000, n));
      got.insert(got.end(), chunk.begin(), chunk.begin() + n);
      if (n < 8000) break;
    }
    pcm.CloseConverter();
    const size_t from = firstSample * 2 * static_cast<size_t>(fmt.nChannels);
    ASSERT_LT(from, whole.size());
    ASSERT_EQ(got.size(), whole.size() - from);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + static_cast<std::ptrdiff_t>(from)))
        << "first difference at byte "
        << (std::mismatch(got.begin(), got.end(), whole.begin() + static_cast<std::ptrdiff_t>(from)).first -
            got.begin());
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, AdpcmSeek,
                         ::testing::Values(Codec{"ima_mono", "ima-adpcm", "1"},
                                           Codec{"ima_stereo", "ima-adpcm", "2"},
                                           Codec{"ms_mono", "ms-adpcm", "1"},
                                           Codec{"ms_stereo", "ms-adpcm", "2"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillon
