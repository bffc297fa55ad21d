// SPDX-License-Identifier: MIT
// The WAV decoder over files written byte by byte: what opens, what is refused, what Read
// delivers up to the end of the data chunk, what a failing read does, and where SeekTo lands.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "StreamFixtures.hpp"
#include <quillon/platform/Error.hpp>
#include "stream/DecWAV.hpp"
#include "stream/cPCM.hpp"
#include "tests/stream/FailingReads.hpp"

namespace quillon {
namespace {

using test::Bytes;
using test::Chunk;
using test::Fmt;
using test::Riff;

// A 16-bit PCM format of `channels` channels at `rate`, block and byte rate to match.
Fmt Pcm(uint32_t channels, uint32_t rate) {
  Fmt f;
  f.channels = static_cast<uint16_t>(channels);
  f.rate = rate;
  f.block = static_cast<uint16_t>(2 * channels);
  f.avg = static_cast<uint32_t>(2ull * channels * rate);
  return f;
}

Fmt ZeroField(int which) {
  Fmt f;
  if (which == 0) f.rate = 0;
  if (which == 1) f.channels = 0;
  if (which == 2) f.block = 0;
  if (which == 3) f.avg = 0;
  return f;
}

// b without its last n bytes.
Bytes Cut(Bytes b, size_t n) {
  b.resize(b.size() - n);
  return b;
}

struct OpenCase {
  const char* name;
  Bytes file;
  int32_t code;
};
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class Open : public ::testing::TestWithParam<OpenCase> {};

TEST_P(Open, AnswersItsCode) {
  test::TempDir dir;
  DecWAV dec;
  EXPECT_EQ(dec.OpenSource(dir.File("f.wav", GetParam().file)), GetParam().code);
  int32_t got = -1;
  Bytes buf(16);
  EXPECT_EQ(dec.Read(buf.data(), 16, got), GetParam().code == 0 ? 5 : 1);
}

const Bytes kData = test::Pattern(16);

INSTANTIATE_TEST_SUITE_P(
    Files, Open,
    ::testing::Values(OpenCase{"minimal", Riff("WAVE", {Chunk("fmt ", Fmt{}.bytes()), Chunk("data", kData)}), 0},
                      OpenCase{"data_before_fmt", Riff("WAVE", {Chunk("data", kData), Chunk("fmt ", Fmt{}.bytes())}), 0},
                      OpenCase{"fmt_of_14_bytes",
                               Riff("WAVE", {Chunk("fmt ", Cut(Fmt{}.bytes(), 2)),
                                             Chunk("data", kData)}),
                               1},
                      OpenCase{"not_wave", Riff("AVI ", {Chunk("fmt ", Fmt{}.bytes()), Chunk("data", kData)}), 1},
                      OpenCase{"no_data", Riff("WAVE", {Chunk("fmt ", Fmt{}.bytes())}), 1},
                      OpenCase{"no_fmt", Riff("WAVE", {Chunk("data", kData)}), 1},
                      OpenCase{"zero_rate", Riff("WAVE", {Chunk("fmt ", ZeroField(0).bytes()), Chunk("data", kData)}), 1},
                      OpenCase{"zero_channels", Riff("WAVE", {Chunk("fmt ", ZeroField(1).bytes()), Chunk("data", kData)}), 1},
                      OpenCase{"zero_block", Riff("WAVE", {Chunk("fmt ", ZeroField(2).bytes()), Chunk("data", kData)}), 1},
                      OpenCase{"zero_byte_rate", Riff("WAVE", {Chunk("fmt ", ZeroField(3).bytes()), Chunk("data", kData)}), 1},
                      // The fmt chunk claims more than the file holds, leaving 14 bytes.
                      OpenCase{"fmt_cut_by_file_end",
                               Cut(Riff("WAVE", {Chunk("data", kData), Chunk("fmt ", Fmt{}.bytes())}), 2),
                               1},
                      OpenCase{"empty", Bytes{}, 1},
                      // Counts and rates that the information members would show negative.
                      OpenCase{"channels_65535", Riff("WAVE", {Chunk("fmt ", Pcm(65535, 8000).bytes()), Chunk("data", kData)}), 1},
                      OpenCase{"channels_1025", Riff("WAVE", {Chunk("fmt ", Pcm(1025, 8000).bytes()), Chunk("data", kData)}), 1},
                      OpenCase{"channels_1024", Riff("WAVE", {Chunk("fmt ", Pcm(1024, 8000).bytes()), Chunk("data", kData)}), 0},
                      OpenCase{"rate_2_pow_32_minus_1", Riff("WAVE", {Chunk("fmt ", Pcm(1, 0xFFFFFFFFu).bytes()), Chunk("data", kData)}), 1},
                      OpenCase{"rate_2_pow_31", Riff("WAVE", {Chunk("fmt ", Pcm(1, 0x80000000u).bytes()), Chunk("data", kData)}), 1},
                      OpenCase{"rate_2_pow_31_minus_1", Riff("WAVE", {Chunk("fmt ", Pcm(1, 0x7FFFFFFF).bytes()), Chunk("data", kData)}), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecWAV, RefusesPathsThatAreNotRegularFiles) {
  test::TempDir dir;
  DecWAV dec;
  EXPECT_EQ(dec.OpenSource(dir.path().string()), 1);
  EXPECT_EQ(dec.OpenSource(dir / "missing.wav"), 1);
  EXPECT_EQ(dec.OpenSource(dir / "*.wav"), 1);
}

TEST(DecWAV, MinimalFileDescribesItself) {
  test::TempDir dir;
  const Bytes fmt = Fmt{}.bytes();  // 16-bit stereo 44,100 Hz, no cbSize
  DecWAV dec;
  ASSERT_EQ(dec.OpenSource(dir.File("f.wav", Riff("WAVE", {Chunk("fmt ", fmt), Chunk("data", Bytes(176400))}))), 0);
  EXPECT_EQ(dec.Duration(), 1000);
  EXPECT_EQ(dec.SampleRate(), 44100);
  EXPECT_EQ(dec.channels(), 2);
  EXPECT_EQ(dec.bitspersample(), 16);
  EXPECT_EQ(dec.Bitrate(), 1411200);
  EXPECT_EQ(dec.position(), 0);
  EXPECT_FALSE(dec.Force16Bit());
  EXPECT_TRUE(dec.Seekable());
  EXPECT_EQ(dec.Extensions(), std::vector<std::string>{"wav"});
  EXPECT_EQ(&dec.Info(), static_cast<cSoundInf*>(&dec));
  EXPECT_EQ(dec.Tags().TagCount(), 0);
  // The stored 16 bytes, padded with a zero cbSize.
  const auto* w = reinterpret_cast<const uint8_t*>(dec.WFXPointer());
  EXPECT_EQ(Bytes(w, w + 16), fmt);
  EXPECT_EQ(dec.WFXPointer()->cbSize, 0);
  // Half a second read: position 500 ms.
  Bytes buf(88200);
  int32_t got = 0;
  EXPECT_EQ(dec.Read(buf.data(), 88200, got), 0);
  EXPECT_EQ(dec.position(), 500);
  // The values stay after closing.
  EXPECT_EQ(dec.CloseSource(), 0);
  EXPECT_EQ(dec.CloseSource(), 0);
  EXPECT_EQ(dec.Duration(), 1000);
  EXPECT_EQ(dec.Read(buf.data(), 10, got), 1);
  EXPECT_EQ(got, 0);
  int32_t mode = 1;
  EXPECT_EQ(dec.SeekTo(0, mode), 0);
}

TEST(DecWAV, FormatBlockIsKeptWithItsExtraBytes) {
  test::TempDir dir;
  Fmt f;
  f.bits = 0;
  f.cb_size = 40;         // claims 40 bytes of which the chunk holds 2
  f.extra = {0xAB, 0xCD};
  DecWAV dec;
  ASSERT_EQ(dec.OpenSource(dir.File("f.wav", Riff("WAVE", {Chunk("fmt ", f.bytes()), Chunk("data", Bytes(8))}))), 0);
  EXPECT_EQ(dec.bitspersample(), 16);
  const auto* w = reinterpret_cast<const uint8_t*>(dec.WFXPointer());
  Bytes extra(w + 18, w + 18 + 40);  // all 40 are readable
  EXPECT_EQ(extra[0], 0xAB);
  EXPECT_EQ(extra[1], 0xCD);
  EXPECT_EQ(extra[39], 0);
}

// Of a "fmt " chunk far longer than its record and the cbSize bytes it names, only what they
// can reach is kept.
TEST(DecWAV, AnOversizedFormatChunkKeepsWhatTheRecordCanName) {
  test::TempDir dir;
  Fmt f;
  f.cb_size = 2;
  f.extra = Bytes(300000, 0x11);
  f.extra[0] = 0xAB;
  DecWAV dec;
  ASSERT_EQ(dec.OpenSource(dir.File("f.wav", Riff("WAVE", {Chunk("fmt ", f.bytes()), Chunk("data", Bytes(8))}))), 0);
  EXPECT_EQ(dec.WFXPointer()->cbSize, 2);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(dec.WFXPointer())[18], 0xAB);
  EXPECT_EQ(dec.SampleRate(), 44100);
}

// A read that the system fails is an error, not the end: from the decoder and, unchanged,
// through the converter; a file cut short after the open still ends with what it holds.
TEST(DecWAV, AFailingReadThrowsTheDeviceErrorAndACutFileEnds) {
  test::TempDir dir;
  const Bytes data = test::Pattern(176400);
  const std::string path = dir.File("f.wav", Riff("WAVE", {Chunk("fmt ", Fmt{}.bytes()), Chunk("data", data)}));
  Bytes buf(8000);
  int32_t got = 0;
  {
    DecWAV dec;
    ASSERT_EQ(dec.OpenSource(path), 0);
    ASSERT_EQ(dec.Read(buf.data(), 8000, got), 0);
    test::FailingReads failing(path);
    try {
      dec.Read(buf.data(), 8000, got);
      ADD_FAILURE() << "no error; delivered " << got;
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 57);
      EXPECT_EQ(e.description(), "Device I/O error (Input/output error)");
    }
    EXPECT_GT(test::FailingReads::Failed(), 0);
  }
  {
    DecWAV dec;
    ASSERT_EQ(dec.OpenSource(path), 0);
    cPCM pcm;
    test::CountingCallback cb;
    bool force = false;
    ASSERT_TRUE(pcm.InitConversion(dec, cb, force));
    ASSERT_TRUE(pcm.GetSamples(buf.data(), 8000, got));
    test::FailingReads failing(path, EACCES);
    try {
      // The converter holds half a second: what it reads next fails.
      for (int i = 0; i < 20; ++i) pcm.GetSamples(buf.data(), 8000, got);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 57);
      EXPECT_EQ(e.description(), "Device I/O error (Permission denied)");
    }
  }
  DecWAV dec;
  ASSERT_EQ(dec.OpenSource(path), 0);
  std::filesystem::resize_file(path, 44 + 50000);
  Bytes all;
  int32_t code = 0;
  for (int i = 0; i < 100 && code == 0; ++i) {
    code = dec.Read(buf.data(), 8000, got);
    all.insert(all.end(), buf.begin(), buf.begin() + got);
  }
  EXPECT_EQ(code, 5);
  EXPECT_EQ(all, Bytes(data.begin(), data.begin() + 50000));
}

// Reads of `requests` bytes from a data chunk of `size` bytes followed by another chunk:
// never a byte past the data, and the end reported with its last bytes.
struct ReadCase {
  const char* name;
  size_t size;
  int64_t stated;  // the data chunk's stated size (-1: its true size)
  std::vector<int32_t> requests;
  std::vector<int32_t> delivered;
  std::vector<int32_t> codes;
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class Reads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Reads, StopAtTheEndOfTheData) {
  const ReadCase& c = GetParam();
  test::TempDir dir;
  const Bytes data = test::Pattern(c.size);
  Bytes file = Riff("WAVE", {Chunk("fmt ", Fmt{}.bytes()), Chunk("data", data, c.stated)});
  if (c.stated < 0) {
    const Bytes tail = Chunk("LIST", Bytes(5000, 0xEE));
    file.insert(file.end(), tail.begin(), tail.end());
  }
  DecWAV dec;
  ASSERT_EQ(dec.OpenSource(dir.File("f.wav", file)), 0);
  Bytes all;
  for (size_t i = 0; i < c.requests.size(); ++i) {
    SCOPED_TRACE(i);
    Bytes buf(static_cast<size_t>(std::max(c.requests[i], 1)));
    int32_t got = -1;
    EXPECT_EQ(dec.Read(buf.data(), c.requests[i], got), c.codes[i]);
    EXPECT_EQ(got, c.delivered[i]);
    all.insert(all.end(), buf.begin(), buf.begin() + std::max(got, 0));
  }
  EXPECT_EQ(all, data);
  EXPECT_TRUE(dec.EndOfStream());
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, Reads,
    ::testing::Values(ReadCase{"ten_left", 10, -1, {8000, 8000}, {10, 0}, {5, 5}},
                      ReadCase{"six_thousand_left", 14000, -1, {8000, 8000, 8000}, {8000, 6000, 0}, {0, 5, 5}},
                      ReadCase{"exact_end", 16000, -1, {8000, 8000, 8000}, {8000, 8000, 0}, {0, 5, 5}},
                      ReadCase{"nothing_wanted", 100, -1, {0, 100}, {0, 100}, {0, 5}},
                      ReadCase{"empty_chunk", 0, -1, {8000}, {0}, {5}},
                      // A truncated recording: the chunk states 100,000 bytes, the file holds 3,000.
                      ReadCase{"truncated", 3000, 100000, {2000, 2000, 2000}, {2000, 1000, 0}, {0, 5, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecWAV, TruncatedDataChunkLastsWhatTheFileHolds) {
  test::TempDir dir;
  DecWAV dec;
  ASSERT_EQ(dec.OpenSource(dir.File("f.wav", Riff("WAVE", {Chunk("fmt ", Fmt{}.bytes()),
                                                             Chunk("data", Bytes(88200), 176400 * 10)}))),
            0);
  EXPECT_EQ(dec.Duration(), 500);
}

// Where SeekTo lands, seen through the data byte read next (the data pattern tells its index).
struct SeekCase {
  const char* name;
  size_t size;
  int32_t value;
  int32_t mode;
  int32_t code;
  int64_t index;  // data index read next; -1: the position did not move from 8
};
void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class Seek : public ::testing::TestWithParam<SeekCase> {};

TEST_P(Seek, MovesToAWholeBlock) {
  const SeekCase& c = GetParam();
  test::TempDir dir;
  const Bytes data = test::Pattern(c.size);
  DecWAV dec;  // 16-bit stereo 44,100 Hz: 4-byte blocks, 176,400 bytes a second
  ASSERT_EQ(dec.OpenSource(dir.File("f.wav", Riff("WAVE", {Chunk("fmt ", Fmt{}.bytes()), Chunk("data", data)}))), 0);
  Bytes buf(8);
  int32_t got = 0;
  ASSERT_EQ(dec.Read(buf.data(), 8, got), 0);
  int32_t mode = c.mode;
  EXPECT_EQ(dec.SeekTo(c.value, mode), c.code);
  ASSERT_EQ(dec.Read(buf.data(), 1, got), 0);
  const int64_t at = c.index < 0 ? 8 : c.index;
  EXPECT_EQ(buf[0], data[static_cast<size_t>(at)]);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, Seek,
    ::testing::Values(SeekCase{"percent_101", 1000001, 101, 0, 3, -1}, SeekCase{"percent_negative", 1000001, -1, 0, 3, -1},
                      // 500,000.5 rounds to the even 500,000, already a whole block.
                      SeekCase{"percent_50", 1000001, 50, 0, 0, 500000},
                      SeekCase{"percent_33", 1000001, 33, 0, 0, 330000},
                      SeekCase{"percent_0", 1000001, 0, 0, 0, 0},
                      SeekCase{"seconds_0", 264600, 0, 1, 0, 0},
                      SeekCase{"seconds_1", 264600, 1, 1, 0, 176400},
                      // 1.5 s of data: 2 s is out of range.
                      SeekCase{"seconds_2_of_1_5", 264600, 2, 1, 3, -1},
                      SeekCase{"other_mode_goes_to_start", 264600, 1, 7, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillon
