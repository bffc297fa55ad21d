// SPDX-License-Identifier: MIT
// Conversion streams: the exact value of every sample conversion, what is refused, the size
// query and the header protocol, damaged compressed input, and how much MPEG input is taken.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/acm/Samples.hpp"
#include "platform/acm/acm.hpp"

namespace quillon::platform {
namespace {

using Bytes = std::vector<uint8_t>;

// A format record with `extra` bytes after its 18; block align and byte rate follow from the
// arguments unless given.
Bytes Format(uint16_t tag, uint16_t ch, uint32_t rate, uint16_t bits, Bytes extra = {}, uint16_t block = 0) {
  WAVEFORMATEX f{};
  f.wFormatTag = tag;
  f.nChannels = ch;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  // Whole bytes per frame: 2 channels of 24 bits give 6. A 4-bit mono codec would give 1 * 4 / 8 =
  // 0, and a record with 0 bits also gives 0, so those callers pass the block size themselves.
  f.nBlockAlign = block ? block : static_cast<uint16_t>(ch * bits / 8);
  // This is right for PCM but only nominal for block codecs, where the block spans many samples.
  // The MPEG test overwrites the field for that reason.
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  f.cbSize = static_cast<uint16_t>(extra.size());
  // The extra bytes follow the structure directly and cbSize states how many there are, so the two
  // must stay in step.
  Bytes b(sizeof f + extra.size());
  std::memcpy(b.data(), &f, sizeof f);
  std::copy(extra.begin(), extra.end(), b.begin() + sizeof f);
  return b;
}

// WAVE_FORMAT_EXTENSIBLE with the subformat of `subtag`.
Bytes Extensible(uint16_t ch, uint16_t bits, uint16_t subtag) {
  // Twenty-two extra bytes: the valid bits, four zero bytes of channel mask, then the sixteen-byte
  // subformat whose first two bytes carry the subtag, low byte first.
  Bytes extra = {static_cast<uint8_t>(bits), 0, 0, 0, 0, 0, static_cast<uint8_t>(subtag), static_cast<uint8_t>(subtag >> 8),
                 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  return Format(WAVE_FORMAT_EXTENSIBLE, ch, 44100, bits, extra);
}

// Returned as a plain structure because PCM needs no extra bytes; cbSize stays 0. The byte rate is
// filled in afterwards since it depends on the block align.
WAVEFORMATEX Pcm(uint16_t ch, uint32_t rate, uint16_t bits) {
  WAVEFORMATEX f{WAVE_FORMAT_PCM, ch, rate, 0, static_cast<uint16_t>(ch * bits / 8), bits, 0};
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

// A view into the vector, not a copy: it is valid only while the vector lives and is not resized.
const WAVEFORMATEX* Wfx(const Bytes& b) { return reinterpret_cast<const WAVEFORMATEX*>(b.data()); }

// Opens a real stream with no driver and no callback. The output handle takes over whatever came
// back, including null, so after a refusal it is empty and a stream it held before is released.
MMRESULT Open(const Bytes& src, const WAVEFORMATEX& dst, AcmStreamHandle& out) {
  HACMSTREAM h = nullptr;
  const MMRESULT r = acmStreamOpen(&h, nullptr, Wfx(src), &dst, nullptr, 0, 0, 0);
  out.reset(h);
  return r;
}

// One conversion of `in`; the bytes produced. Fails the test on any error.
Bytes ConvertOnce(HACMSTREAM h, Bytes in, uint32_t dst_len, uint32_t flags, uint32_t* src_used = nullptr) {
  Bytes out(dst_len);
  // Taken before the padding byte is added below, so an empty input is still announced to the
  // stream as length 0.
  const auto length = static_cast<uint32_t>(in.size());
  if (in.empty()) in.push_back(0);  // a buffer must exist even when its length is 0
  ACMSTREAMHEADER hdr{};
  hdr.cbStruct = sizeof hdr;
  hdr.pbSrc = in.data();
  hdr.cbSrcLength = length;
  hdr.pbDst = out.data();
  hdr.cbDstLength = dst_len;
  // Prepare, convert and unprepare must come in this order, on the same header and with both
  // buffers alive throughout. EXPECT is used because ASSERT returns without a value and cannot
  // stand in a function that returns bytes.
  EXPECT_EQ(acmStreamPrepareHeader(h, &hdr, 0), 0u);
  EXPECT_EQ(acmStreamConvert(h, &hdr, flags), 0u);
  // The done flag must be set as soon as the call returns, because nothing here waits for a later
  // completion.
  EXPECT_TRUE(hdr.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE);
  EXPECT_EQ(acmStreamUnprepareHeader(h, &hdr, 0), 0u);
  if (src_used) *src_used = hdr.cbSrcLengthUsed;
  // Cut down to what was really written, so that callers can read the size as the number of bytes
  // produced.
  out.resize(hdr.cbDstLengthUsed);
  return out;
}

// Low byte first, through uint16_t so that the shift works on the bit pattern: -2 is 0xFFFE and
// gives FE FF.
Bytes Le16(const std::vector<int16_t>& v) {
  Bytes b;
  for (int16_t s : v) {
    b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) & 0xFF));
    b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
  }
  return b;
}
// Copies the values in the machine's own byte order, so the expected results below hold on a
// little-endian machine.
template <typename T>
Bytes Raw(const std::vector<T>& v) {
  Bytes b(v.size() * sizeof(T));
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}
// Writes the low three bytes, lowest first, and drops the fourth, so values must fit in 24 signed
// bits. For example -257 is 0xFFFFFEFF and gives FF FE FF.
Bytes S24(const std::vector<int32_t>& v) {
  Bytes b;
  for (int32_t s : v)
    for (int i = 0; i < 3; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(s) >> (8 * i)));
  return b;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kLsb = 1.0 / 32768;

// One input with its expected output at both widths. The input bytes are laid out as the format
// describes, and to16 holds values that the test turns into bytes.
struct SampleCase {
  const char* name;
  Bytes format;
  Bytes input;
  std::vector<int16_t> to16;
  Bytes to8;
};

// GoogleTest finds this by argument type and uses it to print the parameter; without it, a failure
// would show the raw bytes of the structure.
void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.name; }

