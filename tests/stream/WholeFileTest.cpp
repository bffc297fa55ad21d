// SPDX-License-Identifier: MIT
// Whole files made by sox and ffmpeg, opened by DecWAV and converted by cPCM, against ffmpeg's
// own decode of the same file: uncompressed widths, float and extensible records, and every
// compressed codec. ffmpeg's narrowing is the converter's (wider PCM truncated to its high 16
// bits, float rounded to nearest and clipped); sox's own narrowing rounds and dithers, so sox
// only makes files here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "StreamFixtures.hpp"
#include "stream/DecWAV.hpp"
#include "stream/cPCM.hpp"

namespace quillon {
namespace {

using test::Bytes;
using namespace platform;

struct FileCase {
  const char* name;
  std::vector<std::string> make;  // the command; "OUT" stands for the file made
  int16_t bits;                   // output width the converter picks
  int tolerance;                  // largest difference allowed per sample (MPEG: 1)
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> Sox(std::vector<std::string> format, const std::string& rate, const std::string& channels) {
  std::vector<std::string> a = {"sox", "-D", "-n", "-r", rate, "-c", channels};
  a.insert(a.end(), format.begin(), format.end());
  a.insert(a.end(), {"OUT", "synth", "0.75", "sine", "300-3000", "sine", "440", "gain", "-2"});
  return a;
}
std::vector<std::string> Ff(std::vector<std::string> codec, const std::string& rate, const std::string& channels) {
  std::vector<std::string> a = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "sine=frequency=523:duration=0.8,volume=0.7", "-ar", rate, "-ac", channels};
  a.insert(a.end(), codec.begin(), codec.end());
  a.push_back("OUT");
  return a;
}

std::string MakeFile(const test::TempDir& dir, const FileCase& c) {
  const std::string out = dir / (std::string(c.name) + ".wav");
  std::vector<std::string> args = c.make;
  for (std::string& a : args)
    if (a == "OUT") a = out;
  test::Make(args);
  return out;
}

class WholeFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(WholeFile, MatchesFfmpegSampleForSample) {
  const FileCase& c = GetParam();
  test::TempDir dir;
  const std::string path = MakeFile(dir, c);
  if (HasFatalFailure()) return;
  int16_t bits = 0;
  const Bytes got = test::DecodeWithConverter(path, &bits);
  EXPECT_EQ(bits, c.bits);
  bool ok = false;
  const Bytes want = test::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", bits == 8 ? "u8" : "s16le", "-"}, ok);
  ASSERT_TRUE(ok);
  ASSERT_FALSE(want.empty());
  ASSERT_EQ(got.size(), want.size());
  if (c.tolerance == 0) {
    EXPECT_TRUE(got == want) << "first difference at byte "
                             << (std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin());
    return;
  }
  int worst = 0;
  for (size_t i = 0; i + 1 < got.size(); i += 2) {
    const int a = static_cast<int16_t>(got[i] | got[i + 1] << 8);
    const int b = static_cast<int16_t>(want[i] | want[i + 1] << 8);
    worst = std::max(worst, std::abs(a - b));
  }
  EXPECT_LE(worst, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Pcm, WholeFile,
    ::testing::Values(FileCase{"u8_mono", Sox({"-b", "8", "-e", "unsigned"}, "11025", "1"), 8, 0},
                      FileCase{"s16_stereo", Sox({"-b", "16"}, "44100", "2"), 16, 0},
                      FileCase{"s24_stereo_extensible", Sox({"-b", "24"}, "48000", "2"), 16, 0},
                      FileCase{"s32_mono_extensible", Sox({"-b", "32", "-e", "signed"}, "22050", "1"), 16, 0},
                      FileCase{"f32_mono", Sox({"-b", "32", "-e", "floating-point"}, "44100", "1"), 16, 0},
                      FileCase{"f64_stereo", Sox({"-b", "64", "-e", "floating-point"}, "32000", "2"), 16, 0},
                      FileCase{"f32_3ch_extensible", Sox({"-b", "32", "-e", "floating-point"}, "44100", "3"), 16, 0},
                      FileCase{"ff_s24_extensible", Ff({"-c:a", "pcm_s24le"}, "44100", "2"), 16, 0},
                      FileCase{"ff_f64", Ff({"-c:a", "pcm_f64le"}, "8000", "1"), 16, 0}),
    [](const auto& info) { return std::string(info.param.name); });

const std::vector<FileCase> kCodecFiles = {
    {"sox_ms_adpcm_mono", Sox({"-e", "ms-adpcm"}, "8000", "1"), 16, 0},
    {"sox_ms_adpcm_stereo", Sox({"-e", "ms-adpcm"}, "44100", "2"), 16, 0},
    {"sox_ima_mono", Sox({"-e", "ima-adpcm"}, "22050", "1"), 16, 0},
    {"sox_ima_stereo", Sox({"-e", "ima-adpcm"}, "44100", "2"), 16, 0},
    {"sox_alaw_stereo", Sox({"-e", "a-law"}, "8000", "2"), 16, 0},
    {"sox_ulaw_mono", Sox({"-e", "u-law"}, "16000", "1"), 16, 0},
    {"sox_gsm", Sox({"-e", "gsm-full-rate"}, "8000", "1"), 16, 0},
    {"ff_ms_adpcm_stereo", Ff({"-c:a", "adpcm_ms"}, "22050", "2"), 16, 0},
    {"ff_ima_mono", Ff({"-c:a", "adpcm_ima_wav"}, "8000", "1"), 16, 0},
    {"ff_ima_stereo", Ff({"-c:a", "adpcm_ima_wav"}, "44100", "2"), 16, 0},
    {"ff_alaw_mono", Ff({"-c:a", "pcm_alaw"}, "8000", "1"), 16, 0},
    {"ff_mulaw_stereo", Ff({"-c:a", "pcm_mulaw"}, "11025", "2"), 16, 0},
    {"ff_gsm_ms", Ff({"-c:a", "libgsm_ms"}, "8000", "1"), 16, 0},
    {"ff_mp2_stereo", Ff({"-c:a", "mp2", "-b:a", "192k"}, "44100", "2"), 16, 1},
    {"ff_mp2_mono", Ff({"-c:a", "mp2", "-b:a", "64k"}, "22050", "1"), 16, 1},
    {"ff_mp3_stereo", Ff({"-c:a", "libmp3lame", "-b:a", "128k"}, "44100", "2"), 16, 1},
    {"ff_mp3_mono", Ff({"-c:a", "libmp3lame", "-b:a", "32k"}, "16000", "1"), 16, 1},
};

INSTANTIATE_TEST_SUITE_P(Codecs, WholeFile, ::testing::ValuesIn(kCodecFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// Damage in the data chunk of every codec's file: the stream still runs to its end.
TEST(WholeFileDamage, DamagedDataPlaysToTheEnd) {
  test::TempDir dir;
  std::mt19937 rng(7);
  for (const FileCase& c : kCodecFiles) {
    SCOPED_TRACE(c.name);
    const std::string path = MakeFile(dir, c);
    if (HasFatalFailure()) return;
    Bytes file = test::ReadBytes(path);
    const std::string tag = "data";
    const size_t data_start = static_cast<size_t>(std::search(file.begin(), file.end(), tag.begin(), tag.end()) - file.begin()) + 8;
    ASSERT_LT(data_start + 1000, file.size());
    for (int i = 0; i < 400; ++i) file[data_start + rng() % (file.size() - data_start)] = static_cast<uint8_t>(rng());
    test::WriteBytes(path, file);
    const Bytes out = test::DecodeWithConverter(path);
    EXPECT_LT(out.size(), 10u * 1024 * 1024);
  }
}

// The start flag resets the codec of a stream in use (MPEG frames overlap, and the parser may
// hold part of a frame), and the end flag takes the last bytes, short of a block, and whatever
// the codec still holds: the whole stream then matches ffmpeg's length.
TEST(WholeFileCodec, StartResetsAndEndTakesTheRest) {
  using namespace platform;
  test::TempDir dir;
  const std::string path = MakeFile(dir, kCodecFiles[15]);
  if (HasFatalFailure()) return;
  DecWAV dec;
  ASSERT_EQ(dec.OpenSource(path), 0);
  const auto* wfx = reinterpret_cast<const uint8_t*>(dec.WFXPointer());
  const Bytes format(wfx, wfx + sizeof(WAVEFORMATEX) + dec.WFXPointer()->cbSize);
  Bytes data(1 << 20);
  int32_t size = 0;
  ASSERT_EQ(dec.Read(data.data(), static_cast<int32_t>(data.size()), size), 5);
  data.resize(static_cast<size_t>(size));
  ASSERT_GT(data.size(), 9000u);

  WAVEFORMATEX out{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  HACMSTREAM h = nullptr;
  ASSERT_EQ(acmStreamOpen(&h, nullptr, reinterpret_cast<const WAVEFORMATEX*>(format.data()), &out, nullptr, 0, 0, 0), 0u);
  AcmStreamHandle stream(h);
  const size_t format_block = reinterpret_cast<const WAVEFORMATEX*>(format.data())->nBlockAlign;
  auto convert = [&](size_t from, size_t to, uint32_t flags) {
    Bytes in(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(to));
    Bytes dst(4 << 20);
    ACMSTREAMHEADER hdr{};
    hdr.cbStruct = sizeof hdr;
    hdr.pbSrc = in.data();
    hdr.cbSrcLength = static_cast<uint32_t>(in.size());
    hdr.pbDst = dst.data();
    hdr.cbDstLength = static_cast<uint32_t>(dst.size());
    EXPECT_EQ(acmStreamPrepareHeader(stream.get(), &hdr, 0), 0u);
    EXPECT_EQ(acmStreamConvert(stream.get(), &hdr, flags | ACM_STREAMCONVERTF_BLOCKALIGN), 0u);
    // Whole blocks only, except at the end, where an MPEG stream's last bytes are taken too.
    EXPECT_EQ(hdr.cbSrcLengthUsed, flags & ACM_STREAMCONVERTF_END ? in.size() : in.size() - in.size() % format_block);
    acmStreamUnprepareHeader(stream.get(), &hdr, 0);
    dst.resize(hdr.cbDstLengthUsed);
    return dst;
  };
  const Bytes first = convert(0, 5000, ACM_STREAMCONVERTF_START);
  convert(5000, 9000, 0);
  EXPECT_TRUE(convert(0, 5000, ACM_STREAMCONVERTF_START) == first);

  ASSERT_NE(data.size() % format_block, 0u);  // a short last block, as this file has
  const Bytes open_ended = convert(0, data.size(), ACM_STREAMCONVERTF_START);
  const Bytes ended = convert(0, data.size(), ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END);
  EXPECT_LT(open_ended.size(), ended.size());
  EXPECT_EQ(ended.size(), test::FfmpegS16(path).size());
}

// Format records that lie about themselves: the decoder and the converter refuse them or play
// them, and never read outside what they hold.
struct HostileCase {
  const char* name;
  test::Fmt fmt;
  bool plays;  // the converter sets up and delivers every data byte's worth
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

test::Fmt Hostile(uint16_t tag, uint16_t ch, uint16_t block, uint16_t bits, int cb_size, test::Bytes extra = {}) {
  test::Fmt f;
  f.tag = tag;
  f.channels = ch;
  f.rate = 8000;
  f.avg = 8000u * block;
  f.block = block;
  f.bits = bits;
  f.cb_size = cb_size;
  f.extra = std::move(extra);
  return f;
}

class HostileFormat : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileFormat, IsRefusedOrPlayedWithinBounds) {
  const HostileCase& c = GetParam();
  test::TempDir dir;
  const std::string path = dir.File("f.wav", test::Riff("WAVE", {test::Chunk("fmt ", c.fmt.bytes()),
                                                                 test::Chunk("data", test::Pattern(4000))}));
  DecWAV dec;
  ASSERT_EQ(dec.OpenSource(path), 0);
  cPCM pcm;
  test::CountingCallback cb;
  bool force = false;
  ASSERT_EQ(pcm.InitConversion(dec, cb, force), c.plays);
  if (!c.plays) return;
  Bytes buf(8000);
  int32_t got = 0;
  size_t total = 0;
  while (!pcm.Drained() && total < (1u << 24)) {
    ASSERT_TRUE(pcm.GetSamples(buf.data(), 8000, got));
    total += static_cast<size_t>(got);
    if (got < 8000) break;
  }
  EXPECT_TRUE(pcm.Drained());
}

INSTANTIATE_TEST_SUITE_P(
    Records, HostileFormat,
    ::testing::Values(
        // cbSize promises a subformat the chunk does not hold: the missing bytes read as zeros.
        HostileCase{"extensible_without_its_extra", Hostile(WAVE_FORMAT_EXTENSIBLE, 2, 4, 16, 22), false},
        HostileCase{"extensible_cut_in_its_guid",
                    Hostile(WAVE_FORMAT_EXTENSIBLE, 1, 2, 16, 22, {16, 0, 4, 0, 0, 0, 1, 0, 0, 0}), false},
        HostileCase{"adpcm_cbsize_past_chunk", Hostile(WAVE_FORMAT_ADPCM, 1, 256, 4, 32, {0xF4, 0x01}), true},
        HostileCase{"adpcm_block_of_one", Hostile(WAVE_FORMAT_ADPCM, 1, 1, 4, 0), false},
        HostileCase{"ima_zero_bits", Hostile(WAVE_FORMAT_IMA_ADPCM, 1, 256, 0, 2, {0xF9, 0x01}), false},
        HostileCase{"ima_huge_block", Hostile(WAVE_FORMAT_IMA_ADPCM, 2, 65535, 4, 0), true},
        HostileCase{"gsm_odd_block", Hostile(WAVE_FORMAT_GSM610, 1, 64, 0, 2, {0x40, 0x01}), false},
        HostileCase{"mpeg_of_noise", Hostile(WAVE_FORMAT_MPEGLAYER3, 2, 1, 0, 12, Bytes(12, 0xFF)), true},
        HostileCase{"pcm_odd_block", Hostile(WAVE_FORMAT_PCM, 2, 3, 16, -1), false},
        HostileCase{"pcm_7_bits", Hostile(WAVE_FORMAT_PCM, 1, 1, 7, -1), true},
        HostileCase{"pcm_33_bits", Hostile(WAVE_FORMAT_PCM, 1, 5, 33, -1), false},
        HostileCase{"float_8_bits", Hostile(WAVE_FORMAT_IEEE_FLOAT, 1, 1, 8, -1), false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillon
