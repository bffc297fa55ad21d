// SPDX-License-Identifier: MIT
// The end of a stream through the converter. MPEG in WAV whose header states too high a byte
// rate makes the conversion hold output back when the source ends (unused source bytes, samples
// the codec keeps): all of it is still delivered, as ffmpeg decodes it, before Drained(). PCM
// ends as it always did: the last whole frame, at once, a partial frame dropped.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "StreamFixtures.hpp"
#include "stream/DecWAV.hpp"
#include "stream/cPCM.hpp"

namespace quillon {
namespace {

using test::Bytes;

struct MpegCase {
  const char* name;
  std::vector<std::string> codec;  // ffmpeg's output options
  const char* rate;
  const char* channels;
  uint32_t factor;  // the header's byte rate is multiplied by this
};
void PrintTo(const MpegCase& c, std::ostream* os) { *os << c.name; }

class MpegInWav : public ::testing::TestWithParam<MpegCase> {};

TEST_P(MpegInWav, DeliversEverySampleWhateverTheStatedByteRate) {
  const MpegCase& c = GetParam();
  test::TempDir dir;
  const std::string path = dir / "f.wav";
  std::vector<std::string> make = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=frequency=330:duration=4,volume=0.6", "-ar", c.rate, "-ac", c.channels};
  make.insert(make.end(), c.codec.begin(), c.codec.end());
  make.insert(make.end(), {"-f", "wav", path});
  test::Make(make);
  if (HasFatalFailure()) return;

  Bytes file = test::ReadBytes(path);
  const std::string fmt = "fmt ";
  const auto at = static_cast<size_t>(std::search(file.begin(), file.end(), fmt.begin(), fmt.end()) - file.begin());
  ASSERT_LT(at + 24, file.size());
  uint32_t byte_rate = 0;
  std::memcpy(&byte_rate, file.data() + at + 16, 4);  // nAvgBytesPerSec of the record
  ASSERT_GT(byte_rate, 0u);
  byte_rate *= c.factor;
  std::memcpy(file.data() + at + 16, &byte_rate, 4);
  test::WriteBytes(path, file);

  const Bytes want = test::FfmpegS16(path);
  const Bytes got = test::DecodeWithConverter(path);
  ASSERT_GT(want.size(), 100000u);
  ASSERT_EQ(got.size(), want.size());
  int worst = 0;
  for (size_t i = 0; i + 1 < got.size(); i += 2) {
    const int a = static_cast<int16_t>(got[i] | got[i + 1] << 8);
    const int b = static_cast<int16_t>(want[i] | want[i + 1] << 8);
    worst = std::max(worst, std::abs(a - b));
  }
  EXPECT_LE(worst, 1);
}

const std::vector<std::string> kMp3 = {"-c:a", "libmp3lame", "-b:a", "128k"};

INSTANTIATE_TEST_SUITE_P(
    Rates, MpegInWav,
    ::testing::Values(MpegCase{"mp3_stated_rate", kMp3, "44100", "2", 1},
                      MpegCase{"mp3_twice_the_rate", kMp3, "44100", "2", 2},
                      MpegCase{"mp3_four_times_the_rate", kMp3, "44100", "2", 4},
                      MpegCase{"mp2_mono_four_times_the_rate", {"-c:a", "mp2", "-b:a", "64k"}, "22050", "1", 4}),
    [](const auto& info) { return std::string(info.param.name); });

// A 16-bit mono 8,000 Hz source (8,000 output bytes a round) that reports its end with its last
// bytes, pulled in 8,000-byte requests as the player does.
class PcmSource final : public cSoundSTRM, public cSoundInf {
 public:
  explicit PcmSource(Bytes data) : data_(std::move(data)) {
    test::Fmt f;
    f.channels = 1;
    f.rate = 8000;
    f.avg = 16000;
    f.block = 2;
    f.cb_size = 0;
    format_ = f.bytes();
  }
  int reads = 0;
  int reads_after_end = 0;

  cSoundInf& Info() override { return *this; }
  std::vector<std::string> Extensions() override { return {"pcm"}; }
  bool EndOfStream() override { return pos_ >= data_.size(); }
  bool Seekable() override { return false; }
  const platform::WAVEFORMATEX* WFXPointer() override {
    return reinterpret_cast<const platform::WAVEFORMATEX*>(format_.data());
  }
  int32_t OpenSource(const std::string&) override { return 0; }
  int32_t CloseSource() override { return 0; }
  int32_t Read(void* dest, int32_t n, int32_t& delivered) override {
    if (pos_ >= data_.size()) ++reads_after_end;
    ++reads;
    const size_t take = std::min<size_t>(static_cast<size_t>(std::max(n, 0)), data_.size() - pos_);
    std::memcpy(dest, data_.data() + pos_, take);
    pos_ += take;
    delivered = static_cast<int32_t>(take);
    return pos_ >= data_.size() ? 5 : 0;
  }
  int32_t SeekTo(int32_t, int32_t&) override { return 0; }
  StrmTags& Tags() override { return tags_; }
  bool Force16Bit() override { return false; }
  int32_t SampleRate() override { return 8000; }
  int16_t channels() override { return 1; }
  int16_t bitspersample() override { return 16; }
  int32_t Bitrate() override { return 128; }
  int32_t position() override { return 0; }
  int32_t Duration() override { return 0; }

 private:
  Bytes format_;
  Bytes data_;
  size_t pos_ = 0;
  StrmTags tags_;
};

struct PcmEndCase {
  const char* name;
  size_t size;
  std::vector<int32_t> delivered;  // for each 8,000-byte request
  std::vector<bool> drained;       // after each request
  int blocks;                      // converted blocks shown to the callback
};
void PrintTo(const PcmEndCase& c, std::ostream* os) { *os << c.name; }

class PcmEnd : public ::testing::TestWithParam<PcmEndCase> {};

TEST_P(PcmEnd, EndsWithTheLastWholeFrameAtOnce) {
  const PcmEndCase& c = GetParam();
  const Bytes data = test::Pattern(c.size);
  PcmSource src(data);
  test::CountingCallback cb;
  bool force = false;
  cPCM pcm;
  ASSERT_TRUE(pcm.InitConversion(src, cb, force));
  Bytes all, buf(8000);
  for (size_t i = 0; i < c.delivered.size(); ++i) {
    SCOPED_TRACE(i);
    int32_t got = -1;
    EXPECT_TRUE(pcm.GetSamples(buf.data(), 8000, got));
    EXPECT_EQ(got, c.delivered[i]);
    EXPECT_EQ(pcm.Drained(), c.drained[i]);
    all.insert(all.end(), buf.begin(), buf.begin() + std::max(got, 0));
  }
  EXPECT_EQ(all, Bytes(data.begin(), data.begin() + static_cast<long>(data.size() & ~size_t{1})));
  // No further round once the source has ended: no block more, the source not asked again.
  EXPECT_EQ(cb.calls, c.blocks);
  EXPECT_EQ(src.reads_after_end, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PcmEnd,
    ::testing::Values(PcmEndCase{"partial_last_frame", 5001, {5000, 0}, {true, true}, 1},
                      PcmEndCase{"full_block_then_a_partial_frame", 8001, {8000, 0}, {false, true}, 1},
                      PcmEndCase{"ends_with_a_full_block", 16000, {8000, 8000, 0}, {false, true, true}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillon
