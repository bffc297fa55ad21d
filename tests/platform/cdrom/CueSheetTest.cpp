// The CUE sheet parser and the disc image it describes: what rippers write is read, anything
// malformed or inconsistent with the BIN file is refused with an Error, never read out of
// bounds.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/Error.hpp"
#include "platform/cdrom/CueSheet.hpp"
#include "platform/cdrom/DiscImage.hpp"
#include "tests/platform/cdrom/TestDisc.hpp"

namespace {

using quillon::Error;
using quillon::platform::CueSheet;
using quillon::platform::DiscImage;
using quillon::platform::ParseCueSheet;
namespace td = quillon::testdisc;

const char kRipperSheet[] =
    "\xEF\xBB\xBFREM GENRE \"Art Rock\"\r\n"
    "REM DATE 1999\r\n"
    "PERFORMER \"Some Band\"\r\n"
    "TITLE \"An Album\"\r\n"
    "FILE \"An Album (Disc 1).bin\" BINARY\r\n"
    "  TRACK 01 AUDIO\r\n"
    "    TITLE \"First\"\r\n"
    "    FLAGS DCP PRE\r\n"
    "    INDEX 01 00:00:00\r\n"
    "  track 02 audio\r\n"
    "    ISRC ABCDE1234567\r\n"
    "    INDEX 00 03:10:20\r\n"
    "    INDEX 01 03:12:20\r\n"
    "  TRACK 03 MODE1/2352\r\n"
    "    FLAGS 4CH\r\n"
    "    INDEX 01 10:00:74\r\n";

TEST(CueSheet, ReadsWhatRippersWrite) {
  const CueSheet s = ParseCueSheet(kRipperSheet);
  EXPECT_EQ(s.file, "An Album (Disc 1).bin");
  ASSERT_EQ(s.tracks.size(), 3u);
  EXPECT_EQ(s.tracks[0].number, 1);
  EXPECT_TRUE(s.tracks[0].audio);
  EXPECT_EQ(s.tracks[0].flags, 0x3);
  EXPECT_EQ(s.tracks[0].index01, 0);
  EXPECT_EQ(s.tracks[1].index01, 3 * 4500 + 12 * 75 + 20);  // INDEX 00 is not the start
  EXPECT_FALSE(s.tracks[2].audio);
  EXPECT_EQ(s.tracks[2].flags, 0x8);
  EXPECT_EQ(s.tracks[2].index01, 10 * 4500 + 74);
}

TEST(CueSheet, RefusesMalformedSheets) {
  struct Case {
    const char* text;
    const char* why;  // part of the error's description
  };
  const Case cases[] = {
      {"TRACK 01 AUDIO\nINDEX 01 00:00:00\n", "line 1: TRACK before FILE"},
      {"FILE a.bin BINARY\n", "no TRACK"},
      {"  TRACK 01 AUDIO\n", "TRACK before FILE"},
      {"FILE a.bin BINARY\nFILE b.bin BINARY\n", "line 2: only one FILE"},
      {"FILE a.wav WAVE\n", "only BINARY"},
      {"FILE \"a.bin BINARY\n", "unterminated quote"},
      {"FILE a.bin BINARY\nTRACK 00 AUDIO\n", "outside 1 to 99"},
      {"FILE a.bin BINARY\nTRACK 100 AUDIO\n", "outside 1 to 99"},
      {"FILE a.bin BINARY\nTRACK 01 MODE1/2048\n", "unsupported track mode"},
      {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 03 AUDIO\n", "follow"},
      {"FILE a.bin BINARY\nTRACK 01 AUDIO\nTRACK 02 AUDIO\n", "line 3: the track before"},
      {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 00 00:00:00\n", "last track has no INDEX 01"},
      {"FILE a.bin BINARY\nINDEX 01 00:00:00\n", "INDEX outside a track"},
      {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:60:00\n", "bad time"},
      {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:75\n", "bad time"},
      {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 4294967296:00:00\n", "bad time"},
      {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 -1:00:00\n", "bad time"},
      {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nINDEX 01 00:00:01\n", "second"},
      {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:10\nTRACK 02 AUDIO\nINDEX 01 00:00:10\n",
       "line 5: INDEX 01 must come after"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseCueSheet(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 5);
      EXPECT_NE(e.description().find(c.why), std::string::npos) << e.description();
    }
  }
}

// Damaged sheets are either read or refused with an Error; under the sanitizers this also shows
// that no damage makes the parser read outside its input.
TEST(CueSheet, DamagedSheetsAreReadOrRefused) {
  std::mt19937 rng(12345);
  const std::string base = kRipperSheet;
  for (int round = 0; round < 3000; ++round) {
    std::string s = base;
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits && !s.empty(); ++e) {
      const size_t at = rng() % s.size();
      switch (rng() % 3) {
        case 0: s[at] = static_cast<char>(rng()); break;
        case 1: s.erase(at, 1 + rng() % 8); break;
        default: s.insert(at, 1, "\":\n 0"[rng() % 5]);
      }
    }
    try {
      const CueSheet sheet = ParseCueSheet(s);
      ASSERT_FALSE(sheet.tracks.empty());
      for (const auto& t : sheet.tracks) ASSERT_GE(t.index01, 0);
    } catch (const Error& e) {
      ASSERT_EQ(e.number(), 5);
    }
  }
}

class DiscImageFiles : public ::testing::Test {
 protected:
  void WriteSheet(const std::string& name, const std::string& text) {
    std::ofstream(dir_.path() + "/" + name, std::ios::binary) << text;
  }
  void WriteBin(const std::string& name, uint64_t bytes) {
    std::ofstream(dir_.path() + "/" + name, std::ios::binary).close();
    std::filesystem::resize_file(dir_.path() + "/" + name, bytes);
  }
  td::ScratchDir dir_;
};

TEST_F(DiscImageFiles, LaysOutTracksUpToTheEndOfTheBin) {
  WriteSheet("d.cue",
             "FILE \"d.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
             "TRACK 02 MODE1/2352\nFLAGS DCP\nINDEX 01 00:00:20\n");
  WriteBin("d.bin", 30 * 2352 + 1000);  // the partial sector at the end is left out
  const DiscImage image(dir_.path() + "/d.cue");
  ASSERT_EQ(image.Tracks().size(), 2u);
  EXPECT_EQ(image.Tracks()[1].startLBA, 20);
  EXPECT_EQ(image.Tracks()[1].control, 0x6);
  EXPECT_EQ(image.LeadOutLBA(), 30);
  EXPECT_EQ(image.TrackAt(19)->number, 1);
  EXPECT_EQ(image.TrackAt(29)->number, 2);
  EXPECT_EQ(image.TrackAt(30), nullptr);
  EXPECT_EQ(image.TrackAt(-1), nullptr);
  uint8_t sector[2352];
  EXPECT_TRUE(image.ReadSectors(29, 1, sector));
  EXPECT_FALSE(image.ReadSectors(29, 2, sector));
}

TEST_F(DiscImageFiles, RefusesImagesThatDoNotHoldTheirTracks) {
  struct Case {
    const char* name;
    bool writeSheet;
    uint64_t binBytes;  // 0: no BIN file at all
    int error;
  };
  const Case cases[] = {
      {"sheet missing", false, 100 * 2352, 53},
      {"BIN missing", true, 0, 53},
      {"BIN ends at the last track's start", true, 20 * 2352 + 2351, 5},
      {"BIN empty", true, 1, 5},
      {"disc past 89:59:74", true, uint64_t{404850} * 2352, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_.path() + "/x.cue");
    std::filesystem::remove(dir_.path() + "/x.bin");
    if (c.writeSheet)
      WriteSheet("x.cue",
                 "FILE x.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                 "TRACK 02 AUDIO\nINDEX 01 00:00:20\n");
    if (c.binBytes > 0) WriteBin("x.bin", c.binBytes);
    try {
      DiscImage image(dir_.path() + "/x.cue");
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), c.error) << e.description();
    }
  }
  // The longest disc that still fits is accepted.
  WriteBin("x.bin", uint64_t{404849} * 2352);
  EXPECT_EQ(DiscImage(dir_.path() + "/x.cue").LeadOutLBA(), 404849);
}

}  // namespace
