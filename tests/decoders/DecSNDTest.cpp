// SPDX-License-Identifier: MIT
// DecSND over libsndfile: files made by sox and flac from samples made here, read back as the
// 16-bit samples libsndfile delivers (8-bit sources shifted up, 24-bit ones cut to their top 16
// bits, ADPCM decoded), with the stream information, seeking and the codes for a missing
// library and a rejected file; every subformat the extensions reach, written by libsndfile and
// compared with an independent decode, with position and seeking in each; files whose reads
// fail; headers that state absurd formats.

#include "decoders/DecSND.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <quillon/platform/Error.hpp>
#include "stream/cPCM.hpp"
#include "tests/decoders/DecLibFixtures.hpp"
#include "tests/stream/FailingReads.hpp"

namespace quillon {
namespace {

using libtest::Bytes;
using libtest::Shell;
using libtest::TempDir;

// How a fixture is made: sox wraps raw samples into a container, flac encodes them.
struct FormatCase {
  const char* name;
  const char* ext;
  const char* sox_type;  // sox output options; empty for FLAC
  int bits;
  int channels;
  int rate;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

const FormatCase kFormats[] = {
    {"au8_mono", "au", "-t au -e signed -b 8", 8, 1, 8000},
    {"au16_stereo", "au", "-t au -e signed -b 16", 16, 2, 44100},
    {"snd24_mono", "snd", "-t au -e signed -b 24", 24, 1, 22050},
    {"aiff8_stereo", "aiff", "-t aiff -e signed -b 8", 8, 2, 11025},
    {"aif16_mono", "aif", "-t aiff -e signed -b 16", 16, 1, 8000},
    {"aiff24_stereo", "aiff", "-t aiff -e signed -b 24", 24, 2, 48000},
    {"aifc16_stereo", "aifc", "-t aifc -e signed -b 16", 16, 2, 16000},
    {"voc8_mono", "voc", "-t voc -e unsigned -b 8", 8, 1, 8000},
    {"voc16_stereo", "voc", "-t voc -e signed -b 16", 16, 2, 22050},
    {"flac8_mono", "flac", "", 8, 1, 8000},
    {"flac16_stereo", "flac", "", 16, 2, 44100},
    {"flac24_stereo", "flac", "", 24, 2, 96000},
};

constexpr size_t kFrames = 5001;  // odd, and not a multiple of any read size below

// The fixture for `fc` in `dir`, from `samples` (interleaved, native width). Returns its path.
std::string MakeFixture(const TempDir& dir, const FormatCase& fc, const std::vector<int32_t>& samples) {
  const std::string raw = dir.file(std::string(fc.name) + ".raw");
  const std::string out = dir.file(std::string(fc.name) + "." + fc.ext);
  libtest::WriteBytes(raw, libtest::PackLE(samples, fc.bits));
  const std::string ch = std::to_string(fc.channels), rate = std::to_string(fc.rate),
                    bits = std::to_string(fc.bits);
  if (std::string(fc.ext) == "flac") {
    Shell("flac -s -f --force-raw-format --endian=little --sign=signed --channels=" + ch + " --bps=" + bits +
        " --sample-rate=" + rate + " -o " + out + " " + raw);
  } else {
    Shell("sox -D -t raw -r " + rate + " -e signed -b " + bits + " -c " + ch + " -L " + raw + " " +
        fc.sox_type + " " + out);
  }
  return out;
}

// What libsndfile's 16-bit read gives for a native sample: integer PCM is shifted to 16 bits,
// a wider sample keeping its top bits.
int16_t As16(int32_t sample, int bits) {
  if (bits < 16) return static_cast<int16_t>(sample * (1 << (16 - bits)));
  return static_cast<int16_t>(sample >> (bits - 16));
}

// Everything Read delivers, `chunk` bytes asked at a time, until it answers non-zero.
std::vector<int16_t> ReadAll(DecSND& dec, int32_t chunk, int32_t* last_result = nullptr) {
  std::vector<int16_t> out;
  std::vector<int16_t> buffer(static_cast<size_t>(chunk / 2 + 1));
  for (int guard = 0; guard < 1000000; ++guard) {
    int32_t got = -1;
    const int32_t r = dec.Read(buffer.data(), chunk, got);
    EXPECT_EQ(got % 2, 0);
    out.insert(out.end(), buffer.begin(), buffer.begin() + got / 2);
    if (r != 0) {
      if (last_result) *last_result = r;
      return out;
    }
  }
  ADD_FAILURE() << "Read never reported the end";
  return out;
}

class DecSNDFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DecSNDFormats, DeliversLibsndfileSixteenBitSamplesAndDescribesTheStream) {
  const FormatCase& fc = GetParam();
  TempDir dir;
  const auto native = libtest::Samples(kFrames * static_cast<size_t>(fc.channels), fc.bits);
  const std::string path = MakeFixture(dir, fc, native);

