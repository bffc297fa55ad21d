// SPDX-License-Identifier: MIT
// DecAPE over the shared APE files: decoded audio against ffmpeg's decode of the same file,
// seeking, and APE tags that each test appends to a copy of mac-399.ape.

#include "decoders/DecAPE.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <quillon/platform/Error.hpp>
#include "tests/platform/ape/ApeFixtures.hpp"

namespace quillon {
namespace {

using test::ApeFixture;
using test::kMac399BlockAlign;
using test::kMac399Blocks;
using Bytes = std::vector<uint8_t>;

// Tests DecAPE by comparing what it delivers, byte for byte, with a reference decode of
// mac-399.ape. Tags are built in memory: items are packed into bytes, gathered in a Tag with a
// count and an optional false size, and appended with a footer to a copy of the audio file, which
// OpenSource then reads. The fixture's one decoder is reopened many times within a test, so the
// tests also cover what an open replaces and what it leaves from the file before. Result 5 from
// Read means that nothing more could be delivered, be it the end, damage or a closed decoder.
void PutLE32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One APE tag item: value length (or a stated one), flags, the key with its zero, the value.
Bytes Item(const std::string& key, const std::string& value, std::optional<uint32_t> stated_length = {},
           bool key_zero = true) {
  // The two optional arguments exist to build damaged items: a stated length that differs from the
  // value's real size, and a key that runs on without its terminator. A sound item takes 8 bytes
  // plus key, zero and value, so Artist = A is 8 + 6 + 1 + 1 = 16 bytes.
  Bytes out;
  PutLE32(out, stated_length.value_or(static_cast<uint32_t>(value.size())));
  PutLE32(out, 0);
  out.insert(out.end(), key.begin(), key.end());
  if (key_zero) out.push_back(0);
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

// A 32-byte header or footer block.
Bytes TagBlock(uint32_t tag_size, uint32_t item_count, bool header) {
  Bytes out{'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
  PutLE32(out, 2000);
  PutLE32(out, tag_size);
  PutLE32(out, item_count);
  // Header and footer differ in bit 29 alone. The block adds up to 8 + 4 x 4 + 8 = 32 bytes, the
  // same 32 that TaggedCopy adds to the size of the items.
  PutLE32(out, header ? 0xA0000000u : 0x80000000u);
  out.insert(out.end(), 8, 0);
  return out;
}

// A tag as it will be written, not as it should be: count and stated_size go into the header and
// footer unchecked, so they can contradict the items.
struct Tag {
  Tag() = default;
  Tag(Bytes i, uint32_t n, std::optional<uint32_t> size = {}) : items(std::move(i)), count(n), stated_size(size) {}
  Bytes items;
  uint32_t count = 0;
  std::optional<uint32_t> stated_size;  // default: items + footer
  bool with_header = false;
};

// mac-399.ape with `tag` appended, as a file in `dir`.
std::string TaggedCopy(const test::TempDir& dir, const Tag& tag, const std::string& name = "tagged.ape") {
  Bytes file = test::ReadBytes(ApeFixture("mac-399.ape"));
  // The stated size covers items and footer but leaves out a header. A reader that steps back by
  // this size from the end of the file lands on the first item either way.
  const auto size = tag.stated_size.value_or(static_cast<uint32_t>(tag.items.size() + 32));
  if (tag.with_header) {
    const Bytes header = TagBlock(size, tag.count, true);
    file.insert(file.end(), header.begin(), header.end());
  }
  file.insert(file.end(), tag.items.begin(), tag.items.end());
  // The footer has to be the last 32 bytes of the file, because a tag is looked for at the very
  // end.
  const Bytes footer = TagBlock(size, tag.count, false);
  file.insert(file.end(), footer.begin(), footer.end());
  test::WriteBytes(dir.file(name), file);
  return dir.file(name);
}

Tag TagOf(const std::vector<std::pair<std::string, std::string>>& items) {
  // Builds a sound tag: true value lengths, terminated keys and a count that matches the items.
  // Values may contain zero bytes, since std::string carries its own length.
  Tag tag;
  for (const auto& [k, v] : items) {
    const Bytes b = Item(k, v);
    tag.items.insert(tag.items.end(), b.begin(), b.end());
  }
  tag.count = static_cast<uint32_t>(items.size());
  return tag;
}

std::vector<std::pair<std::string, std::string>> TagsOf(DecAPE& dec) {
  // Copies the tags into plain pairs, so that one comparison checks names, values, order and
  // number together.
  std::vector<std::pair<std::string, std::string>> out;
  for (const StrmTag& t : dec.Tags()) out.emplace_back(t.TagName(), t.TagValue());
  return out;
}

// Reads until a non-zero result, `wanted` bytes at a time; the bytes delivered.
Bytes ReadToEnd(DecAPE& dec, int32_t wanted, int32_t* last_result = nullptr) {
  Bytes out;
  std::vector<uint8_t> buf(static_cast<size_t>(wanted));
  // The cap turns a decoder that keeps returning 0 into a test failure instead of a hang. In that
  // case last_result is left as the caller set it.
  for (int calls = 0; calls < 1000000; ++calls) {
    // Starting from -1 exposes a Read that leaves the count unset; the std::max below then keeps
    // the copied range from running backwards.
    int32_t delivered = -1;
    const int32_t r = dec.Read(buf.data(), wanted, delivered);
    EXPECT_GE(delivered, 0);
    EXPECT_LE(delivered, wanted);
    EXPECT_EQ(delivered % kMac399BlockAlign, 0);
    // Bytes are taken before the result is looked at, so any that arrive together with the final
    // non-zero result are kept.
    out.insert(out.end(), buf.begin(), buf.begin() + std::max(delivered, 0));
    if (r != 0) {
      if (last_result != nullptr) *last_result = r;
      return out;
    }
  }
  ADD_FAILURE() << "Read never ended";
  return out;
}

// Skips the tests when the shared audio file is absent, but fails them when the reference decode
// has the wrong length, as comparisons against it would mean nothing. dec_ is declared after dir_
// and so is destroyed before the folder its files may lie in.
class DecAPETest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::is_regular_file(test::ApeFixtureDir() / "mac-399.ape")) {
      GTEST_SKIP() << "APE fixtures not found in " << test::ApeFixtureDir()
                   << " (the shared folder beside the repository)";
    }
    ASSERT_EQ(test::Mac399Reference().size(), static_cast<size_t>(kMac399Blocks * kMac399BlockAlign))
        << "ffmpeg reference decode of mac-399.ape";
  }
  const Bytes& ref() const { return test::Mac399Reference(); }
  test::TempDir dir_;
  DecAPE dec_;
};

TEST_F(DecAPETest, ReadDeliversTheWholeFileAsFfmpegDecodesIt) {
  ASSERT_EQ(dec_.OpenSource(ApeFixture("mac-399.ape")), 0);
  EXPECT_FALSE(dec_.EndOfStream());
  int32_t last = 0;
  // 4,099 bytes is not a whole number of 4-byte blocks: 1,024 blocks per call, never more.
  const Bytes pcm = ReadToEnd(dec_, 4099, &last);
  EXPECT_EQ(pcm.size() / kMac399BlockAlign, static_cast<size_t>(kMac399Blocks));
  EXPECT_TRUE(pcm == ref()) << "differs from ffmpeg's decode";
  EXPECT_EQ(last, 5);
  EXPECT_TRUE(dec_.EndOfStream());
  EXPECT_EQ(dec_.position(), 3550);

  // After the end: still 5 with nothing; a seek makes data readable but the flag stays.
  uint8_t buf[64];
  // Preset to -1 so that the 0 checked below must have been written by Read.
  int32_t delivered = -1;
  EXPECT_EQ(dec_.Read(buf, sizeof buf, delivered), 5);
  EXPECT_EQ(delivered, 0);
  // SeekTo takes the mode by reference, which is why a variable is needed. Mode 1 counts in
  // seconds, and 0 is the start.
  int32_t mode = 1;
  ASSERT_EQ(dec_.SeekTo(0, mode), 0);
  EXPECT_EQ(dec_.Read(buf, sizeof buf, delivered), 0);
  EXPECT_EQ(delivered, 64);
  EXPECT_EQ(std::memcmp(buf, ref().data(), sizeof buf), 0);
  EXPECT_TRUE(dec_.EndOfStream());
  // A request smaller than one block delivers nothing and does not end the stream.
  ASSERT_EQ(dec_.OpenSource(ApeFixture("mac-399.ape")), 0);
  // The flag outlived the seek above; opening a file is what clears it.
  EXPECT_FALSE(dec_.EndOfStream());
  EXPECT_EQ(dec_.Read(buf, 3, delivered), 5);
  EXPECT_EQ(delivered, 0);
  EXPECT_FALSE(dec_.EndOfStream());
}

TEST_F(DecAPETest, FormatAndInformation) {
  ASSERT_EQ(dec_.OpenSource(ApeFixture("mac-399.ape")), 0);
  const platform::WAVEFORMATEX& w = *dec_.WFXPointer();
  EXPECT_EQ(w.wFormatTag, 1);
  EXPECT_EQ(w.nChannels, 2);
  EXPECT_EQ(w.nSamplesPerSec, 44100u);
  EXPECT_EQ(w.nBlockAlign, 4);
  // 44,100 blocks a second of 4 bytes each.
  EXPECT_EQ(w.nAvgBytesPerSec, 176400u);
  EXPECT_EQ(w.wBitsPerSample, 16);
  EXPECT_EQ(w.cbSize, 0);
  cSoundInf& info = dec_.Info();
  EXPECT_EQ(info.SampleRate(), 44100);
  EXPECT_EQ(info.channels(), 2);
  EXPECT_EQ(info.bitspersample(), 16);
  EXPECT_EQ(info.Bitrate(), 192000);
  // 156,556 blocks x 1000 / 44,100 is 3550.02, cut to whole milliseconds.
  EXPECT_EQ(info.Duration(), 3550);
  EXPECT_FALSE(info.Force16Bit());
  EXPECT_EQ(dec_.Extensions(), std::vector<std::string>{"ape"});
  EXPECT_TRUE(dec_.Seekable());

  // position is asked afresh: 1.5 s in after 66,150 blocks.
  std::vector<uint8_t> buf(66150 * kMac399BlockAlign);
  int32_t delivered = 0;
  size_t total = 0;
  // Read may deliver less than asked, so the request shrinks to what is still missing and the
  // total lands on exactly 66,150 blocks. Each call overwrites the start of the buffer, since only
  // the count matters here.
  while (total < buf.size() &&
         dec_.Read(buf.data(), static_cast<int32_t>(buf.size() - total), delivered) == 0)
    total += static_cast<size_t>(delivered);
  ASSERT_EQ(total, buf.size());
  // info was fetched before the reads, yet it reports the new position.
  EXPECT_EQ(info.position(), 1500);
}

// Mode 0 takes a percentage from 0 to 100 and mode 1 whole seconds within the file's 3.55. Values
// outside these ranges give 3 and leave the position alone. The other modes tried, 7 and 2, go to
// the start whatever the value. Three seconds compute to block 132,300.85 and land on 132,301, so
// the fraction is not simply cut off.
TEST_F(DecAPETest, SeekToLandsOnTheBlockItNames) {
  const struct {
    int32_t value, mode, result;
    int64_t block;  // where the next Read starts; 1000 = unmoved
  } cases[] = {
      {100, 0, 0, kMac399Blocks}, {0, 1, 0, 0},         {50, 0, 0, 78278},
      {2, 1, 0, 88201},  // 156,556 / 100 x (2 / 3.55 x 100) = 88,200.56
      {3, 1, 0, 132301}, {5, 7, 0, 0},                  {-3, 2, 0, 0},
      {101, 0, 3, 1000}, {-1, 0, 3, 1000},              {4, 1, 3, 1000}, {-1, 1, 3, 1000},
  };
  for (const auto& c : cases) {
    // Reopening clears the end flag, and reading 1000 blocks first moves off the start. Otherwise
    // a refused seek could not be told from one that went to block 0.
    ASSERT_EQ(dec_.OpenSource(ApeFixture("mac-399.ape")), 0);
    std::vector<uint8_t> buf(1000 * kMac399BlockAlign);
    int32_t delivered = 0;
    ASSERT_EQ(dec_.Read(buf.data(), static_cast<int32_t>(buf.size()), delivered), 0);
    ASSERT_EQ(delivered, 4000);

    int32_t mode = c.mode;
    EXPECT_EQ(dec_.SeekTo(c.value, mode), c.result) << c.value << "/" << c.mode;
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(dec_.position(), static_cast<int32_t>(c.block * 1000 / 44100)) << c.value << "/" << c.mode;
    const int32_t r = dec_.Read(buf.data(), 400, delivered);
    // A seek to 100 percent succeeds but leaves no samples to compare; the flag goes up on the
    // read that finds nothing.
    if (c.block == kMac399Blocks) {
      EXPECT_EQ(r, 5);
      EXPECT_EQ(delivered, 0);
      EXPECT_TRUE(dec_.EndOfStream());
      continue;
    }
    ASSERT_EQ(r, 0);
    ASSERT_EQ(delivered, 400);
    EXPECT_EQ(std::memcmp(buf.data(), ref().data() + c.block * kMac399BlockAlign, 400), 0)
        << c.value << "/" << c.mode << ": not the samples of block " << c.block;
  }
}

TEST_F(DecAPETest, ClosedDecoderCallsNothing) {
  uint8_t buf[16];
  int32_t delivered = -1;
  int32_t mode = 0;
  EXPECT_EQ(dec_.Read(buf, sizeof buf, delivered), 5);
  EXPECT_EQ(delivered, 0);
  // A seek without an open file reports success although there is nothing to move.
  EXPECT_EQ(dec_.SeekTo(50, mode), 0);
  EXPECT_EQ(dec_.position(), 0);
  EXPECT_EQ(dec_.CloseSource(), 0);
  ASSERT_EQ(dec_.OpenSource(ApeFixture("mac-399.ape")), 0);
  EXPECT_EQ(dec_.CloseSource(), 0);
  // Closing twice is allowed and gives the same result.
  EXPECT_EQ(dec_.CloseSource(), 0);
  EXPECT_EQ(dec_.Read(buf, sizeof buf, delivered), 5);
  EXPECT_EQ(delivered, 0);
}

TEST_F(DecAPETest, OpenSourceRefusals) {
  test::WriteBytes(dir_.file("text.ape"), {'n', 'o', 't', ' ', 'a', 'p', 'e'});
  std::filesystem::create_directory(dir_.path() / "folder.ape");
  // One tag is enough to show which refusals leave the earlier file's tags in place.
  const std::string tagged = TaggedCopy(dir_, TagOf({{"Artist", "A"}}));
  uint8_t buf[16];
  int32_t delivered = 0;

  // Not decodable: the previous file is closed, its tags stay.
  ASSERT_EQ(dec_.OpenSource(tagged), 0);
  EXPECT_EQ(dec_.OpenSource(dir_.file("text.ape")), 1);
  EXPECT_EQ(dec_.Read(buf, sizeof buf, delivered), 5);
  EXPECT_EQ(dec_.Tags().TagCount(), 1);

  // Missing or not a file: refused before anything else, so the open file plays on.
  for (const std::string& path : {dir_.file("missing.ape"), dir_.file("folder.ape")}) {
    // Each path starts from a freshly opened file, so a successful Read afterwards proves that the
    // refused open did not close it.
    ASSERT_EQ(dec_.OpenSource(tagged), 0);
    EXPECT_EQ(dec_.OpenSource(path), 1) << path;
    EXPECT_EQ(dec_.Read(buf, sizeof buf, delivered), 0) << path;
    EXPECT_EQ(dec_.Tags().TagCount(), 1) << path;
  }
}

TEST_F(DecAPETest, TagItemsComeOutInOrderWithKeysAsStored) {
  using namespace std::string_literals;
  // The s suffix on the Multi value is needed: a plain literal would end at its first zero byte
  // and the second part would never reach the file.
  const std::vector<std::pair<std::string, std::string>> items = {
      {"Artist", "Some Artist"}, {"Title", "A Title"}, {"Album", "The Album"}, {"Year", "1999"},
      {"Genre", "Ambient"},      {"Comment", "Björk – ünïcode"},  // UTF-8 bytes stay as they are
      {"Multi", "first\0second"s}, {"Track", "7"}};
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Artist", "Some Artist"}, {"Title", "A Title"}, {"Album", "The Album"}, {"Year", "1999"},
      {"Genre", "Ambient"},      {"Comment", "Björk – ünïcode"}, {"Multi", "first"}, {"Track", "7"}};

  // The whole value is stored under its full length, so the cut to "first" in the expected list
  // happens when the tag is read.
  Tag tag = TagOf(items);
  ASSERT_EQ(dec_.OpenSource(TaggedCopy(dir_, tag)), 0);
  EXPECT_EQ(TagsOf(dec_), expected);
  // The audio is not disturbed by the tag behind it.
  EXPECT_TRUE(ReadToEnd(dec_, 65536) == ref());

  // A header block before the items is not part of the tag area.
  tag.with_header = true;
  ASSERT_EQ(dec_.OpenSource(TaggedCopy(dir_, tag, "with-header.ape")), 0);
  EXPECT_EQ(TagsOf(dec_), expected);

  // Every open replaces the tags; files without a tag at their very end give none.
  for (const char* name : {"mac-399.ape", "mac-399-tagged.ape", "mac-399-id3v2.ape"}) {
    ASSERT_EQ(dec_.OpenSource(TaggedCopy(dir_, tag)), 0);
    // Eight tags are confirmed first, so the 0 after the next open shows that they were cleared
    // and not merely absent.
    ASSERT_EQ(dec_.Tags().TagCount(), 8);
    ASSERT_EQ(dec_.OpenSource(ApeFixture(name)), 0) << name;
    EXPECT_EQ(dec_.Tags().TagCount(), 0) << name;
  }
  // The file behind the ID3v2 tag is the same audio.
  EXPECT_TRUE(ReadToEnd(dec_, 65536) == ref());
}

TEST_F(DecAPETest, DamagedTagRaisesItsErrorAndKeepsTheFileOpen) {
  const Bytes artist = Item("Artist", "A");
  Bytes two_items = artist;
  const Bytes title = Item("Title", "T");
  two_items.insert(two_items.end(), title.begin(), title.end());
  // The item is 8 + 7 + 1 + 40,000 = 40,016 bytes long. It is the item placed behind it that
  // starts too far in.
  const Bytes big = Item("Comment", std::string(40000, 'c'));  // ends past position 32767
  Bytes after_big = big;
  after_big.insert(after_big.end(), artist.begin(), artist.end());

  // Two kinds of damage raise two errors. Sizes and counts that point outside the stored bytes
  // give SubscriptOutOfRange, such as a value of 50 bytes where 1 is stored, or a size of 31 that
  // cannot hold the 32-byte footer. Counts or positions above 32767, the largest signed 16-bit
  // number, give Overflow.
  const struct {
    const char* what;
    Tag tag;
    int32_t error;
  } cases[] = {
      {"value runs past the area", {Item("Artist", "A", 50), 1}, errc::SubscriptOutOfRange},
      {"key without its zero byte", {Item("Artist", "", 0, false), 1}, errc::SubscriptOutOfRange},
      {"more items counted than stored", {two_items, 3}, errc::SubscriptOutOfRange},
      {"tag size beyond the file", {artist, 1, 200000}, errc::SubscriptOutOfRange},
      {"tag size below the footer", {artist, 1, 31}, errc::SubscriptOutOfRange},
      {"item count 32768", {artist, 32768}, errc::Overflow},
      {"item count 0xFFFFFFFF", {artist, 0xFFFFFFFFu}, errc::Overflow},
      {"item past position 32767", {after_big, 2}, errc::Overflow},
      {"key past position 32767", {Item(std::string(33000, 'k'), "v"), 1}, errc::Overflow},
  };
  for (const auto& c : cases) {
    // A good tag is loaded first under another file name, so that the count of 0 after the error
    // shows the old tags are gone even though the new ones failed.
    ASSERT_EQ(dec_.OpenSource(TaggedCopy(dir_, TagOf({{"Old", "tag"}}), "good.ape")), 0);
    const std::string path = TaggedCopy(dir_, c.tag);
    try {
      dec_.OpenSource(path);
      // Reached only when OpenSource returns normally, which would mean the damage went unnoticed.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), c.error) << c.what;
    }
    EXPECT_EQ(dec_.Tags().TagCount(), 0) << c.what;
    // The decompressor stays open: the file's audio still reads.
    uint8_t buf[400];
    int32_t delivered = 0;
    EXPECT_EQ(dec_.Read(buf, sizeof buf, delivered), 0) << c.what;
    EXPECT_EQ(delivered, 400) << c.what;
    EXPECT_EQ(std::memcmp(buf, ref().data(), sizeof buf), 0) << c.what;
  }
  // Items that fill the area up to position 32767 exactly are fine.
  const Bytes edge = Item("K", std::string(32767 - 10, 'v'));
  ASSERT_EQ(edge.size(), 32767u);
  ASSERT_EQ(dec_.OpenSource(TaggedCopy(dir_, Tag{edge, 1})), 0);
  ASSERT_EQ(dec_.Tags().TagCount(), 1);
  EXPECT_EQ(dec_.Tags().TagItem(1).TagValue().size(), 32757u);
}

