// SPDX-License-Identifier: MIT
// The converter against a scripted source: output formats and widths, the callback, the end
// of the stream, leftovers of partial frames, a source that never delivers, and formats that
// no output takes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "StreamFixtures.hpp"
#include "stream/cPCM.hpp"
#include "tests/stream/ChildPeak.hpp"

namespace quillon {
namespace {

using test::Bytes;
using namespace platform;

// A source that serves `data` in the format `format`, reporting the end (5) with its last
// bytes; `max_read` caps each delivery, `empty_forever` answers success with nothing.
class FakeSource final : public cSoundSTRM, public cSoundInf {
 public:
  FakeSource(Bytes format, Bytes data) : format_(std::move(format)), data_(std::move(data)) {}
  bool force16 = false;
  size_t max_read = 0;
  bool empty_forever = false;
  size_t pos = 0;
  std::vector<int32_t> wanted;  // every Read's request

  cSoundInf& Info() override { return *this; }
  std::vector<std::string> Extensions() override { return {"fake"}; }
  bool EndOfStream() override { return pos >= data_.size(); }
  bool Seekable() override { return true; }
  const WAVEFORMATEX* WFXPointer() override { return reinterpret_cast<const WAVEFORMATEX*>(format_.data()); }
  int32_t OpenSource(const std::string&) override { return 0; }
  int32_t CloseSource() override { return 0; }
  int32_t Read(void* dest, int32_t n, int32_t& delivered) override {
    wanted.push_back(n);
    delivered = 0;
    if (empty_forever) return 0;
    size_t take = std::min<size_t>(static_cast<size_t>(n), data_.size() - pos);
    if (max_read) take = std::min(take, max_read);
    std::memcpy(dest, data_.data() + pos, take);
    pos += take;
    delivered = static_cast<int32_t>(take);
    return pos >= data_.size() ? 5 : 0;
  }
  int32_t SeekTo(int32_t, int32_t&) override { return 0; }
  StrmTags& Tags() override { return tags_; }
  bool Force16Bit() override { return force16; }
  int32_t SampleRate() override { return 0; }
  int16_t channels() override { return 0; }
  int16_t bitspersample() override { return 0; }
  int32_t Bitrate() override { return 0; }
  int32_t position() override { return 0; }
  int32_t Duration() override { return 0; }