  std::vector<int32_t> reference = native;
  if (std::string(fc.ext) == "flac")  // an independent decode of the FLAC file, native width
    reference = libtest::UnpackLE(Shell("flac -s -d -c --force-raw-format --endian=little --sign=signed " + path),
                                  fc.bits);
  ASSERT_EQ(reference.size(), native.size());
  std::vector<int16_t> expected;
  for (int32_t s : reference) expected.push_back(As16(s, fc.bits));

  DecSND dec;
  ASSERT_EQ(dec.OpenSource(path), 0);
  EXPECT_EQ(dec.SampleRate(), fc.rate);
  EXPECT_EQ(dec.channels(), fc.channels);
  EXPECT_EQ(dec.bitspersample(), 16);
  EXPECT_TRUE(dec.Force16Bit());
  EXPECT_EQ(dec.Bitrate(), fc.bits / 8 * fc.channels * fc.rate);  // bytes per second, native width
  EXPECT_EQ(dec.Duration(), static_cast<int32_t>(std::nearbyint(kFrames * 1000.0 / fc.rate)));
  const platform::WAVEFORMATEX& wfx = *dec.WFXPointer();
  EXPECT_EQ(+wfx.wFormatTag, 1);
  EXPECT_EQ(+wfx.nChannels, fc.channels);
  EXPECT_EQ(+wfx.nSamplesPerSec, static_cast<uint32_t>(fc.rate));
  EXPECT_EQ(+wfx.wBitsPerSample, 16);
  EXPECT_EQ(+wfx.nBlockAlign, 2 * fc.channels);
  EXPECT_EQ(+wfx.nAvgBytesPerSec, static_cast<uint32_t>(2 * fc.channels * fc.rate));
  EXPECT_EQ(+wfx.cbSize, 0);
  EXPECT_FALSE(dec.EndOfStream());

  int32_t last = 0;
  EXPECT_EQ(ReadAll(dec, 4000, &last), expected);
  EXPECT_EQ(last, 5);
  EXPECT_TRUE(dec.EndOfStream());
  EXPECT_EQ(dec.position(), dec.Duration());

  EXPECT_EQ(dec.CloseSource(), 0);
  EXPECT_EQ(+dec.WFXPointer()->nChannels, 0);
  EXPECT_EQ(dec.SampleRate(), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, DecSNDFormats, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// VOX is header-less ADPCM: the library takes it as 8000 Hz mono by its extension, decodes
// 4-bit codes, and Bitrate counts 4 bits, nearest(0.5) = 0 bytes a frame.
TEST(DecSND, VoxIsDecodedAsEightKilohertzMonoAdpcm) {
  TempDir dir;
  const std::string raw = dir.file("in.raw"), vox = dir.file("in.vox");
  libtest::WriteBytes(raw, libtest::PackLE(libtest::Samples(8000, 16), 16));
  Shell("sox -D -t raw -r 8000 -e signed -b 16 -c 1 -L " + raw + " " + vox);
  // sox decodes the same Dialogic ADPCM to the same 12-bit values, shifted up by 4.
  const Bytes reference = Shell("sox -D -t vox -r 8000 -c 1 " + vox + " -t raw -e signed -b 16 -L -");
  const auto expected16 = libtest::UnpackLE(reference, 16);

  DecSND dec;
  ASSERT_EQ(dec.OpenSource(vox), 0);
  EXPECT_EQ(dec.SampleRate(), 8000);
  EXPECT_EQ(dec.channels(), 1);
  EXPECT_EQ(dec.Bitrate(), 0);
  EXPECT_EQ(dec.Duration(), 1000);
  const auto got = ReadAll(dec, 1000);
  EXPECT_EQ(std::vector<int32_t>(got.begin(), got.end()), expected16);
}

// A 16-bit stereo AU file of 20000 frames at 8000 Hz (2500 ms) whose samples are known.
class DecSNDSeek : public ::testing::Test {
 protected:
  static constexpr int kRate = 8000;
  static constexpr int32_t kTotal = 20000;
  void SetUp() override {
    samples_ = libtest::Samples(2 * kTotal, 16);
    path_ = MakeFixture(dir_, {"seek", "au", "-t au -e signed -b 16", 16, 2, kRate}, samples_);
    ASSERT_EQ(dec_.OpenSource(path_), 0);
  }
  // The next `frames` frames Read gives, as native samples.
  std::vector<int32_t> Next(int frames) {
    std::vector<int16_t> buffer(static_cast<size_t>(2 * frames));
    int32_t got = 0;
    dec_.Read(buffer.data(), 4 * frames, got);
    return {buffer.begin(), buffer.begin() + got / 2};
  }
  std::vector<int32_t> At(int32_t frame, int frames) const {
    const auto first = samples_.begin() + 2 * frame;
    return {first, first + 2 * std::min(frames, kTotal - frame)};
  }
  TempDir dir_;
  std::vector<int32_t> samples_;
  std::string path_;
  DecSND dec_;
};

TEST_F(DecSNDSeek, MovesToTheFrameOfAPercentOrASecond) {
  struct Case {
    int32_t value, mode, frame;
  } cases[] = {
      {50, 0, 10000}, {99, 0, 19800}, {1, 0, 200}, {0, 0, 0},
      {1, 1, 8000},   {2, 1, 16000}, {0, 1, 0},
      {7, 2, 0},  // any other mode rewinds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " mode " << c.mode);
    Next(300);  // start somewhere else
    int32_t mode = c.mode;
    ASSERT_EQ(dec_.SeekTo(c.value, mode), 0);
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(dec_.position(), c.frame * 1000 / kRate);
    EXPECT_EQ(Next(64), At(c.frame, 64));
  }
}

TEST_F(DecSNDSeek, RefusesTargetsOutOfRangeAndMovesNothing) {
  struct Case {
    int32_t value, mode;
  } cases[] = {{100, 0}, {-1, 0}, {3, 1}, {-1, 1}, {-5, 2}};  // Duration is 2.5 s
  Next(1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " mode " << c.mode);
    int32_t mode = c.mode;
    EXPECT_EQ(dec_.SeekTo(c.value, mode), 4);
    EXPECT_EQ(dec_.position(), 125);
  }
  EXPECT_EQ(Next(16), At(1000, 16));
}

TEST_F(DecSNDSeek, EndOfStreamFollowsTheCurrentFrame) {
  int32_t seconds = 1;
  ASSERT_EQ(dec_.SeekTo(2, seconds), 0);
  EXPECT_FALSE(dec_.EndOfStream());
  // Exactly the bytes that remain: all of them, and 0; then the end with none.
  const int32_t remaining = 4 * (kTotal - 16000);
  std::vector<int16_t> buffer(static_cast<size_t>(remaining / 2 + 2));
  int32_t got = 0;
  EXPECT_EQ(dec_.Read(buffer.data(), remaining, got), 0);
  EXPECT_EQ(got, remaining);
  EXPECT_TRUE(dec_.EndOfStream());
  EXPECT_EQ(dec_.Read(buffer.data(), 4, got), 5);
  EXPECT_EQ(got, 0);

  int32_t percent = 0;
  ASSERT_EQ(dec_.SeekTo(10, percent), 0);
  EXPECT_FALSE(dec_.EndOfStream());
}

TEST_F(DecSNDSeek, SecondsUpToExactlyTheDurationAreAccepted) {
  // A file of exactly 2 s: its end is a valid target.
  const auto samples = libtest::Samples(2 * 16000, 16);
  DecSND dec;
  ASSERT_EQ(dec.OpenSource(MakeFixture(dir_, {"two", "au", "-t au -e signed -b 16", 16, 2, 8000}, samples)), 0);
  ASSERT_EQ(dec.Duration(), 2000);
  int32_t mode = 1;
  EXPECT_EQ(dec.SeekTo(2, mode), 0);
  EXPECT_TRUE(dec.EndOfStream());
  EXPECT_EQ(dec.SeekTo(3, mode), 4);
}

// 15,999 frames at 8,000 Hz last 2,000 ms rounded: a seek to the second 2 lies a frame past
// the end and lands on it.
TEST_F(DecSNDSeek, ASecondJustPastTheLastFrameLandsOnTheEnd) {
  DecSND dec;
  ASSERT_EQ(dec.OpenSource(MakeFixture(dir_, {"short", "au", "-t au -e signed -b 16", 16, 1, 8000},
                                       libtest::Samples(15999, 16))),
            0);
  ASSERT_EQ(dec.Duration(), 2000);
  int32_t mode = 1;
  ASSERT_EQ(dec.SeekTo(2, mode), 0);
  EXPECT_EQ(dec.position(), 2000);
  EXPECT_TRUE(dec.EndOfStream());
  int16_t buffer[8];
  int32_t got = -1;
  EXPECT_EQ(dec.Read(buffer, 16, got), 5);
  EXPECT_EQ(got, 0);
}

// 30 minutes at 44100 Hz: 99 % of the frames times 99 needs more than 32 bits.
TEST(DecSND, SeeksToNinetyNinePercentOfAThirtyMinuteFile) {
  TempDir dir;
  const std::string path = dir.file("long.flac");
  const long frames = 30L * 60 * 44100;
  Shell("head -c " + std::to_string(frames) + " /dev/zero | flac -s -f -0 --force-raw-format --endian=little "
      "--sign=signed --channels=1 --bps=8 --sample-rate=44100 -o " + path + " -");
  DecSND dec;
  ASSERT_EQ(dec.OpenSource(path), 0);
  ASSERT_EQ(dec.Duration(), 1800000);
  int32_t mode = 0;
  ASSERT_EQ(dec.SeekTo(99, mode), 0);
  EXPECT_EQ(dec.position(), 1782000);
  EXPECT_FALSE(dec.EndOfStream());
}

// Mono reads round down to an even count; wider streams to whole frames, since the library
// reads nothing of a request that splits a frame.
TEST(DecSND, ReadsTheWholeFramesThatFitTheRequest) {
  struct Case {
    int channels;
    int32_t wanted, delivered, result;
  } cases[] = {
      {1, 7, 6, 0}, {1, 1, 0, 0}, {1, 0, 0, 0}, {1, -4, 0, 0},
      {2, 10, 8, 0}, {2, 3, 0, 5}, {3, 13, 12, 0}, {3, 5, 0, 5},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.wanted << " bytes");
    const auto samples = libtest::Samples(100 * static_cast<size_t>(c.channels), 16);
    DecSND dec;
    ASSERT_EQ(dec.OpenSource(MakeFixture(dir, {"frames", "au", "-t au -e signed -b 16", 16, c.channels, 8000},
                                         samples)),
              0);
    int16_t buffer[16] = {};
    int32_t got = -1;
    EXPECT_EQ(dec.Read(buffer, c.wanted, got), c.result);
    ASSERT_EQ(got, c.delivered);
    EXPECT_EQ(std::vector<int32_t>(buffer, buffer + got / 2),
              std::vector<int32_t>(samples.begin(), samples.begin() + got / 2));
  }
}

TEST(DecSND, WithoutTheLibraryEveryOperationAnswersThree) {
  DecSND dec("libquillon-no-such-sndfile.so.1");
  TempDir dir;
  const std::string path = dir.file("x.au");
  libtest::WriteBytes(path, Bytes(64, 0));
  EXPECT_EQ(dec.OpenSource(path), 3);
  int16_t buffer[4];
  int32_t got = -1;
  EXPECT_EQ(dec.Read(buffer, 8, got), 3);
  EXPECT_EQ(got, 0);
  int32_t mode = 0;
  EXPECT_EQ(dec.SeekTo(0, mode), 3);
  EXPECT_EQ(dec.CloseSource(), 3);
  EXPECT_FALSE(dec.EndOfStream());
  EXPECT_EQ(dec.position(), 0);
  EXPECT_EQ(dec.Duration(), 0);
}

TEST(DecSND, ARejectedFileLeavesNoFileOpen) {
  TempDir dir;
  const std::string garbage = dir.file("garbage.aiff");  // (a .au without a header is raw u-law)
  libtest::WriteBytes(garbage, Bytes(300, 0x5A));
  const std::string good = MakeFixture(dir, {"good", "au", "-t au -e signed -b 16", 16, 1, 8000},
                                       libtest::Samples(100, 16));
  const int fds = libtest::OpenFdCount();
  DecSND dec;
  ASSERT_EQ(dec.OpenSource(good), 0);
  EXPECT_EQ(dec.OpenSource(garbage), 1);  // closes the good one first
  EXPECT_EQ(dec.OpenSource(dir.file("missing.au")), 1);
  EXPECT_EQ(libtest::OpenFdCount(), fds);
  EXPECT_EQ(+dec.WFXPointer()->nChannels, 0);
  int16_t buffer[4];
  int32_t got = -1;
  EXPECT_EQ(dec.Read(buffer, 8, got), 1);
  EXPECT_EQ(got, 0);
  int32_t mode = 0;
  EXPECT_EQ(dec.SeekTo(0, mode), 1);
  EXPECT_EQ(dec.CloseSource(), 1);
}

TEST(DecSND, ADestroyedDecoderClosesItsOpenFile) {
  TempDir dir;
  const std::string path = MakeFixture(dir, {"open", "aiff", "-t aiff -e signed -b 16", 16, 1, 8000},
                                       libtest::Samples(100, 16));
  const int fds = libtest::OpenFdCount();
  {
    DecSND dec;
    ASSERT_EQ(dec.OpenSource(path), 0);
    EXPECT_EQ(libtest::OpenFdCount(), fds + 1);
  }
  EXPECT_EQ(libtest::OpenFdCount(), fds);
}


// ---------------------------------------------------------------- every subformat

// How the reference decode of a fixture is made.
enum class Reference {
  Ffmpeg,     // ffmpeg to 16-bit samples: its own decoder, its float rule clip(nearest(x * 32768))
  Sox,        // sox, for headerless VOX, which ffmpeg does not take from a file
  SndfileFloat,  // libsndfile's own float decode scaled by the float rule, where ffmpeg's codec
                 // differs from libsndfile's (G.721/G.723: another decoder; AIFF IMA: it keeps
                 // its own predictor across blocks)
  SndfileInt,    // libsndfile's own 32-bit decode cut to its top 16 bits (the rule for integer
                 // samples), where ffmpeg has no such codec (DWVW)
};

struct SubformatCase {
  const char* name;
  const char* ext;
  int format;  // libsndfile's major | subformat (| endianness)
  int channels;
  int rate;
  Reference reference;
};
void PrintTo(const SubformatCase& c, std::ostream* os) { *os << c.name; }

bool IsFloat(int format) {
  const int sub = format & SF_FORMAT_SUBMASK;
  return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
}

const SubformatCase kSubformats[] = {
    {"au_s8", "au", SF_FORMAT_AU | SF_FORMAT_PCM_S8, 2, 8000, Reference::Ffmpeg},
    {"au_s16", "snd", SF_FORMAT_AU | SF_FORMAT_PCM_16, 2, 44100, Reference::Ffmpeg},
    {"au_s24", "au", SF_FORMAT_AU | SF_FORMAT_PCM_24, 1, 22050, Reference::Ffmpeg},
    {"au_s32", "au", SF_FORMAT_AU | SF_FORMAT_PCM_32, 2, 48000, Reference::Ffmpeg},
    {"au_float", "au", SF_FORMAT_AU | SF_FORMAT_FLOAT, 2, 44100, Reference::Ffmpeg},
    {"au_double", "au", SF_FORMAT_AU | SF_FORMAT_DOUBLE, 1, 8000, Reference::Ffmpeg},
    {"au_ulaw", "au", SF_FORMAT_AU | SF_FORMAT_ULAW, 2, 8000, Reference::Ffmpeg},
    {"au_alaw", "au", SF_FORMAT_AU | SF_FORMAT_ALAW, 1, 8000, Reference::Ffmpeg},
    {"au_g721", "au", SF_FORMAT_AU | SF_FORMAT_G721_32, 1, 8000, Reference::SndfileFloat},
    {"au_g723_24", "au", SF_FORMAT_AU | SF_FORMAT_G723_24, 1, 8000, Reference::SndfileFloat},
    {"au_g723_40", "au", SF_FORMAT_AU | SF_FORMAT_G723_40, 1, 8000, Reference::SndfileFloat},
    {"aiff_s8", "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 2, 11025, Reference::Ffmpeg},
    {"aiff_s16", "aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 8000, Reference::Ffmpeg},
    {"aiff_s24", "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 2, 96000, Reference::Ffmpeg},
    {"aiff_s32", "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_32, 1, 44100, Reference::Ffmpeg},
    {"aifc_float", "aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 2, 44100, Reference::Ffmpeg},
    {"aifc_double", "aifc", SF_FORMAT_AIFF | SF_FORMAT_DOUBLE, 2, 22050, Reference::Ffmpeg},
    {"aifc_ulaw", "aifc", SF_FORMAT_AIFF | SF_FORMAT_ULAW, 1, 8000, Reference::Ffmpeg},
    {"aifc_alaw", "aifc", SF_FORMAT_AIFF | SF_FORMAT_ALAW, 2, 8000, Reference::Ffmpeg},
    {"aifc_ima", "aifc", SF_FORMAT_AIFF | SF_FORMAT_IMA_ADPCM, 2, 22050, Reference::SndfileFloat},
    {"aifc_sowt", "aifc", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, 2, 44100, Reference::Ffmpeg},
    // (DWVW is mono only; libsndfile writes no 12-bit DWVW at all.)
    {"aiff_dwvw16", "aiff", SF_FORMAT_AIFF | SF_FORMAT_DWVW_16, 1, 22050, Reference::SndfileInt},
    {"aiff_dwvw24", "aiff", SF_FORMAT_AIFF | SF_FORMAT_DWVW_24, 1, 44100, Reference::SndfileInt},
    {"voc_u8", "voc", SF_FORMAT_VOC | SF_FORMAT_PCM_U8, 1, 8000, Reference::Ffmpeg},  // (a rate VOC keeps)
    {"voc_s16", "voc", SF_FORMAT_VOC | SF_FORMAT_PCM_16, 2, 22050, Reference::Ffmpeg},
    {"voc_ulaw", "voc", SF_FORMAT_VOC | SF_FORMAT_ULAW, 2, 8000, Reference::Ffmpeg},
    {"voc_alaw", "voc", SF_FORMAT_VOC | SF_FORMAT_ALAW, 2, 8000, Reference::Ffmpeg},
    {"flac_s8", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8, 1, 8000, Reference::Ffmpeg},
    {"flac_s16", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, Reference::Ffmpeg},
    {"flac_s24", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 48000, Reference::Ffmpeg},
    {"vox", "vox", SF_FORMAT_RAW | SF_FORMAT_VOX_ADPCM, 1, 8000, Reference::Sox},
};

// A float signal that meets the rule's edges: exact halves of a step (rounded to the even
// neighbour), the ends of the range and values beyond them (clipped), then a wobbling tone a
// little louder than full scale.
std::vector<double> FloatSignal(size_t count) {
  std::vector<double> v;
  for (double k : {-3.0, -2.0, -1.0, 0.0, 1.0, 2.0, 3.0, 32766.0, -32767.0, -32768.0})
    v.push_back((k + 0.5) / 32768.0);
  for (double x : {1.0, -1.0, 32767.0 / 32768.0, 1.5, -1.5, 4.0, -4.0, 1e-9, -1e-9}) v.push_back(x);
  for (size_t i = v.size(); i < count; ++i)
    v.push_back(1.1 * std::sin(static_cast<double>(i) * 0.031) * std::cos(static_cast<double>(i) * 0.0007));
  v.resize(count);
  return v;
}

// Writes the fixture with libsndfile; its path.
std::string WriteFixture(const TempDir& dir, const SubformatCase& c, size_t frames) {
  const std::string path = dir.file(std::string(c.name) + "." + c.ext);
  SF_INFO info{};
  info.samplerate = c.rate;
  info.channels = c.channels;
  info.format = c.format;
  SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
  if (out == nullptr) {
    ADD_FAILURE() << "libsndfile cannot write " << c.name << ": " << sf_strerror(nullptr);
    return path;
  }
  const size_t count = frames * static_cast<size_t>(c.channels);
  if (IsFloat(c.format)) {
    const auto v = FloatSignal(count);
    EXPECT_EQ(sf_write_double(out, v.data(), static_cast<sf_count_t>(count)), static_cast<sf_count_t>(count));
  } else {
    // Full 32-bit samples: every integer width keeps its top bits, coded formats get noise.
    std::vector<int> v;
    for (int32_t s : libtest::Samples(count, 16)) v.push_back(s * 65536 + (s & 0xFFFF));
    EXPECT_EQ(sf_write_int(out, v.data(), static_cast<sf_count_t>(count)), static_cast<sf_count_t>(count));
  }
  sf_close(out);
  return path;
}

std::vector<int16_t> ToS16(const Bytes& bytes) {
  std::vector<int16_t> v;
  for (int32_t s : libtest::UnpackLE(bytes, 16)) v.push_back(static_cast<int16_t>(s));
  return v;
}

std::vector<int16_t> ReferenceDecode(const SubformatCase& c, const std::string& path) {
  switch (c.reference) {
    case Reference::Ffmpeg:
      return ToS16(Shell("ffmpeg -nostdin -v error -i " + path + " -f s16le -"));
    case Reference::Sox:
      return ToS16(Shell("sox -D -t vox -r " + std::to_string(c.rate) + " -c 1 " + path +
                         " -t raw -e signed -b 16 -L -"));
    case Reference::SndfileInt: {
      SF_INFO info{};
      SNDFILE* in = sf_open(path.c_str(), SFM_READ, &info);
      if (in == nullptr) return {};
      std::vector<int> v(static_cast<size_t>(info.frames * info.channels));
      v.resize(static_cast<size_t>(sf_read_int(in, v.data(), static_cast<sf_count_t>(v.size()))));
      sf_close(in);
      std::vector<int16_t> out;
      for (int x : v) out.push_back(static_cast<int16_t>(x >> 16));
      return out;
    }
    case Reference::SndfileFloat: {
      SF_INFO info{};
      SNDFILE* in = sf_open(path.c_str(), SFM_READ, &info);
      if (in == nullptr) return {};
      std::vector<double> v(static_cast<size_t>(info.frames * info.channels));
      v.resize(static_cast<size_t>(sf_read_double(in, v.data(), static_cast<sf_count_t>(v.size()))));
      sf_close(in);
      std::vector<int16_t> out;
      for (double x : v) out.push_back(static_cast<int16_t>(std::clamp(std::nearbyint(x * 32768.0), -32768.0, 32767.0)));
      return out;
    }
  }
  return {};
}

// The next `frames` frames that Read delivers.
std::vector<int16_t> NextFrames(DecSND& dec, int frames) {
  std::vector<int16_t> buffer(static_cast<size_t>(frames * dec.channels()));
  int32_t got = 0;
  dec.Read(buffer.data(), 2 * static_cast<int32_t>(buffer.size()), got);
  buffer.resize(static_cast<size_t>(got / 2));
  return buffer;
}

std::vector<int16_t> Slice(const std::vector<int16_t>& v, size_t frame, size_t frames, int channels) {
  const size_t first = std::min(v.size(), frame * static_cast<size_t>(channels));
  const size_t last = std::min(v.size(), first + frames * static_cast<size_t>(channels));
  return {v.begin() + static_cast<std::ptrdiff_t>(first), v.begin() + static_cast<std::ptrdiff_t>(last)};
}

int32_t Ms(int64_t frames, int rate) { return static_cast<int32_t>(std::nearbyint(frames * 1000.0 / rate)); }

class DecSNDSubformats : public ::testing::TestWithParam<SubformatCase> {
 protected:
  void SetUp() override {
    // A second and a half and two frames: long enough to seek to a second, an even count (VOX
    // stores two samples a byte) and no multiple of any read size.
    const size_t written = static_cast<size_t>(GetParam().rate) * 3 / 2 + 2;
    path_ = WriteFixture(dir_, GetParam(), written);
    reference_ = ReferenceDecode(GetParam(), path_);
    frames_ = reference_.size() / static_cast<size_t>(GetParam().channels);
    ASSERT_GE(frames_, written);
  }
  TempDir dir_;
  std::string path_;
  std::vector<int16_t> reference_;
  size_t frames_ = 0;
};

TEST_P(DecSNDSubformats, PlaysAsTheIndependentDecodeWithItsPositionAndEnd) {
  const SubformatCase& c = GetParam();
  DecSND dec;
  ASSERT_EQ(dec.OpenSource(path_), 0);
  EXPECT_EQ(dec.channels(), c.channels);
  EXPECT_EQ(dec.SampleRate(), c.rate);
  EXPECT_EQ(dec.Duration(), Ms(static_cast<int64_t>(frames_), c.rate));
  EXPECT_FALSE(dec.EndOfStream());
  EXPECT_EQ(dec.position(), 0);

  // Part of the way: the position counts the frames delivered.
  const auto head = NextFrames(dec, 3000);
  EXPECT_EQ(head, Slice(reference_, 0, 3000, c.channels));
  EXPECT_EQ(dec.position(), Ms(3000, c.rate));
  EXPECT_FALSE(dec.EndOfStream());

  int32_t last = 0;
  auto all = head;
  const auto rest = ReadAll(dec, 4000, &last);
  all.insert(all.end(), rest.begin(), rest.end());
  EXPECT_EQ(last, 5);
  EXPECT_TRUE(all == reference_) << "delivered " << all.size() << " samples, the reference has "
                                 << reference_.size();
  EXPECT_TRUE(dec.EndOfStream());
  EXPECT_EQ(dec.position(), dec.Duration());
}

TEST_P(DecSNDSubformats, SeeksLandWhereAskedForwardAndBack) {
  const SubformatCase& c = GetParam();
  DecSND dec;
  ASSERT_EQ(dec.OpenSource(path_), 0);
  const int64_t total = static_cast<int64_t>(frames_);
  struct Step {
    int32_t value, mode;
    int64_t frame;
  } steps[] = {
      {50, 0, static_cast<int64_t>(std::nearbyint(50.0 * total / 100))},  // forward from the start
      {1, 1, c.rate},                                                        // back
      {0, 1, 0},                                                             // to the start
      {90, 0, static_cast<int64_t>(std::nearbyint(90.0 * total / 100))},
      {10, 0, static_cast<int64_t>(std::nearbyint(10.0 * total / 100))},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.value << " mode " << s.mode);
    NextFrames(dec, 100);  // from somewhere else
    int32_t mode = s.mode;
    ASSERT_EQ(dec.SeekTo(s.value, mode), 0);
    EXPECT_EQ(dec.position(), Ms(s.frame, c.rate));
    EXPECT_FALSE(dec.EndOfStream());
    EXPECT_EQ(NextFrames(dec, 64), Slice(reference_, static_cast<size_t>(s.frame), 64, c.channels));
  }
  // From the end back to the start.
  ReadAll(dec, 4000);
  ASSERT_TRUE(dec.EndOfStream());
  int32_t mode = 0;
  ASSERT_EQ(dec.SeekTo(0, mode), 0);
  EXPECT_FALSE(dec.EndOfStream());
  EXPECT_EQ(dec.position(), 0);
  EXPECT_EQ(NextFrames(dec, 64), Slice(reference_, 0, 64, c.channels));
}

// What the player hears: the converter over the decoder delivers the same samples.
TEST_P(DecSNDSubformats, TheConverterDeliversTheSameSamples) {
  DecSND dec;
  ASSERT_EQ(dec.OpenSource(path_), 0);
  struct Callback : cCallback {
    void Samples(int16_t*, int32_t, int16_t) override {}
  } callback;
  cPCM pcm;
  bool force = false;
  ASSERT_TRUE(pcm.InitConversion(dec, callback, force));
  ASSERT_EQ(pcm.OutputBitsPerSample(), 16);
  std::vector<int16_t> out, chunk(4000);
  for (int guard = 0; guard < 100000 && !pcm.Drained(); ++guard) {
    int32_t got = 0;
    ASSERT_TRUE(pcm.GetSamples(chunk.data(), 8000, got));
    out.insert(out.end(), chunk.begin(), chunk.begin() + got / 2);
  }
  EXPECT_TRUE(out == reference_) << "converted " << out.size() << " samples, the reference has "
                                 << reference_.size();
}

// A read that the system fails is an error, not the end; a file that is merely shorter than
// its header says plays what it has and ends.
TEST_P(DecSNDSubformats, AFailingReadThrowsAndACutFileEnds) {
  const SubformatCase& c = GetParam();
  {
    DecSND dec;
    ASSERT_EQ(dec.OpenSource(path_), 0);
    ASSERT_EQ(NextFrames(dec, 100).size(), 100u * static_cast<size_t>(c.channels));
    test::FailingReads failing(path_);
    bool thrown = false;
    // What the library has read ahead may still come first.
    for (int i = 0; i < 64 && !thrown; ++i) {
      std::vector<int16_t> buffer(2000);
      int32_t got = 0;
      try {
        ASSERT_EQ(dec.Read(buffer.data(), 4000, got), 0) << "the end reported instead of the failure";
      } catch (const Error& e) {
        thrown = true;
        EXPECT_EQ(e.number(), 57);
        EXPECT_EQ(e.description(), "Device I/O error (Input/output error)");
      }
    }
    EXPECT_TRUE(thrown);
    EXPECT_GT(test::FailingReads::Failed(), 0);
  }
  // Cut to 60 %, after the open: what remains is delivered, then the end.
  const std::string cut = dir_.file(std::string("cut.") + c.ext);
  std::filesystem::copy_file(path_, cut);
  DecSND dec;
  ASSERT_EQ(dec.OpenSource(cut), 0);
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) * 6 / 10);
  int32_t last = 0;
  std::vector<int16_t> got;
  ASSERT_NO_THROW(got = ReadAll(dec, 4000, &last));
  EXPECT_EQ(last, 5);
  EXPECT_TRUE(dec.EndOfStream());
  // (The library's block codecs, IMA ADPCM and G.721/G.723, give silence for the missing
  // blocks up to the stated length.)
  EXPECT_LE(got.size(), reference_.size());
  const size_t whole = std::min(got.size(), reference_.size() / 2);  // a coded tail may differ
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(whole), reference_.begin()));
}

INSTANTIATE_TEST_SUITE_P(Libsndfile, DecSNDSubformats, ::testing::ValuesIn(kSubformats),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillon
