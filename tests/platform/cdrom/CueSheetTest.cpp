// SPDX-License-Identifier: MIT
// The CUE sheet parser and the disc image it describes: what rippers write is read, anything
// malformed or inconsistent with the BIN file is refused with an Error, never read out of
// bounds.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <sys/stat.h>

#include <quillon/platform/Error.hpp>
#include "platform/cdrom/CueSheet.hpp"
#include "platform/cdrom/DiscImage.hpp"
#include "tests/platform/cdrom/TestDisc.hpp"

namespace {

using quillon::Error;
using quillon::platform::CueSheet;
using quillon::platform::DiscImage;
using quillon::platform::ParseCueSheet;
namespace td = quillon::testdisc;
using namespace std::string_literals;

// This sheet gathers habits the parser must accept: a UTF-8 byte order mark, CRLF line ends,
// lower-case keywords, indentation, and quoted names with spaces. The damage test below also
// starts from it, so a change here alters both tests.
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
  ASSERT_EQ(s.files.size(), 1u);
  EXPECT_EQ(s.files[0].name, "An Album (Disc 1).bin");
  ASSERT_EQ(s.tracks.size(), 3u);
  EXPECT_EQ(s.tracks[0].number, 1);
  EXPECT_TRUE(s.tracks[0].audio);
  // PRE is 0x1, DCP 0x2 and 4CH 0x8, so DCP with PRE gives 0x3.
  EXPECT_EQ(s.tracks[0].flags, 0x3);
  EXPECT_EQ(s.tracks[0].index01.frames, 0);
  // Times become frames at 75 a second and 4500 a minute: 03:10:20 is 13500 + 750 + 20 = 14270.
  EXPECT_EQ(s.tracks[1].index00.frames, 3 * 4500 + 10 * 75 + 20);
  EXPECT_EQ(s.tracks[1].index01.frames, 3 * 4500 + 12 * 75 + 20);  // INDEX 00 is not the start
  EXPECT_FALSE(s.tracks[2].audio);
  EXPECT_EQ(s.tracks[2].flags, 0x8);
  EXPECT_EQ(s.tracks[2].index01.frames, 10 * 4500 + 74);
  // A file index of -1 marks an INDEX 00 that the sheet did not give.
  EXPECT_EQ(s.tracks[2].index00.file, -1);
}

TEST(CueSheet, RefusesMalformedSheets) {
  struct Case {
    // A std::string, because some sheets hold a NUL byte: the s suffix on those literals keeps the
    // text after it, which a plain literal would lose.
    std::string text;
    const char* why;  // part of the error's description
  };
  // Line numbers count from 1 and name the line where the fault shows: a track without INDEX 01 is
  // noticed at the next TRACK line, or at the end of the sheet for the last track. Equal times are
  // refused as well as falling ones. 4294967296 is 2^32, which would become 0 if the minutes
  // wrapped in 32 bits.
  const Case cases[] = {
      {"TRACK 01 AUDIO\nINDEX 01 00:00:00\n", "line 1: TRACK before FILE"},
      {"FILE a.bin BINARY\n", "no TRACK"},
      {"  TRACK 01 AUDIO\n", "TRACK before FILE"},
      {"FILE a.mp3 MP3\n", "line 1: unsupported file type MP3"},
      {"FILE \"\" BINARY\n", "needs a name"},
      {"FILE \"a.bin\0.cue\" BINARY\n"s, "line 1: FILE name holds a NUL byte"},
      {"FILE a.bin\0x BINARY\n"s, "NUL"},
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
      {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:10\nTRACK 02 AUDIO\nINDEX 00 00:00:05\n",
       "line 5: INDEX 00 must come after"},
      {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 00 00:00:10\nINDEX 01 00:00:10\n",
       "line 4: INDEX 01 must come after the track's INDEX 00"},
      {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nINDEX 00 00:00:00\n", "INDEX 00 must come first"},
      {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 02 00:00:00\n", "INDEX 02 before INDEX 01"},
      {"FILE a.bin BINARY\nPREGAP 00:02:00\n", "PREGAP outside a track"},
      {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nPREGAP 00:02:00\n",
       "line 4: PREGAP must come before"},
      {"FILE a.bin BINARY\nTRACK 01 AUDIO\nPREGAP 00:02:00\nPREGAP 00:02:00\n", "second PREGAP"},
      {"FILE a.bin BINARY\nTRACK 01 AUDIO\nPREGAP 2\n", "bad time 2"},
      {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nPOSTGAP\n", "POSTGAP needs a time"},
      // A later file cannot go back before the track of an earlier one.
      {"FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:10\nFILE b.bin BINARY\n"
       "TRACK 02 AUDIO\nINDEX 01 00:00:00\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n",
       "line 8: INDEX 01 must come after"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      (void)ParseCueSheet(c.text);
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
  // The fixed seed gives the same edits on each run, so a failing round can be repeated.
  std::mt19937 rng(12345);
  const std::string base = kRipperSheet;
  for (int round = 0; round < 3000; ++round) {
    std::string s = base;
    const int edits = 1 + static_cast<int>(rng() % 6);
    // Erasing may empty the text, and rng() % s.size() would then divide by zero.
    for (int e = 0; e < edits && !s.empty(); ++e) {
      const size_t at = rng() % s.size();
      // An edit overwrites one byte with an arbitrary value, erases 1 to 8 bytes, or inserts a
      // quote, colon, newline, space or zero, characters that change how the sheet splits into
      // lines and fields. erase stops at the end of the string by itself.
      switch (rng() % 3) {
        case 0: s[at] = static_cast<char>(rng()); break;
        case 1: s.erase(at, 1 + rng() % 8); break;
        default: s.insert(at, 1, "\":\n 0"[rng() % 5]);
      }
    }
    try {
      const CueSheet sheet = ParseCueSheet(s);
      ASSERT_FALSE(sheet.tracks.empty());
      for (const auto& t : sheet.tracks) ASSERT_GE(t.index01.file, 0);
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
  // Creates or truncates the file, then sets its length without writing data, so the contents read
  // as zeros and even a disc of some 950 MB is quick to make.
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
  // The data track contributes 0x4 and DCP 0x2.
  EXPECT_EQ(image.Tracks()[1].control, 0x6);
  EXPECT_EQ(image.LeadOutLBA(), 30);
  EXPECT_EQ(image.TrackAt(19)->number, 1);
  EXPECT_EQ(image.TrackAt(29)->number, 2);
  EXPECT_EQ(image.TrackAt(30), nullptr);
  EXPECT_EQ(image.TrackAt(-1), nullptr);
  uint8_t sector[2352];
  EXPECT_TRUE(image.ReadSectors(29, 1, sector));
  // Sector 30 does not exist. The buffer has room for one sector, so the refusal must come before
  // a second one is written.
  EXPECT_FALSE(image.ReadSectors(29, 2, sector));
}

TEST_F(DiscImageFiles, RefusesImagesThatDoNotHoldTheirTracks) {
  struct Case {
    const char* name;
    bool writeSheet;
    uint64_t binBytes;  // 0: no BIN file at all
    int error;
  };
  // 20 * 2352 + 2351 bytes hold 20 whole sectors, 0 to 19, so track 2 at sector 20 would have no
  // length. The empty BIN has 1 byte because 0 stands for no file, and 1 byte is no whole sector
  // either. Disc addresses run 150 frames ahead of the LBA: 89:59:74 is frame 404999, or LBA
  // 404849, so a lead-out at 404850 is one too far.
  const Case cases[] = {
      {"sheet missing", false, 100 * 2352, 53},
      {"BIN missing", true, 0, 53},
      {"BIN ends at the last track's start", true, 20 * 2352 + 2351, 5},
      {"BIN empty", true, 1, 5},
      {"disc past 89:59:74", true, uint64_t{404850} * 2352, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before wrote, so that a missing file is really missing; removing an
    // absent file is no error.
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
  // Uses the x.cue left by the last case, so that case must write a sheet.
  EXPECT_EQ(DiscImage(dir_.path() + "/x.cue").LeadOutLBA(), 404849);
}

// Disc layouts as rippers write them. Each track is some INDEX 00 gap and its audio, both held
// in the files, plus PREGAP and POSTGAP silence that no file holds; the test lays out the disc
// it expects on its own and compares every track's sectors byte for byte with it.
struct LayoutTrack {
  // Lengths are in sectors. The case tables fill these fields by position, so their order must not
  // change.
  int32_t pregap = 0, gap00 = 0, audio = 10, postgap = 0;
  // A new FILE starts with this track: before its TRACK line, or (gapInPrevious) between its
  // INDEX 00 and INDEX 01, so that the gap is the end of the file before.
  bool newFile = false;
  // Has an effect only together with newFile, and not on the first track, which opens its file
  // before its TRACK line.
  bool gapInPrevious = false;
  quillon::platform::CueFileType type = quillon::platform::CueFileType::Binary;
};

// Write builds the sheet, the files and the expected disc side by side from one list of tracks,
// without the parser or DiscImage, so a mistake in either cannot hide in the expectation.
class DiscLayouts : public ::testing::Test {
 protected:
  // Writes the sheet and its files into the scratch folder; answers the expected disc (every
  // sector from LBA 0 to the lead-out) and each track's start.
  std::vector<uint8_t> Write(const std::vector<LayoutTrack>& tracks, int32_t trimLastWave,
                             std::vector<int32_t>& starts) {
    using quillon::platform::CueFileType;
    struct File {
      CueFileType type;
      std::vector<uint8_t> bytes;
    };
    std::vector<File> files;
    std::vector<uint8_t> disc;
    std::string sheet = "REM COMMENT \"layout test\"\r\n";
    uint32_t counter = 0;
    // Takes a length in bytes, not sectors, so it can be fed a file's current size; the callers
    // with a sector count multiply first. 150 sectors give 150 / 4500 = 0, 150 / 75 % 60 = 2 and
    // 150 % 75 = 0, written 00:02:00.
    const auto msf = [](size_t bytes) {
      const size_t f = bytes / td::kSector;
      char t[48];
      std::snprintf(t, sizeof t, "%02zu:%02zu:%02zu", f / 4500, f / 75 % 60, f % 75);
      return std::string(t);
    };
    // The number in the name is the count after adding the file, so the first is f1; the loop that
    // writes the files later builds the same names from the index plus 1.
    const auto newFile = [&](CueFileType type) {
      files.push_back(File{type, {}});
      const std::string name = "f" + std::to_string(files.size()) + (type == CueFileType::Wave ? ".wav" : ".bin");
      sheet += "FILE \"" + name + "\" " + (type == CueFileType::Wave ? "WAVE" : "BINARY") + "\r\n";
    };
    const auto data = [&](int32_t sectors) {
      for (int32_t i = 0; i < sectors * td::kSector; ++i) {
        // counter * 7 alone repeats every 256 bytes; the two divided terms shift the pattern along
        // the disc, so that sectors taken from the wrong place show up.
        const auto b = static_cast<uint8_t>(counter * 7 + counter / 251 + counter / 65521);
        ++counter;
        files.back().bytes.push_back(b);
        disc.push_back(b);
      }
    };
    // Silence goes to the disc alone. From then on file offsets and disc positions differ, which
    // is why index times come from the file's size and track starts from the disc's.
    const auto silence = [&](int32_t sectors) { disc.insert(disc.end(), size_t(sectors) * td::kSector, 0); };
    for (size_t i = 0; i < tracks.size(); ++i) {
      const LayoutTrack& t = tracks[i];
      if (i == 0 || (t.newFile && !t.gapInPrevious)) newFile(t.type);
      char line[48];
      std::snprintf(line, sizeof line, "  TRACK %02zu AUDIO\r\n", i + 1);
      sheet += line;
      if (t.pregap > 0) {
        sheet += "    PREGAP " + msf(size_t(t.pregap) * td::kSector) + "\r\n";
        silence(t.pregap);
      }
      if (t.gap00 > 0) {
        sheet += "    INDEX 00 " + msf(files.back().bytes.size()) + "\r\n";
        data(t.gap00);
      }
      // The gap has gone to the end of the old file; INDEX 01 then reads 00:00:00, counted in the
      // new one.
      if (i > 0 && t.newFile && t.gapInPrevious) newFile(t.type);
      sheet += "    INDEX 01 " + msf(files.back().bytes.size()) + "\r\n";
      // A start is the place of INDEX 01, after PREGAP and gap. In the PREGAP and POSTGAP case the
      // starts are 150, 150 + 12 = 162 and 162 + 7 + 5 = 174.
      starts.push_back(static_cast<int32_t>(disc.size() / td::kSector));
      data(t.audio);
      if (t.postgap > 0) {
        sheet += "    POSTGAP " + msf(size_t(t.postgap) * td::kSector) + "\r\n";
        silence(t.postgap);
      }
    }
    // A WAVE file of the last track cut short of a whole sector: the burner's padding is silence.
    if (trimLastWave > 0) {
      std::vector<uint8_t>& last = files.back().bytes;
      last.resize(last.size() - size_t(trimLastWave));
      // Finds the end of the last track's audio, before its POSTGAP. With 1000 bytes cut, the last
      // audio sector keeps 1352 bytes and ends in 1000 zeros.
      const size_t tail = disc.size() - size_t(tracks.back().postgap) * td::kSector;
      std::fill(disc.begin() + std::ptrdiff_t(tail) - trimLastWave, disc.begin() + std::ptrdiff_t(tail), 0);
    }
    for (size_t f = 0; f < files.size(); ++f) {
      const std::string base = dir_.path() + "/f" + std::to_string(f + 1);
      const std::string raw = files[f].type == CueFileType::Wave ? base + ".raw" : base + ".bin";
      // The temporary stream closes at the end of this statement, so the file is complete before a
      // tool reads it.
      std::ofstream(raw, std::ios::binary)
          .write(reinterpret_cast<const char*>(files[f].bytes.data()), std::streamsize(files[f].bytes.size()));
      if (files[f].type != CueFileType::Wave) continue;
      // The WAVE files come from the tools people rip with, by turns: sox, and ffmpeg (which
      // writes a LIST chunk before the data).
      const std::string cmd =
          f % 2 == 0 ? "sox -q -t raw -r 44100 -e signed -b 16 -c 2 -L '" + raw + "' '" + base + ".wav'"
                     : "ffmpeg -nostdin -loglevel error -y -f s16le -ar 44100 -ac 2 -i '" + raw +
                           "' -c:a pcm_s16le -metadata title=x '" + base + ".wav'";
      if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    }
    std::ofstream(dir_.path() + "/d.cue", std::ios::binary) << sheet;
    sheet_ = sheet;
    return disc;
  }

  td::ScratchDir dir_;
  std::string sheet_;
};

TEST_F(DiscLayouts, EveryTrackHoldsItsSourceByteForByte) {
  using quillon::platform::CueFileType;
  constexpr auto W = CueFileType::Wave;
  constexpr auto B = CueFileType::Binary;
  struct Case {
    const char* name;
    std::vector<LayoutTrack> tracks;
    int32_t trimLastWave = 0;
  };
  // Values stand in the order pregap, gap00, audio, postgap, newFile, gapInPrevious, type. In the
  // mixed case track 2 has a 2-sector PREGAP, a 3-sector gap that ends the first WAVE file, and 7
  // sectors at the start of a BIN. The lone 1000 is trimLastWave, a whole number of 4-byte stereo
  // samples.
  const Case cases[] = {
      {"one BIN", {{0, 0, 12}, {0, 0, 7}, {0, 0, 9}}},
      {"one BIN with INDEX 00 gaps", {{0, 3, 12}, {0, 4, 7}, {0, 2, 9}}},
      {"one BIN with PREGAP and POSTGAP", {{150, 0, 12}, {0, 0, 7}, {5, 0, 9, 3}}},
      {"a BIN per track", {{0, 0, 12}, {0, 0, 7, 0, true}, {0, 0, 9, 0, true}}},
      {"a BIN per track, pregaps",
       {{150, 0, 12}, {2, 0, 7, 0, true}, {0, 0, 9, 0, true}, {4, 0, 3, 0, true}}},
      {"a WAVE per track", {{0, 0, 12, 0, false, false, W}, {0, 0, 7, 0, true, false, W},
                            {0, 0, 9, 0, true, false, W}}},
      {"a WAVE per track, gaps at the start of each file",
       {{0, 0, 12, 0, false, false, W}, {0, 3, 7, 0, true, false, W}, {0, 2, 9, 0, true, false, W}}},
      {"a WAVE per track, gaps at the end of the file before",
       {{0, 0, 12, 0, false, false, W}, {0, 3, 7, 0, true, true, W}, {0, 2, 9, 0, true, true, W}}},
      {"a WAVE per track, pregaps and the last one cut short of a sector",
       {{150, 0, 12, 0, false, false, W}, {6, 0, 7, 0, true, false, W}, {0, 0, 9, 2, true, false, W}},
       1000},
      {"BINARY and WAVE mixed",
       {{0, 0, 12, 0, false, false, W}, {2, 3, 7, 0, true, true, B}, {0, 0, 9, 1, true, false, W},
        {3, 0, 5, 0, true, false, B}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    std::vector<int32_t> starts;
    const std::vector<uint8_t> disc = Write(c.tracks, c.trimLastWave, starts);
    SCOPED_TRACE(sheet_);
    const DiscImage image(dir_.path() + "/d.cue");
    ASSERT_EQ(image.Tracks().size(), c.tracks.size());
    ASSERT_EQ(image.LeadOutLBA(), int32_t(disc.size() / td::kSector));
    for (size_t n = 0; n < starts.size(); ++n) {
      SCOPED_TRACE("track " + std::to_string(n + 1));
      EXPECT_EQ(image.Tracks()[n].startLBA, starts[n]);
      // A stretch runs to the next track's INDEX 01, so it takes in this track's POSTGAP and the
      // next one's PREGAP and gap. What lies before the first start is checked by the loop over
      // single sectors.
      const int32_t end = n + 1 < starts.size() ? starts[n + 1] : image.LeadOutLBA();
      // 0xEE is not silence, so a sector that ReadSectors leaves unfilled cannot pass for a
      // PREGAP.
      std::vector<uint8_t> got(size_t(end - starts[n]) * td::kSector, 0xEE);
      ASSERT_TRUE(image.ReadSectors(starts[n], uint32_t(end - starts[n]), got.data()));
      EXPECT_TRUE(std::equal(got.begin(), got.end(), disc.begin() + std::ptrdiff_t(starts[n]) * td::kSector))
          << "sectors differ";
    }
    // Reads that cross from a file into silence and into the next file, one sector at a time.
    std::vector<uint8_t> sector(td::kSector);
    for (int32_t lba = 0; lba < image.LeadOutLBA(); ++lba) {
      ASSERT_TRUE(image.ReadSectors(lba, 1, sector.data()));
      ASSERT_TRUE(std::equal(sector.begin(), sector.end(), disc.begin() + std::ptrdiff_t(lba) * td::kSector))
          << "sector " << lba;
    }
  }
}

TEST_F(DiscImageFiles, RefusesWaveFilesThatAreNotCdAudio) {
  struct Case {
    const char* name;
    std::string sox;  // the format options of sox's output; empty: a text file
    const char* why;
  };
  const Case cases[] = {
      {"48 kHz", "-r 48000 -b 16 -c 2", "not 44.1 kHz 16-bit stereo"},
      {"mono", "-r 44100 -b 16 -c 1", "not 44.1 kHz 16-bit stereo"},
      {"24-bit", "-r 44100 -b 24 -c 2", "not 44.1 kHz 16-bit stereo"},
      {"float", "-r 44100 -e floating-point -b 32 -c 2", "not 44.1 kHz 16-bit stereo"},
      {"not RIFF", "", "not a RIFF WAVE file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wav = dir_.path() + "/t.wav";
    std::filesystem::remove(wav);
    if (c.sox.empty()) {
      WriteSheet("t.wav", "RIFF\x04\x00\x00\x00WAVX");
    } else {
      const std::string cmd = "sox -q -n " + c.sox + " '" + wav + "' synth 0.1 sine 440";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    WriteSheet("t.cue", "FILE t.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    try {
      DiscImage image(dir_.path() + "/t.cue");
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 5);
      EXPECT_NE(e.description().find(c.why), std::string::npos) << e.description();
      // The message must name the file as well as the reason, as a sheet may list several.
      EXPECT_NE(e.description().find("t.wav"), std::string::npos) << e.description();
    }
  }
}

// A FILE is opened only when it names a regular file: never a directory, a FIFO (which would
// block) or a device (whose open may act on it), and never a name that a NUL would cut.
TEST_F(DiscImageFiles, FilesMustBeRegularFiles) {
  WriteBin("real.bin", 30 * 2352);
  // The FIFO has no writer, so a plain blocking open for reading would hang the test instead of
  // failing it.
  ASSERT_EQ(::mkfifo((dir_.path() + "/fifo.bin").c_str(), 0600), 0);
  std::filesystem::create_directory(dir_.path() + "/dir.bin");
  std::filesystem::create_symlink(dir_.path() + "/real.bin", dir_.path() + "/link.bin");
  struct Case {
    std::string file;
    int error;  // 0: accepted
    const char* why;
  };
  // /dev/zero is expected to fail as not regular, not as missing, so an absolute name is taken as
  // it stands and not looked up beside the sheet. The NUL gives 5 instead of 53 because the parser
  // refuses the name before any file is opened.
  const Case cases[] = {
      {"real.bin", 0, ""},
      {"link.bin", 0, ""},  // a link to a regular file is that file
      {"fifo.bin", 53, "not a regular file"},
      {"/dev/zero", 53, "not a regular file"},
      {"dir.bin", 53, "not a regular file"},
      {"missing.bin", 53, "No such file or directory"},
      {"real.bin\0.cue"s, 5, "NUL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    WriteSheet("r.cue", "FILE \"" + c.file + "\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    try {
      const DiscImage image(dir_.path() + "/r.cue");
      EXPECT_EQ(c.error, 0) << "accepted";
      EXPECT_EQ(image.LeadOutLBA(), 30);
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), c.error) << e.description();
      EXPECT_NE(e.description().find(c.why), std::string::npos) << e.description();
    }
  }
}

}  // namespace
