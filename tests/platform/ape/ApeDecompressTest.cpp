// SPDX-License-Identifier: MIT
// The APE decompression layer against the shared APE files, with ffmpeg's own decode of the
// same file as the reference.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/ape/ApeDecoder.hpp"
#include "platform/ape/ape.hpp"
#include "tests/platform/ape/ApeFixtures.hpp"

namespace quillon::platform {
namespace {

using test::ApeFixture;
using test::kMac399BlockAlign;
using test::kMac399Blocks;

// The error starts at a value that is not success, so the check also shows that the call wrote it.
// Callers test the handle for null themselves, as an ASSERT cannot stand in a function that
// returns one.
UniqueAPEDecompress OpenMac399() {
  int32_t error = -1;
  UniqueAPEDecompress h(c_APEDecompress_Create(ApeFixture("mac-399.ape").c_str(), &error));
  EXPECT_EQ(error, APE_SUCCESS);
  return h;
}

// Decodes up to `blocks` blocks in requests of `chunk`; the bytes delivered.
std::vector<uint8_t> Decode(APE_DECOMPRESS_HANDLE h, int64_t blocks, int32_t chunk) {
  std::vector<uint8_t> out;
  // Room for one full request; it is reused for each call.
  std::vector<char> buf(static_cast<size_t>(chunk) * kMac399BlockAlign);
  while (static_cast<int64_t>(out.size()) / kMac399BlockAlign < blocks) {
    // The last request is trimmed to what is still wanted: 6000 blocks in steps of 997 end with a
    // request for 18.
    const auto want = static_cast<int32_t>(std::min<int64_t>(chunk, blocks - static_cast<int64_t>(out.size()) / kMac399BlockAlign));
    // Reset before each call, so a call that leaves the count unwritten fails the check below and
    // ends the loop.
    int32_t got = -1;
    // The return code is not looked at here, so a clean end and a decoding error both just stop
    // the loop. Tests that care make one more call afterwards and check its code.
    c_APEDecompress_GetData(h, buf.data(), want, &got);
    EXPECT_GE(got, 0);
    EXPECT_LE(got, want);
    if (got <= 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + got * kMac399BlockAlign);
  }
  return out;
}

TEST(ApeDecompress, RefusesWhatItCannotDecode) {
  QN_REQUIRE_APE_FIXTURES();
  test::TempDir dir;
  const auto ape = test::ReadBytes(ApeFixture("mac-399.ape"));
  test::WriteBytes(dir.file("text.ape"), {'h', 'e', 'l', 'l', 'o', '\n'});
  // Only the first 40 bytes of a real file, too few to describe a stream.
  test::WriteBytes(dir.file("header-only.ape"), std::vector<uint8_t>(ape.begin(), ape.begin() + 40));
  std::filesystem::create_directory(dir.path() / "folder.ape");
  ASSERT_EQ(::mkfifo(dir.file("fifo.ape").c_str(), 0600), 0);  // would block a reader forever

  // Two kinds of refusal: a path that is missing or not a regular file answers the open error,
  // while a regular file without a usable APE stream answers the format error.
  const struct {
    std::string path;
    int32_t code;
  } cases[] = {
      {dir.file("missing.ape"), APE_ERROR_OPEN},
      {dir.file("folder.ape"), APE_ERROR_OPEN},
      {dir.file("fifo.ape"), APE_ERROR_OPEN},
      {dir.file("text.ape"), APE_ERROR_FORMAT},
      {dir.file("header-only.ape"), APE_ERROR_FORMAT},
  };
  for (const auto& c : cases) {
    // Starts as success, so a refusal that forgot to set the code would be noticed.
    int32_t error = APE_SUCCESS;
    UniqueAPEDecompress h(c_APEDecompress_Create(c.path.c_str(), &error));
    EXPECT_EQ(h, nullptr) << c.path;
    EXPECT_EQ(error, c.code) << c.path;
  }
  // A null path is refused, and the error pointer may be null as well.
  EXPECT_EQ(c_APEDecompress_Create(nullptr, nullptr), nullptr);
}

TEST(ApeDecompress, PathIsAFileNameNeverAProtocol) {
  QN_REQUIRE_APE_FIXTURES();
  test::TempDir dir;
  // "cache:" is an FFmpeg protocol prefix; here it is just the start of a file name.
  std::filesystem::copy_file(ApeFixture("mac-399.ape"), dir.path() / "cache:song.ape");
  const auto cwd = std::filesystem::current_path();
  // The name has to be relative, since an absolute path would not begin with the prefix.
  std::filesystem::current_path(dir.path());
  UniqueAPEDecompress h(c_APEDecompress_Create("cache:song.ape", nullptr));
  // The working directory belongs to the whole process, so it is put back before the ASSERT below
  // can leave the test. Otherwise later tests would run inside a folder that is about to be
  // removed.
  std::filesystem::current_path(cwd);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(c_APEDecompress_GetInfo(h.get(), ApeInfoTotalBlocks), kMac399Blocks);
}

TEST(ApeDecompress, InformationFields) {
  QN_REQUIRE_APE_FIXTURES();
  auto h = OpenMac399();
  ASSERT_NE(h, nullptr);
  // The length follows from 156556 * 1000 / 44100 = 3550 ms, rounded down. The position is 0
  // before anything is decoded, and the unknown field 1000 answers 0, as does every field on a
  // null handle.
  const struct {
    int32_t field;
    int32_t value;
  } cases[] = {
      {ApeInfoSampleRate, 44100}, {ApeInfoBitsPerSample, 16}, {ApeInfoChannels, 2},
      {ApeInfoTotalBlocks, 156556}, {ApeInfoLengthMs, 3550},
      {ApeInfoAverageBitrate, 192},  // 85,212 bytes x 8 / 3,550 ms
      {ApeInfoCurrentMs, 0}, {1000, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c_APEDecompress_GetInfo(h.get(), c.field, 0, 0), c.value) << c.field;
    EXPECT_EQ(c_APEDecompress_GetInfo(nullptr, c.field, 0, 0), 0) << c.field;
  }
  // The leading ID3v2 tag of the other file is skipped: the same stream behind it.
  UniqueAPEDecompress id3(c_APEDecompress_Create(ApeFixture("mac-399-id3v2.ape").c_str(), nullptr));
  ASSERT_NE(id3, nullptr);
  EXPECT_EQ(c_APEDecompress_GetInfo(id3.get(), ApeInfoTotalBlocks), kMac399Blocks);
}

TEST(ApeDecompress, DecodesTheWholeFileAsFfmpegDoes) {
  QN_REQUIRE_APE_FIXTURES();
  // Made once and shared by the tests, so its size is checked first: a failed ffmpeg run gives an
  // empty vector.
  const auto& ref = test::Mac399Reference();
  ASSERT_EQ(ref.size(), static_cast<size_t>(kMac399Blocks * kMac399BlockAlign)) << "ffmpeg reference decode";
  // Requests that straddle the decoder's output chunks and the file's frames.
  for (int32_t chunk : {1, 1000, 4609, 100000}) {
    // A fresh handle for each request size, because the previous one has been read to its end.
    auto h = OpenMac399();
    ASSERT_NE(h, nullptr);
    // Asks for one block more than the file has, so the loop must stop because the stream ends and
    // not because the count is reached. A surplus block would make the result longer than the
    // reference.
    const auto pcm = Decode(h.get(), kMac399Blocks + 1, chunk);
    EXPECT_TRUE(pcm == ref) << "chunk " << chunk << ": " << pcm.size() << " bytes";
    // After the last block the position equals the full length.
    EXPECT_EQ(c_APEDecompress_GetInfo(h.get(), ApeInfoCurrentMs), 3550);
    int32_t got = -1;
    char byte[4];
    EXPECT_EQ(c_APEDecompress_GetData(h.get(), byte, 1, &got), APE_SUCCESS);  // a clean end
    EXPECT_EQ(got, 0);
  }
}

TEST(ApeDecompress, SeekLandsOnTheExactBlock) {
  QN_REQUIRE_APE_FIXTURES();
  const auto& ref = test::Mac399Reference();
  ASSERT_EQ(ref.size(), static_cast<size_t>(kMac399Blocks * kMac399BlockAlign));
  auto h = OpenMac399();
  ASSERT_NE(h, nullptr);
  // Frame starts are 0, 73728 and 147456; the decoder hands out 4608 blocks at a time.
  // Backwards, forwards, within a frame and across frames, on one handle.
  for (int32_t block : {100000, 0, 1, 4607, 4608, 73727, 73728, 73729, 147455, 147456, 156555, 5}) {
    // The same handle is used for all targets, so each seek must also discard decoded blocks left
    // over from the previous read.
    ASSERT_EQ(c_APEDecompress_Seek(h.get(), block), APE_SUCCESS);
    EXPECT_EQ(c_APEDecompress_GetInfo(h.get(), ApeInfoCurrentMs), static_cast<int32_t>(block * 1000LL / 44100));
    // Up to 6000 blocks, more than one decoder chunk of 4608, so a read normally crosses a chunk
    // boundary. Close to the end only what is left is wanted: one block from 156555.
    const int64_t want = std::min<int64_t>(6000, kMac399Blocks - block);
    // 997 does not divide 4608, so the requests meet the chunk boundary at uneven places.
    const auto pcm = Decode(h.get(), want, 997);
    ASSERT_EQ(static_cast<int64_t>(pcm.size()), want * kMac399BlockAlign) << "block " << block;
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), ref.begin() + block * kMac399BlockAlign)) << "block " << block;
  }
}

TEST(ApeDecompress, SeekToTheEndAndBeyondAndBack) {
  QN_REQUIRE_APE_FIXTURES();
  const auto& ref = test::Mac399Reference();
  auto h = OpenMac399();
  ASSERT_NE(h, nullptr);
  char buf[400];
  int32_t got = -1;
  // The last block is 156555, so the first target is the end itself. Targets beyond it also
  // succeed and stop at the same place, giving no blocks and the full length as position.
  for (int32_t block : {156556, 156557, 2000000000}) {
    ASSERT_EQ(c_APEDecompress_Seek(h.get(), block), APE_SUCCESS);
    EXPECT_EQ(c_APEDecompress_GetData(h.get(), buf, 100, &got), APE_SUCCESS);
    EXPECT_EQ(got, 0) << block;
    EXPECT_EQ(c_APEDecompress_GetInfo(h.get(), ApeInfoCurrentMs), 3550) << block;
  }
  // A negative block moves nothing: the handle stays at the end, then a seek brings it back.
  EXPECT_EQ(c_APEDecompress_Seek(h.get(), -1), APE_ERROR_PARAMETER);
  EXPECT_EQ(c_APEDecompress_GetInfo(h.get(), ApeInfoCurrentMs), 3550);
  ASSERT_EQ(c_APEDecompress_Seek(h.get(), 0), APE_SUCCESS);
  EXPECT_EQ(c_APEDecompress_GetData(h.get(), buf, 100, &got), APE_SUCCESS);
  ASSERT_EQ(got, 100);
  // 100 blocks of 4 bytes fill the 400-byte buffer, and they must be the very first of the file.
  EXPECT_EQ(std::memcmp(buf, ref.data(), sizeof buf), 0);
}