TEST_F(DecAPETest, DamagedAudioEnds) {
  const Bytes good = test::ReadBytes(ApeFixture("mac-399.ape"));
  Bytes flipped = good;
  // XOR with a non-zero value is certain to change each of the 64 bytes, whatever they held.
  for (size_t i = 70000; i < 70064; ++i) flipped[i] ^= 0x5A;  // inside the second frame
  // The first frame holds 73,728 blocks, so damage in the second must still let that many through.
  // A cut inside the first frame promises nothing.
  const struct {
    const char* what;
    Bytes file;
    size_t at_least_blocks;  // intact audio before the damage
  } cases[] = {
      {"bytes flipped in frame 2", flipped, 73728},
      {"cut in frame 2", Bytes(good.begin(), good.begin() + 60000), 73728},
      {"cut in frame 1", Bytes(good.begin(), good.begin() + 30000), 0},
  };
  for (const auto& c : cases) {
    test::WriteBytes(dir_.file("damaged.ape"), c.file);
    // Opening succeeds on all three files; the damage shows up when the audio is read.
    ASSERT_EQ(dec_.OpenSource(dir_.file("damaged.ape")), 0) << c.what;
    int32_t last = 0;
    const Bytes pcm = ReadToEnd(dec_, 8192, &last);
    // Damage ends the stream just as a normal end does, so the missing length is what tells them
    // apart.
    EXPECT_EQ(last, 5) << c.what;
    EXPECT_TRUE(dec_.EndOfStream()) << c.what;
    EXPECT_GE(pcm.size(), c.at_least_blocks * kMac399BlockAlign) << c.what;
    EXPECT_LT(pcm.size(), ref().size()) << c.what;
    // What was delivered must be an exact beginning of the reference, so a damaged frame may be
    // dropped but not passed on as wrong samples.
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), ref().begin())) << c.what << ": noise was delivered";
  }
}

}  // namespace
}  // namespace quillon