class Samples : public ::testing::TestWithParam<SampleCase> {};

TEST_P(Samples, ConvertToExactValuesAtBothWidths) {
  const SampleCase& c = GetParam();
  const WAVEFORMATEX& src = *Wfx(c.format);
  // The same input goes through a new stream for each width, so no state passes from the first
  // conversion to the second.
  for (const uint16_t bits : {uint16_t{16}, uint16_t{8}}) {
    SCOPED_TRACE(bits);
    AcmStreamHandle h;
    ASSERT_EQ(Open(c.format, Pcm(src.nChannels, src.nSamplesPerSec, bits), h), 0u);
    // 4096 bytes is far more than any case produces, so the destination never cuts a result short.
    EXPECT_EQ(ConvertOnce(h.get(), c.input, 4096, ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START),
              bits == 16 ? Le16(c.to16) : c.to8);
  }
}

// Integers lose their low bits by flooring, not rounding: in 24 bits, 511 gives 1 and -257 gives
// -2. Floats go to the nearest step with ties to even, so 1.5 steps give 2 and 2.5 give 2; they
// are clipped at both ends, and NaN becomes 0. In these cases the 8-bit result is the high byte of
// the 16-bit one moved up by 0x80: 0x1234 gives 0x12 + 0x80 = 0x92, and -2 gives 0x7F.
INSTANTIATE_TEST_SUITE_P(
    Widths, Samples,
    ::testing::Values(
        SampleCase{"u8", Format(WAVE_FORMAT_PCM, 1, 8000, 8), {0x00, 0x80, 0xFF, 0x7F, 0x81},
                   {-32768, 0, 32512, -256, 256}, {0x00, 0x80, 0xFF, 0x7F, 0x81}},
        SampleCase{"s16", Format(WAVE_FORMAT_PCM, 1, 8000, 16), Le16({-32768, 32767, 1, -1, 256, -255}),
                   {-32768, 32767, 1, -1, 256, -255}, {0x00, 0xFF, 0x80, 0x7F, 0x81, 0x7F}},
        SampleCase{"s24_truncates", Format(WAVE_FORMAT_PCM, 1, 8000, 24),
                   S24({-8388608, 8388607, -1, 128, 511, -257, 0x123456}),
                   {-32768, 32767, -1, 0, 1, -2, 0x1234}, {0x00, 0xFF, 0x7F, 0x80, 0x80, 0x7F, 0x92}},
        SampleCase{"s24_stereo_keeps_order", Format(WAVE_FORMAT_PCM, 2, 8000, 24), S24({0x010000, -0x020000, 0x7F0000, 0}),
                   {0x0100, -0x0200, 0x7F00, 0}, {0x81, 0x7E, 0xFF, 0x80}},
        SampleCase{"s12_in_two_bytes", Format(WAVE_FORMAT_PCM, 1, 8000, 12, {}, 2), Le16({0x7FF0, -16}),
                   {0x7FF0, -16}, {0xFF, 0x7F}},
        SampleCase{"s32_truncates", Format(WAVE_FORMAT_PCM, 1, 8000, 32),
                   Raw<int32_t>({INT32_MIN, INT32_MAX, 0xFFFF, 0x10000, -1, 0x12345678}),
                   {-32768, 32767, 0, 1, -1, 0x1234}, {0x00, 0xFF, 0x80, 0x80, 0x7F, 0x92}},
        SampleCase{"f32_nearest_and_clipped", Format(WAVE_FORMAT_IEEE_FLOAT, 1, 8000, 32),
                   Raw<float>({0.0f, 1.0f, -1.0f, 2.0f, -3.0f, 0.5f, float(0.5 * kLsb), float(1.5 * kLsb),
                               float(-1.5 * kLsb), float(32767.5 * kLsb), float(kNaN), float(kInf), float(-kInf)}),
                   {0, 32767, -32768, 32767, -32768, 16384, 0, 2, -2, 32767, 0, 32767, -32768},
                   {0x80, 0xFF, 0x00, 0xFF, 0x00, 0xC0, 0x80, 0x80, 0x7F, 0xFF, 0x80, 0xFF, 0x00}},
        SampleCase{"f64_nearest_and_clipped", Format(WAVE_FORMAT_IEEE_FLOAT, 1, 8000, 64),
                   Raw<double>({0.25, -0.25, 2.5 * kLsb, 3.5 * kLsb, 1.0, -1.0000001, kNaN, -kNaN}),
                   {8192, -8192, 2, 4, 32767, -32768, 0, 0}, {0xA0, 0x60, 0x80, 0x80, 0xFF, 0x00, 0x80, 0x80}},
        SampleCase{"extensible_pcm24", Extensible(1, 24, WAVE_FORMAT_PCM), S24({-1, 0x7FFFFF}), {-1, 32767},
                   {0x7F, 0xFF}},
        SampleCase{"extensible_float", Extensible(1, 32, WAVE_FORMAT_IEEE_FLOAT), Raw<float>({-0.5f, 1.5f}),
                   {-16384, 32767}, {0x40, 0xFF}}),
    [](const auto& info) { return std::string(info.param.name); });