TEST(ApeDecompress, BadArgumentsAnswerCodesAndNoBlocks) {
  QN_REQUIRE_APE_FIXTURES();
  auto h = OpenMac399();
  ASSERT_NE(h, nullptr);
  char buf[16];
  int32_t got = -1;
  EXPECT_EQ(c_APEDecompress_GetData(nullptr, buf, 1, &got), APE_ERROR_HANDLE);
  // The count is set to 0 even when the handle is null, so a caller that ignores the code does not
  // read stale blocks.
  EXPECT_EQ(got, 0);
  // Set back to -1 so that the next check cannot pass on the 0 left by the call before.
  got = -1;
  EXPECT_EQ(c_APEDecompress_GetData(h.get(), buf, -1, &got), APE_ERROR_PARAMETER);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(c_APEDecompress_GetData(h.get(), nullptr, 1, &got), APE_ERROR_PARAMETER);
  EXPECT_EQ(c_APEDecompress_Seek(nullptr, 0), APE_ERROR_HANDLE);
  c_APEDecompress_Destroy(nullptr);
  // None of that moved the stream.
  EXPECT_EQ(c_APEDecompress_GetData(h.get(), buf, 4, &got), APE_SUCCESS);
  EXPECT_EQ(got, 4);
  // Four blocks of 4 bytes, the whole buffer, compared with the start of the file.
  EXPECT_EQ(std::memcmp(buf, test::Mac399Reference().data(), sizeof buf), 0);
}

TEST(ApeDecompress, DamagedFrameEndsTheStreamAfterTheGoodFrames) {
  QN_REQUIRE_APE_FIXTURES();
  const auto& ref = test::Mac399Reference();
  test::TempDir dir;
  auto bytes = test::ReadBytes(ApeFixture("mac-399.ape"));
  // XOR with a nonzero value changes every one of the 64 bytes, whatever they held.
  for (size_t i = 70000; i < 70064; ++i) bytes[i] ^= 0x5A;  // inside the second frame (55,536..81,963)
  test::WriteBytes(dir.file("damaged.ape"), bytes);
  UniqueAPEDecompress h(c_APEDecompress_Create(dir.file("damaged.ape").c_str(), nullptr));
  ASSERT_NE(h, nullptr);
  const auto pcm = Decode(h.get(), kMac399Blocks, 4096);
  // All of the first frame, nothing of the damaged one played as noise.
  ASSERT_GE(pcm.size(), static_cast<size_t>(73728 * kMac399BlockAlign));
  // Covers everything delivered, so any blocks beyond the first frame would have to match the
  // reference too.
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), ref.begin()));
  EXPECT_LT(pcm.size(), ref.size());
  int32_t got = -1;
  char buf[4];
  // Decode has already stopped at the damage and dropped the code. Asking again must still report
  // the error, which tells this end from the clean one, where the answer is success with 0 blocks.
  EXPECT_EQ(c_APEDecompress_GetData(h.get(), buf, 1, &got), APE_ERROR_DECODE);
  EXPECT_EQ(got, 0);
}

// Interleaving of each width, sample by sample: 8-bit unsigned as is, 16-bit little-endian,
// 24-bit as the high three bytes of the decoder's 32-bit samples.
TEST(ApeDecompress, PacksEachWidthExactly) {
  // The first sample of each plane must not appear in the result, as packing starts at block 1. In
  // 24 bits, 0x12345600 loses its low byte and gives 56 34 12.
  const struct {
    AVSampleFormat format;
    int bits;
    std::vector<std::vector<int64_t>> planes;  // three samples per channel
    std::vector<uint8_t> packed;               // blocks 1 and 2
  } cases[] = {
      {AV_SAMPLE_FMT_U8P, 8, {{0x00, 0x80, 0xFF}, {0x01, 0x7F, 0xFE}}, {0x80, 0x7F, 0xFF, 0xFE}},
      {AV_SAMPLE_FMT_S16P, 16, {{0, -2, 0x1234}, {0, 32767, -32768}},
       {0xFE, 0xFF, 0xFF, 0x7F, 0x34, 0x12, 0x00, 0x80}},
      {AV_SAMPLE_FMT_S16P, 16, {{0, -2, 0x1234}}, {0xFE, 0xFF, 0x34, 0x12}},
      {AV_SAMPLE_FMT_S32P, 24, {{0, -256, 0x12345600}, {0, 0x7FFFFF00, INT32_MIN}},
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x56, 0x34, 0x12, 0x00, 0x00, 0x80}},
  };
  for (const auto& c : cases) {
    const int channels = static_cast<int>(c.planes.size());
    ape::ffmpeg::Frame frame(av_frame_alloc());
    ASSERT_NE(frame, nullptr);
    // Format, sample count and channel layout must be set before the buffer is requested, because
    // FFmpeg computes the plane sizes from them.
    frame->format = c.format;
    frame->nb_samples = 3;
    av_channel_layout_default(&frame->ch_layout, channels);
    ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    for (int ch = 0; ch < channels; ++ch) {
      // In planar formats each channel has its own pointer here.
      uint8_t* plane = frame->extended_data[ch];
      for (int i = 0; i < 3; ++i) {
        const int64_t v = c.planes[static_cast<size_t>(ch)][static_cast<size_t>(i)];
        if (c.bits == 8) plane[i] = static_cast<uint8_t>(v);
        if (c.bits == 16) reinterpret_cast<int16_t*>(plane)[i] = static_cast<int16_t>(v);
        // The 24-bit case is stored in 32-bit samples, so the width of the plane differs from that
        // of the packed output.
        if (c.bits == 24) reinterpret_cast<int32_t*>(plane)[i] = static_cast<int32_t>(v);
      }
    }
    std::vector<uint8_t> out(c.packed.size() + 1, 0xAA);  // one guard byte
    ape::ApeDecoder::PackBlocks(*frame, 1, 2, c.bits, out.data());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1), c.packed) << c.bits << " bits, " << channels << " ch";
    // A count or width that is too large would overwrite the guard byte.
    EXPECT_EQ(out.back(), 0xAA) << c.bits << " bits, " << channels << " ch: wrote past two blocks";
  }
}

}  // namespace
}  // namespace quillon::platform