 private:
  Bytes format_;
  Bytes data_;
  StrmTags tags_;
};

Bytes Format(uint16_t tag, uint16_t ch, uint32_t rate, uint16_t bits, uint16_t block = 0, Bytes extra = {}) {
  test::Fmt f;
  f.tag = tag;
  f.channels = ch;
  f.rate = rate;
  f.bits = bits;
  f.block = block ? block : static_cast<uint16_t>(ch * bits / 8);
  f.avg = rate * f.block;
  f.cb_size = static_cast<int>(extra.size());
  f.extra = std::move(extra);
  return f.bytes();
}

// Pulls everything in requests of `step` bytes.
Bytes PullAll(cPCM& pcm, int32_t step) {
  Bytes out, buf(static_cast<size_t>(step));
  while (!pcm.Drained()) {
    int32_t got = -1;
    EXPECT_TRUE(pcm.GetSamples(buf.data(), step, got));
    out.insert(out.end(), buf.begin(), buf.begin() + got);
    if (got < step) break;
  }
  return out;
}

struct SetupCase {
  const char* name;
  Bytes format;
  bool source_force16;
  bool arg_force16;
  int16_t bits;         // expected output width
  int32_t first_read;   // input size: source bytes of half a second of output
};
void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

class Setup : public ::testing::TestWithParam<SetupCase> {};

TEST_P(Setup, ChoosesTheWidthAndReadsHalfASecond) {
  const SetupCase& c = GetParam();
  const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(c.format.data());
  FakeSource src(c.format, Bytes(wfx->nBlockAlign * 10, 0));
  src.force16 = c.source_force16;
  test::CountingCallback cb;
  bool force = c.arg_force16;
  cPCM pcm;
  ASSERT_TRUE(pcm.InitConversion(src, cb, force));
  EXPECT_EQ(pcm.OutputBitsPerSample(), c.bits);
  EXPECT_EQ(pcm.OutputSamplerate(), static_cast<int32_t>(wfx->nSamplesPerSec));
  EXPECT_EQ(pcm.OutputChannels(), static_cast<int16_t>(wfx->nChannels));
  Bytes buf(100);
  int32_t got = 0;
  ASSERT_TRUE(pcm.GetSamples(buf.data(), 100, got));
  ASSERT_FALSE(src.wanted.empty());
  EXPECT_EQ(src.wanted[0], c.first_read);
  // Only 16-bit output is shown to the callback.
  EXPECT_EQ(cb.calls > 0, c.bits == 16);
}

const Bytes kIma4 = Format(WAVE_FORMAT_IMA_ADPCM, 1, 8000, 4, 256, {0xF9, 0x01});

INSTANTIATE_TEST_SUITE_P(
    Formats, Setup,
    ::testing::Values(
        // 88,200 bytes of output, and as many of 16-bit stereo source.
        SetupCase{"s16_stereo_44100", Format(WAVE_FORMAT_PCM, 2, 44100, 16), false, false, 16, 88200},
        SetupCase{"u8_mono", Format(WAVE_FORMAT_PCM, 1, 8000, 8), false, false, 8, 4000},
        SetupCase{"u8_source_forces_16", Format(WAVE_FORMAT_PCM, 1, 8000, 8), true, false, 16, 4000},
        SetupCase{"u8_argument_forces_16", Format(WAVE_FORMAT_PCM, 1, 8000, 8), false, true, 16, 4000},
        SetupCase{"s24_stereo_asks_16", Format(WAVE_FORMAT_PCM, 2, 44100, 24), false, false, 16, 132300},
        SetupCase{"float_mono", Format(WAVE_FORMAT_IEEE_FLOAT, 1, 22050, 32), false, false, 16, 44100},
        // 4-bit ADPCM asks for 8 bits first; the codec gives 16 only, which the retry takes.
        // 8,000 output bytes hold 7 blocks of 505 samples.
        SetupCase{"ima_retries_16", kIma4, false, false, 16, 7 * 256}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Converter, RefusesWhatCannotBeConverted) {
  FakeSource unknown(Format(0x2000, 2, 44100, 16), Bytes(100));
  FakeSource zero_rate(Format(WAVE_FORMAT_PCM, 2, 0, 16), Bytes(100));
  test::CountingCallback cb;
  for (FakeSource* s : {&unknown, &zero_rate}) {
    cPCM pcm;
    bool force = false;
    EXPECT_FALSE(pcm.InitConversion(*s, cb, force));
    Bytes buf(10);
    int32_t got = 77;
    EXPECT_FALSE(pcm.GetSamples(buf.data(), 10, got));
    EXPECT_EQ(got, 77);  // untouched
  }
  // Force16Bit true asks for 16 bits at once: the 4-bit codec, which would be asked for 8
  // bits first, opens without the retry.
  FakeSource ima(kIma4, Bytes(512));
  cPCM pcm;
  bool force = true;
  EXPECT_TRUE(pcm.InitConversion(ima, cb, force));
  EXPECT_EQ(pcm.OutputBitsPerSample(), 16);
}

// Formats that a hostile header states. Those no output device takes are refused before any
// buffer is sized by them; the rest convert. Either way the memory stays small: each case runs
// in a child process whose peak resident memory is measured.
enum class Outcome { Refused, Ready, Either };
struct HostileCase {
  const char* name;
  Bytes format;
  Outcome outcome;
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

Bytes WithByteRate(Bytes format, uint32_t avg) {
  for (int i = 0; i < 4; ++i) format[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(avg >> (8 * i));
  return format;
}

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, IsRefusedBeforeAnythingIsSizedByIt) {
  const HostileCase& c = GetParam();
  const test::ChildRun run = test::RunInChild([&c] {
    FakeSource source(c.format, test::Pattern(20000));
    test::CountingCallback cb;
    cPCM pcm;
    bool force = false;
    if (!pcm.InitConversion(source, cb, force)) return std::string("refused");
    Bytes buf(8000);
    int32_t got = 0;
    pcm.GetSamples(buf.data(), 8000, got);
    return std::string("ready");
  });
  ASSERT_TRUE(run.finished);
  if (c.outcome != Outcome::Either) {
    EXPECT_EQ(run.answer, c.outcome == Outcome::Ready ? "ready" : "refused");
  }
  // One round's source may take up to 32 MiB: the bound leaves room for it and the buffers.
  EXPECT_LT(run.peak_growth_kib, test::PeakBoundKiB(64 * 1024)) << "peak resident memory rose by " << run.peak_growth_kib << " KiB";
}

const Bytes kMp3Extra = {0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0xA1, 0x01, 0x01, 0x00, 0x71, 0x05};

INSTANTIATE_TEST_SUITE_P(
    Formats, Hostile,
    ::testing::Values(
        HostileCase{"rate_1", Format(WAVE_FORMAT_PCM, 2, 1, 16), Outcome::Refused},
        HostileCase{"rate_999", Format(WAVE_FORMAT_PCM, 2, 999, 16), Outcome::Refused},
        HostileCase{"rate_1000", Format(WAVE_FORMAT_PCM, 2, 1000, 16), Outcome::Ready},
        HostileCase{"rate_768000", Format(WAVE_FORMAT_PCM, 2, 768000, 16), Outcome::Ready},
        HostileCase{"rate_768001", Format(WAVE_FORMAT_PCM, 2, 768001, 16), Outcome::Refused},
        HostileCase{"rate_2_pow_31_minus_1", WithByteRate(Format(WAVE_FORMAT_PCM, 1, 0x7FFFFFFF, 16), 0xFFFFFFFE),
                    Outcome::Refused},
        HostileCase{"rate_2_pow_30_float", Format(WAVE_FORMAT_IEEE_FLOAT, 1, 1u << 30, 32), Outcome::Refused},
        HostileCase{"channels_0", Format(WAVE_FORMAT_PCM, 0, 44100, 16, 2), Outcome::Refused},
        HostileCase{"channels_8", Format(WAVE_FORMAT_PCM, 8, 44100, 16), Outcome::Ready},
        HostileCase{"channels_9", Format(WAVE_FORMAT_PCM, 9, 44100, 16), Outcome::Refused},
        HostileCase{"channels_65535", Format(WAVE_FORMAT_PCM, 65535, 44100, 8, 65535), Outcome::Refused},
        HostileCase{"block_align_mismatch", Format(WAVE_FORMAT_PCM, 2, 44100, 16, 3), Outcome::Refused},
        HostileCase{"byte_rate_mismatch", WithByteRate(Format(WAVE_FORMAT_PCM, 2, 44100, 16), 1), Outcome::Ready},
        // The MPEG source is read by its stated byte rate, here 4 GB a second.
        HostileCase{"mpeg_byte_rate_huge", WithByteRate(Format(WAVE_FORMAT_MPEGLAYER3, 2, 44100, 0, 1, kMp3Extra), 0xFFFFFFFF),
                    Outcome::Ready},
        HostileCase{"adpcm_cb_size_65535", Format(WAVE_FORMAT_ADPCM, 1, 22050, 4, 256, Bytes(65535, 0)), Outcome::Either},
        HostileCase{"ima_block_65535", Format(WAVE_FORMAT_IMA_ADPCM, 8, 768000, 4, 65528, {0xF9, 0x01}), Outcome::Either}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Converter, DeliversEveryConvertedByteAcrossPartialReads) {
  // The source hands out at most `max_read` bytes, cutting frames, and ends with a part
  // frame, which is dropped. Sources already in the output's format are read straight into it.
  struct Case {
    const char* name;
    Bytes format;
    size_t size;
    size_t keep, step;  // of each `step` source bytes the output has the last `keep`
    size_t max_read;
  };
  const Case cases[] = {
      {"s24_stereo", Format(WAVE_FORMAT_PCM, 2, 44100, 24), 44100 * 6 + 600 + 2, 2, 3, 1001},
      {"s16_stereo_as_is", Format(WAVE_FORMAT_PCM, 2, 44100, 16), 44100 * 4 + 602 + 3, 1, 1, 1001},
      // Half a second of output is 5,515 bytes, which whole reads fill: the block must hold them.
      {"u8_mono_as_is", Format(WAVE_FORMAT_PCM, 1, 11030, 8), 11030 * 2 + 77, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = test::Pattern(c.size);
    FakeSource src(c.format, data);
    src.max_read = c.max_read;
    test::CountingCallback cb;
    bool force = false;
    cPCM pcm;
    ASSERT_TRUE(pcm.InitConversion(src, cb, force));
    const Bytes out = PullAll(pcm, 8000);
    const size_t block = reinterpret_cast<const WAVEFORMATEX*>(c.format.data())->nBlockAlign;
    Bytes expect;
    for (size_t i = 0; i + c.step <= data.size() - data.size() % block; i += c.step)
      expect.insert(expect.end(), data.begin() + static_cast<std::ptrdiff_t>(i + c.step - c.keep),
                    data.begin() + static_cast<std::ptrdiff_t>(i + c.step));
    EXPECT_EQ(out.size(), expect.size());
    EXPECT_TRUE(out == expect);
    EXPECT_TRUE(pcm.EndOfStream());
    EXPECT_TRUE(pcm.Drained());
  }
}

// Requests against a 16-bit mono 8,000 Hz source (output 8,000 bytes a round) of `size` bytes
// whose last Read reports the end together with its bytes.
struct EndCase {
  const char* name;
  size_t size;
  std::vector<int32_t> requests;
  std::vector<int32_t> delivered;
  std::vector<bool> end_of_stream;
  std::vector<bool> drained;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class End : public ::testing::TestWithParam<EndCase> {};

TEST_P(End, IsReportedWithTheLastBytesAndDrainsAfterThem) {
  const EndCase& c = GetParam();
  const Bytes data = test::Pattern(c.size);
  FakeSource src(Format(WAVE_FORMAT_PCM, 1, 8000, 16), data);
  test::CountingCallback cb;
  bool force = false;
  cPCM pcm;
  ASSERT_TRUE(pcm.InitConversion(src, cb, force));
  Bytes all;
  for (size_t i = 0; i < c.requests.size(); ++i) {
    SCOPED_TRACE(i);
    Bytes buf(static_cast<size_t>(c.requests[i]));
    int32_t got = -1;
    EXPECT_TRUE(pcm.GetSamples(buf.data(), c.requests[i], got));
    EXPECT_EQ(got, c.delivered[i]);
    EXPECT_EQ(pcm.EndOfStream(), c.end_of_stream[i]);
    EXPECT_EQ(pcm.Drained(), c.drained[i]);
    all.insert(all.end(), buf.begin(), buf.begin() + std::max(got, 0));
  }
  EXPECT_EQ(all, data);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, End,
    ::testing::Values(
        EndCase{"last_read_brings_1000", 1000, {400, 8000, 8000}, {400, 600, 0}, {true, true, true},
                {false, true, true}},
        EndCase{"3000_left_of_8000_wanted", 5000, {2000, 8000}, {2000, 3000}, {true, true}, {false, true}},
        EndCase{"end_in_second_round", 11000, {8000, 8000, 8000}, {8000, 3000, 0}, {false, true, true},
                {false, true, true}},
        EndCase{"exact_round", 8000, {8000, 8000}, {8000, 0}, {true, true}, {true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

// The callback sees each 16-bit block before it is handed out, and its changes are delivered.
TEST(Converter, CallbackChangesWhatIsDelivered) {
  struct Negate : cCallback {
    int32_t bytes = 0;
    int16_t channels = 0;
    void Samples(int16_t* s, int32_t len, int16_t ch) override {
      bytes += len;
      channels = ch;
      for (int32_t i = 0; i < len / 2; ++i) s[i] = static_cast<int16_t>(-s[i]);
    }
  } cb;
  const Bytes data = test::Le16Samples({100, -200, 300, 32767});
  FakeSource src(Format(WAVE_FORMAT_PCM, 2, 8000, 16), data);
  bool force = false;
  cPCM pcm;
  ASSERT_TRUE(pcm.InitConversion(src, cb, force));
  EXPECT_EQ(PullAll(pcm, 8000), test::Le16Samples({-100, 200, -300, -32767}));
  EXPECT_EQ(cb.bytes, 8);
  EXPECT_EQ(cb.channels, 2);
}

TEST(Converter, SourceThatNeverDeliversIsTakenAsEnded) {
  FakeSource src(Format(WAVE_FORMAT_PCM, 2, 44100, 16), Bytes(100));
  src.empty_forever = true;
  test::CountingCallback cb;
  bool force = false;
  cPCM pcm;
  ASSERT_TRUE(pcm.InitConversion(src, cb, force));
  Bytes buf(8000);
  int32_t got = -1;
  EXPECT_TRUE(pcm.GetSamples(buf.data(), 8000, got));
  EXPECT_EQ(got, 0);
  EXPECT_TRUE(pcm.EndOfStream());
  EXPECT_LT(src.wanted.size(), 1000u);
}

TEST(Converter, CloseAndResetEmptyTheConversion) {
  const Bytes data = test::Pattern(20000);
  FakeSource src(Format(WAVE_FORMAT_PCM, 1, 8000, 16), data);
  test::CountingCallback cb;
  bool force = false;
  cPCM pcm;
  pcm.ResetACM();  // nothing open: nothing happens
  ASSERT_TRUE(pcm.InitConversion(src, cb, force));
  Bytes buf(100);
  int32_t got = 0;
  ASSERT_TRUE(pcm.GetSamples(buf.data(), 100, got));
  // Rewind the source and reset: the rest of the converted block is gone, output restarts.
  src.pos = 0;
  pcm.ResetACM();
  EXPECT_FALSE(pcm.EndOfStream());
  EXPECT_EQ(PullAll(pcm, 8000), data);
  EXPECT_TRUE(pcm.CloseConverter());
  EXPECT_TRUE(pcm.CloseConverter());
  EXPECT_FALSE(pcm.EndOfStream());
}

}  // namespace
}  // namespace quillon