// Decoders that hand out one plane per channel: each kind, interleaved frame by frame with the
// same values as the packed conversions above.
TEST(Planes, InterleaveFrameByFrame) {
  using acm::SampleKind;
  // Each plane holds all the samples of one channel, and out lists the expected result with the
  // channels alternating.
  struct Case {
    SampleKind kind;
    std::vector<Bytes> planes;
    std::vector<int16_t> out;
  };
  const Case cases[] = {
      {SampleKind::U8, {{0x00, 0xFF}, {0x80, 0x81}}, {-32768, 0, 32512, 256}},
      {SampleKind::S16, {Le16({1, -32768, 300}), Le16({-1, 32767, -300})}, {1, -1, -32768, 32767, 300, -300}},
      {SampleKind::S32, {Raw<int32_t>({INT32_MIN, 0x12345678}), Raw<int32_t>({-1, 0xFFFF})}, {-32768, -1, 0x1234, 0}},
      {SampleKind::F32, {Raw<float>({0.5f, float(kNaN)}), Raw<float>({-2.0f, float(1.5 * kLsb)})}, {16384, -32768, 0, 2}},
      {SampleKind::F64, {Raw<double>({0.25}), Raw<double>({-0.25}), Raw<double>({3.5 * kLsb})}, {8192, -8192, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    std::vector<const uint8_t*> planes;
    // These pointers refer to the vectors in the case itself, which outlive the call.
    for (const Bytes& p : c.planes) planes.push_back(p.data());
    // Samples per channel: the S16 case has 6 values over 2 planes, so 3 frames; the F64 case has
    // 3 over 3, so 1.
    const size_t frames = c.out.size() / c.planes.size();
    Bytes out(c.out.size() * 2 + 2, 0xEE);  // one guard sample that must stay untouched
    acm::InterleaveToS16(c.kind, planes.data(), static_cast<unsigned>(planes.size()), frames, out.data());
    // The expected bytes get the same guard at the end, so one comparison checks both the samples
    // and that nothing was written past them.
    Bytes want = Le16(c.out);
    want.push_back(0xEE);
    want.push_back(0xEE);
    EXPECT_EQ(out, want);
  }
}

struct RefusalCase {
  const char* name;
  Bytes source;
  WAVEFORMATEX destination;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refused : public ::testing::TestWithParam<RefusalCase> {};

// Every pair is tried twice, as a real open and as a query that passes no place for a handle. Both
// must give the same answer, since a program may rely on the query before it opens.
TEST_P(Refused, IsNotPossible) {
  const RefusalCase& c = GetParam();
  AcmStreamHandle h;
  EXPECT_EQ(Open(c.source, c.destination, h), ACMERR_NOTPOSSIBLE);
  EXPECT_FALSE(h);
  EXPECT_EQ(acmStreamOpen(nullptr, nullptr, Wfx(c.source), &c.destination, nullptr, 0, 0, ACM_STREAMOPENF_QUERY),
            ACMERR_NOTPOSSIBLE);
}

// Changes the block align and leaves the byte rate alone, so the block is the only thing that no
// longer fits: 4 bytes, where 16-bit mono needs 2.
WAVEFORMATEX WithBlock(WAVEFORMATEX f, uint16_t block) {
  f.nBlockAlign = block;
  return f;
}
WAVEFORMATEX WithTag(WAVEFORMATEX f, uint16_t tag) {
  f.wFormatTag = tag;
  return f;
}
// The block size is explicit because 4 bits of one channel would round down to 0 bytes. The record
// is shared by the refusal table and two later tests.
const Bytes kMsAdpcmMono = Format(WAVE_FORMAT_ADPCM, 1, 8000, 4, {0xF4, 0x01, 7, 0}, 256);

// PCM is neither resampled nor remixed, and its destination must be 8 or 16-bit integer with a
// matching block. Compressed sources go to 16 bits only, although PCM sources may go to 8. Some
// cases sit close to accepted ones: 12 bits are fine in two bytes but not in three, and an
// extensible record with 10 extra bytes lacks room for its subformat. The last case has a 10-byte
// block, less than the 14 bytes of header that two ADPCM channels need.
INSTANTIATE_TEST_SUITE_P(
    Formats, Refused,
    ::testing::Values(
        RefusalCase{"other_rate", Format(WAVE_FORMAT_PCM, 2, 44100, 16), Pcm(2, 48000, 16)},
        RefusalCase{"other_channels", Format(WAVE_FORMAT_PCM, 2, 44100, 16), Pcm(1, 44100, 16)},
        RefusalCase{"destination_24_bits", Format(WAVE_FORMAT_PCM, 2, 44100, 16), Pcm(2, 44100, 24)},
        RefusalCase{"destination_float", Format(WAVE_FORMAT_PCM, 1, 44100, 16),
                    WithTag(Pcm(1, 44100, 16), WAVE_FORMAT_IEEE_FLOAT)},
        RefusalCase{"destination_bad_block", Format(WAVE_FORMAT_PCM, 1, 44100, 16), WithBlock(Pcm(1, 44100, 16), 4)},
        RefusalCase{"source_12_bits_in_3_bytes", Format(WAVE_FORMAT_PCM, 1, 44100, 12, {}, 3), Pcm(1, 44100, 16)},
        RefusalCase{"source_40_bits", Format(WAVE_FORMAT_PCM, 1, 44100, 40, {}, 5), Pcm(1, 44100, 16)},
        RefusalCase{"source_float_16", Format(WAVE_FORMAT_IEEE_FLOAT, 1, 44100, 16), Pcm(1, 44100, 16)},
        RefusalCase{"source_block_mismatch", Format(WAVE_FORMAT_PCM, 2, 44100, 16, {}, 6), Pcm(2, 44100, 16)},
        RefusalCase{"source_no_channels", Format(WAVE_FORMAT_PCM, 0, 44100, 16, {}, 2), Pcm(0, 44100, 16)},
        RefusalCase{"unknown_tag", Format(0x2000, 2, 44100, 16), Pcm(2, 44100, 16)},
        RefusalCase{"extensible_unknown_subformat", Extensible(1, 16, 0x2000), Pcm(1, 44100, 16)},
        RefusalCase{"extensible_too_short", Format(WAVE_FORMAT_EXTENSIBLE, 1, 44100, 16, Bytes(10)),
                    Pcm(1, 44100, 16)},
        RefusalCase{"adpcm_to_8_bits", kMsAdpcmMono, Pcm(1, 8000, 8)},
        RefusalCase{"ima_to_8_bits", Format(WAVE_FORMAT_IMA_ADPCM, 1, 8000, 4, {0xF9, 0x01}, 256), Pcm(1, 8000, 8)},
        RefusalCase{"alaw_to_8_bits", Format(WAVE_FORMAT_ALAW, 1, 8000, 8), Pcm(1, 8000, 8)},
        RefusalCase{"mpeg_to_8_bits", Format(WAVE_FORMAT_MPEGLAYER3, 2, 44100, 0, {}, 1), Pcm(2, 44100, 8)},
        RefusalCase{"gsm_stereo", Format(WAVE_FORMAT_GSM610, 2, 8000, 0, {0x40, 0x01}, 65), Pcm(2, 8000, 16)},
        RefusalCase{"adpcm_block_smaller_than_header", Format(WAVE_FORMAT_ADPCM, 2, 8000, 4, {}, 10),
                    Pcm(2, 8000, 16)}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the refusals above: with the same channels and rate, each of these sources
// must open to 16-bit PCM. The MPEG records state a block of 1 because their data is a byte stream
// without fixed blocks.
TEST(Acm, EveryCompressedTagOpensToSixteenBits) {
  const std::vector<Bytes> sources = {
      kMsAdpcmMono,
      Format(WAVE_FORMAT_IMA_ADPCM, 2, 22050, 4, {0xF9, 0x01}, 512),
      Format(WAVE_FORMAT_ALAW, 2, 8000, 8),
      Format(WAVE_FORMAT_MULAW, 1, 8000, 8),
      Format(WAVE_FORMAT_GSM610, 1, 8000, 0, {0x40, 0x01}, 65),
      Format(WAVE_FORMAT_MPEG, 2, 44100, 0, {}, 1),
      Format(WAVE_FORMAT_MPEGLAYER3, 1, 22050, 0, {}, 1),
  };
  for (const Bytes& s : sources) {
    AcmStreamHandle h;
    EXPECT_EQ(Open(s, Pcm(Wfx(s)->nChannels, Wfx(s)->nSamplesPerSec, 16), h), 0u) << Wfx(s)->wFormatTag;
  }
}

TEST(Acm, SizesAndConversionsTakeWholeSourceBlocks) {
  AcmStreamHandle h;
  // 24-bit stereo: 6-byte source frames, 4-byte output frames.
  const Bytes src = Format(WAVE_FORMAT_PCM, 2, 44100, 24);
  ASSERT_EQ(Open(src, Pcm(2, 44100, 16), h), 0u);
  uint32_t n = 0;
  // The flag names the side whose size is given. Here the destination is known, so the answer is
  // the source size: 88200 / 4 = 22050 frames, times 6 bytes = 132300.
  EXPECT_EQ(acmStreamSize(h.get(), 88200, &n, ACM_STREAMSIZEF_DESTINATION), 0u);
  EXPECT_EQ(n, 132300u);
  // Partial frames are rounded down: 7 destination bytes hold one frame, which takes 6 source
  // bytes.
  EXPECT_EQ(acmStreamSize(h.get(), 7, &n, ACM_STREAMSIZEF_DESTINATION), 0u);
  EXPECT_EQ(n, 6u);
  // The other direction: 13 source bytes hold two frames, which produce 8 bytes.
  EXPECT_EQ(acmStreamSize(h.get(), 13, &n, ACM_STREAMSIZEF_SOURCE), 0u);
  EXPECT_EQ(n, 8u);
  // Less than one whole frame on the given side is refused instead of being answered with 0.
  EXPECT_EQ(acmStreamSize(h.get(), 3, &n, ACM_STREAMSIZEF_DESTINATION), ACMERR_NOTPOSSIBLE);
  EXPECT_EQ(acmStreamSize(h.get(), 5, &n, ACM_STREAMSIZEF_SOURCE), ACMERR_NOTPOSSIBLE);
  EXPECT_EQ(acmStreamSize(h.get(), 5, &n, 2), MMSYSERR_INVALFLAG);

  uint32_t used = 0;
  // Of the 13 bytes offered, the two whole frames are taken and the odd byte is reported as
  // unused, so the caller has to offer it again.
  EXPECT_EQ(ConvertOnce(h.get(), Bytes(13, 0), 100, ACM_STREAMCONVERTF_BLOCKALIGN, &used).size(), 8u);
  EXPECT_EQ(used, 12u);
  // The destination limits too: room for one frame and a bit takes one source frame.
  EXPECT_EQ(ConvertOnce(h.get(), Bytes(18, 0), 5, ACM_STREAMCONVERTF_BLOCKALIGN, &used).size(), 4u);
  EXPECT_EQ(used, 6u);
}

TEST(Acm, HeaderProtocolIsChecked) {
  AcmStreamHandle h;
  ASSERT_EQ(Open(Format(WAVE_FORMAT_PCM, 1, 8000, 16), Pcm(1, 8000, 16), h), 0u);
  Bytes in(8), out(8);
  ACMSTREAMHEADER hdr{};
  hdr.cbStruct = sizeof hdr;
  hdr.pbSrc = in.data();
  hdr.cbSrcLength = 8;
  hdr.pbDst = out.data();
  hdr.cbDstLength = 8;
  // The header is filled in but not prepared yet, so both calls must be refused; these checks have
  // to come before the successful prepare below.
  EXPECT_EQ(acmStreamConvert(h.get(), &hdr, 0), ACMERR_UNPREPARED);
  EXPECT_EQ(acmStreamUnprepareHeader(h.get(), &hdr, 0), ACMERR_UNPREPARED);
  // A copy is spoiled so that the real header stays usable for the rest of the test.
  ACMSTREAMHEADER wrong = hdr;
  wrong.cbStruct = 84;
  EXPECT_EQ(acmStreamPrepareHeader(h.get(), &wrong, 0), MMSYSERR_INVALPARAM);
  ASSERT_EQ(acmStreamPrepareHeader(h.get(), &hdr, 0), 0u);
  // The refused calls must leave the header prepared, because the valid conversion after them uses
  // it without preparing it again.
  EXPECT_EQ(acmStreamConvert(h.get(), &hdr, 0x100), MMSYSERR_INVALFLAG);
  EXPECT_EQ(acmStreamConvert(nullptr, &hdr, 0), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(acmStreamConvert(h.get(), &hdr, 0), 0u);
  EXPECT_EQ(hdr.cbSrcLengthUsed, 8u);
  EXPECT_EQ(acmStreamUnprepareHeader(h.get(), &hdr, 0), 0u);
  // The first unprepare ended the prepared state, so a second one is refused like one on a header
  // never prepared.
  EXPECT_EQ(acmStreamUnprepareHeader(h.get(), &hdr, 0), ACMERR_UNPREPARED);

  HACMSTREAM raw = nullptr;
  const Bytes src = Format(WAVE_FORMAT_PCM, 1, 8000, 16);
  const WAVEFORMATEX dst = Pcm(1, 8000, 16);
  // A query needs no handle pointer and reports success alone; no stream exists afterwards that
  // would have to be closed.
  EXPECT_EQ(acmStreamOpen(nullptr, nullptr, Wfx(src), &dst, nullptr, 0, 0, ACM_STREAMOPENF_QUERY), 0u);
  EXPECT_EQ(acmStreamOpen(&raw, nullptr, Wfx(src), &dst, nullptr, 0, 0, 2 /* async */), MMSYSERR_INVALFLAG);
  EXPECT_EQ(acmStreamOpen(&raw, nullptr, nullptr, &dst, nullptr, 0, 0, 0), MMSYSERR_INVALPARAM);
  // Neither refused open may have written a handle.
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(acmStreamClose(nullptr, 0), MMSYSERR_INVALHANDLE);
}

// Random bytes in every codec, with start and end flags, through small and large destinations.
TEST(Acm, DamagedCompressedInputNeverCrashes) {
  const std::vector<Bytes> sources = {
      kMsAdpcmMono,
      Format(WAVE_FORMAT_ADPCM, 2, 44100, 4, {0xF4, 0x03, 7, 0}, 2048),
      Format(WAVE_FORMAT_IMA_ADPCM, 2, 22050, 4, {0xF9, 0x01}, 512),
      Format(WAVE_FORMAT_IMA_ADPCM, 1, 8000, 3, {}, 256),
      Format(WAVE_FORMAT_ALAW, 2, 8000, 8),
      Format(WAVE_FORMAT_MULAW, 1, 8000, 8),
      Format(WAVE_FORMAT_GSM610, 1, 8000, 0, {0x40, 0x01}, 65),
      Format(WAVE_FORMAT_MPEG, 2, 44100, 0, {}, 1),
      Format(WAVE_FORMAT_MPEGLAYER3, 2, 44100, 0, {}, 1),
  };
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(99);
  for (const Bytes& s : sources) {
    SCOPED_TRACE(Wfx(s)->wFormatTag);
    // One stream serves all twelve rounds, so whatever state damaged data leaves in the codec is
    // carried into the next call, except where a start flag intervenes.
    AcmStreamHandle h;
    ASSERT_EQ(Open(s, Pcm(Wfx(s)->nChannels, Wfx(s)->nSamplesPerSec, 16), h), 0u);
    for (int round = 0; round < 12; ++round) {
      // From 1 to 20000 bytes, so the input often ends inside a block.
      Bytes in(1 + rng() % 20000);
      for (uint8_t& b : in) b = static_cast<uint8_t>(rng());
      // MPEG sync words now and then, so that the parser finds frames to choke on.
      for (size_t i = 0; i + 1 < in.size(); i += 417) in[i] = 0xFF, in[i + 1] = 0xFB;
      uint32_t flags = ACM_STREAMCONVERTF_BLOCKALIGN;
      // Start falls on rounds 0, 4 and 8, and end on 3, 7 and 11. Given the sizes below, start
      // always meets the large destination and end the small one.
      if (round % 4 == 0) flags |= ACM_STREAMCONVERTF_START;
      if (round % 4 == 3) flags |= ACM_STREAMCONVERTF_END;
      uint32_t used = 0;
      const uint32_t dst_len = round % 2 ? 64 : 1 << 20;
      // ConvertOnce also expects each call to succeed, so damaged data may shorten the output but
      // must not turn into an error code.
      const Bytes out = ConvertOnce(h.get(), in, dst_len, flags, &used);
      EXPECT_LE(used, in.size());
      EXPECT_LE(out.size(), dst_len);
      // However little comes out, it must be whole frames: a multiple of 2 bytes for mono and 4
      // for stereo.
      EXPECT_EQ(out.size() % (2u * Wfx(s)->nChannels), 0u);
    }
  }
}

// MPEG-1 layer 3 frames of silence, 128 kbit/s, 44.1 kHz stereo: a header and zero side
// information, 417 bytes and 1,152 samples a channel each.
constexpr size_t kMp3Frame = 417;
// Output bytes per MPEG frame: 1,152 samples at 4 bytes for a 16-bit stereo pair, 4,608 in all.
constexpr uint32_t kMp3FrameOut = 1152 * 4;
// The frame length follows from 144 * 128000 / 44100 = 417.9, cut to 417 because the header asks
// for no padding. The fourth header byte stays 0.
Bytes SilentMp3(size_t frames) {
  Bytes frame(kMp3Frame, 0);
  frame[0] = 0xFF, frame[1] = 0xFB, frame[2] = 0x90;
  Bytes b;
  for (size_t i = 0; i < frames; ++i) b.insert(b.end(), frame.begin(), frame.end());
  return b;
}

// MPEG input is taken only as far as the destination has room for, give or take a few frames,
// whatever byte rate the record states: the rest stays unused source instead of decoded
// samples piling up. With the end flag, calls go on handing out what the codec still holds
// until one leaves room; by then every frame has come out.
TEST(Acm, MpegTakesOnlyWhatTheDestinationHasRoomFor) {
  constexpr size_t kFrames = 100;
  // Room for exactly four decoded frames, 18,432 bytes a call.
  constexpr uint32_t kRoom = 4 * kMp3FrameOut;
  const Bytes stream = SilentMp3(kFrames);
  for (const uint32_t stated : {16000u, 64000u}) {  // the true byte rate, and four times it
    SCOPED_TRACE(stated);
    Bytes format = Format(WAVE_FORMAT_MPEGLAYER3, 2, 44100, 0, {}, 1);
    // Written into the finished record because Format would derive the rate from the block of 1,
    // giving 44100. A stream that sized its intake by this field would behave differently in the
    // two runs.
    std::memcpy(format.data() + offsetof(WAVEFORMATEX, nAvgBytesPerSec), &stated, sizeof stated);
    AcmStreamHandle h;
    ASSERT_EQ(Open(format, Pcm(2, 44100, 16), h), 0u);
    size_t pos = 0, total = 0;
    uint32_t flags = ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START;
    // Every call is offered all the rest of the stream.
    for (int call = 0; call < 200; ++call) {
      // Starts at the first byte not yet used. It may be empty while the codec is being drained,
      // which ConvertOnce allows.
      const Bytes rest(stream.begin() + static_cast<long>(pos), stream.end());
      uint32_t used = 0;
      const Bytes out = ConvertOnce(h.get(), rest, kRoom, flags, &used);
      // Start belongs to the first call alone; repeating it would begin the stream anew each time.
      flags &= ~ACM_STREAMCONVERTF_START;
      pos += used;
      total += out.size();
      if (flags & ACM_STREAMCONVERTF_END) {
        // A full destination may mean that more is waiting, so only a call that leaves room shows
        // that the codec is empty.
        if (out.size() < kRoom) break;
        continue;
      }
      // Checked only while plenty of input remains, since near the end there may be too little to
      // fill the destination. The intake may reach eight frames, twice the four that fit, as the
      // codec can hold some back.
      if (rest.size() > 10 * kMp3Frame) {
        EXPECT_EQ(out.size(), kRoom);
        EXPECT_LE(used, 8 * kMp3Frame);
      }
      // Room left without the end flag means the input has run dry, so the next call starts the
      // draining.
      if (out.size() < kRoom) flags |= ACM_STREAMCONVERTF_END;
    }
    EXPECT_EQ(pos, stream.size());
    // 100 frames of 4,608 bytes, 460,800 in all: nothing is lost at the start, between calls or at
    // the end.
    EXPECT_EQ(total, kFrames * kMp3FrameOut);
  }
}

}  // namespace
}  // namespace quillon::platform
