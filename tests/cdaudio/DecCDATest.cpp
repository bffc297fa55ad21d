// SPDX-License-Identifier: MIT
// The CD track decoder on a system of two virtual drives: a track file finds its track on
// whichever drive holds it and plays exactly that track's samples; malformed files and paths
// are refused before any drive work, and no drive at all means no file is opened.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "cdaudio/DecCDA.hpp"
#include <quillon/cdaudio/TrackFiles.hpp>
#include <quillon/platform/Error.hpp>
#include "platform/cdrom/SgCdromHost.hpp"
#include "platform/cdrom/VirtualDrives.hpp"
#include "tests/cdaudio/TestHost.hpp"
#include "tests/platform/cdrom/TestDisc.hpp"

namespace {

using quillon::DecCDA;
namespace pf = quillon::platform;
namespace td = quillon::testdisc;
using quillon::testhost::TestHost;

// A track file as the shell writes it, for a track of `sectors` from `lba`.
std::vector<uint8_t> TrackFile(int32_t lba, int32_t sectors, uint16_t number = 3) {
  std::vector<uint8_t> h(44, 0);
  const auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  std::memcpy(&h[0], "RIFF", 4);
  put32(4, 36);
  std::memcpy(&h[8], "CDDA", 4);
  std::memcpy(&h[12], "fmt ", 4);
  put32(16, 24);
  h[20] = 1;
  h[22] = uint8_t(number);
  put32(24, 0x12345678);
  put32(28, uint32_t(lba));
  put32(32, uint32_t(sectors));
  const int32_t at = lba + 150;
  h[36] = uint8_t(at % 75), h[37] = uint8_t(at / 75 % 60), h[38] = uint8_t(at / 4500);
  h[40] = uint8_t(sectors % 75), h[41] = uint8_t(sectors / 75 % 60), h[42] = uint8_t(sectors / 4500);
  return h;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> PlayToEnd(DecCDA& d, int32_t& last) {
  std::vector<uint8_t> all, buf(8000);
  for (int guard = 0; guard < 100000; ++guard) {
    int32_t got = 0;
    last = d.Read(buf.data(), 8000, got);
    all.insert(all.end(), buf.begin(), buf.begin() + got);
    if (last != 0) break;
  }
  return all;
}

class DecCDATest : public ::testing::Test {
 protected:
  // Track 3 starts at sector 10 on both discs; only the second's is 7 sectors long.
  DecCDATest()
      : first_(dir_.path(), "first", {{4}, {6}, {9}, {5}}, 1),
        second_(dir_.path(), "second", {{4}, {6}, {75 * 2 + 7}, {5}}, 2),
        a_(first_), b_(second_) {
    std::filesystem::create_directories(dir_.path() + "/deep/er/still");
    track3_ = dir_.path() + "/deep/er/still/Track03.cda";
    WriteFile(track3_, TrackFile(10, 157));
  }
  td::ScratchDir dir_;
  td::TestDisc first_, second_;
  td::Attached a_, b_;
  std::string track3_;
};

TEST_F(DecCDATest, PlaysTheMatchingTrackOfTheSecondDrive) {
  TestHost host(&pf::VirtualDriveHost());
  DecCDA d(host);
  ASSERT_EQ(d.DeviceCount(), 2);
  ASSERT_EQ(d.OpenSource(track3_), 0);
  EXPECT_EQ(d.Duration(), 2093);
  int32_t last = 0;
  EXPECT_EQ(PlayToEnd(d, last), second_.Track(3));
  EXPECT_EQ(last, 5);
  EXPECT_TRUE(d.EndOfStream());
  for (const auto& read : host.Commands(0xBE)) EXPECT_EQ(read.drive, second_.cue());
}

TEST_F(DecCDATest, RefusesFilesThatDoNotMatch) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t answer;
  };
  std::vector<uint8_t> noRiff = TrackFile(10, 157), noFmt = noRiff, noCdda = noRiff;
  noRiff[0] = 'r';
  noFmt[15] = '_';
  noCdda[11] = 'a';
  std::vector<uint8_t> forty = TrackFile(10, 157);
  forty.resize(40);
  std::vector<uint8_t> fifteen = forty;
  fifteen.resize(15);
  const Case cases[] = {
      {"length one frame longer", TrackFile(10, 158), 4},
      {"length one frame shorter", TrackFile(10, 156), 4},
      {"start one sector later", TrackFile(11, 157), 4},
      {"the lead-out as a start", TrackFile(second_.leadOut(), 0), 4},
      {"no RIFF", noRiff, 1},
      {"no fmt", noFmt, 1},
      {"no CDDA", noCdda, 1},
      {"40 bytes: no length", forty, 4},
      {"15 bytes", fifteen, 1},
      {"empty", {}, 1},
  };
  DecCDA d(pf::VirtualDriveHost());
  for (const Case& c : cases) {
    const std::string path = dir_.path() + "/case.cda";
    WriteFile(path, c.bytes);
    EXPECT_EQ(d.OpenSource(path), c.answer) << c.name;
  }
  EXPECT_EQ(d.OpenSource(dir_.path() + "/missing.cda"), 1);
  EXPECT_EQ(d.OpenSource(dir_.path()), 1);  // a folder
}

TEST_F(DecCDATest, TwoBackslashesAnswerOneBeforeTheFileIsOpened) {
  // The file exists (backslashes are ordinary characters in a Linux name) and matches.
  const std::string windowsStyle = dir_.path() + "/D:\\Music\\Track03.cda";
  const std::string rootStyle = dir_.path() + "/D:\\Track03.cda";
  WriteFile(windowsStyle, TrackFile(10, 157));
  WriteFile(rootStyle, TrackFile(10, 157));
  TestHost host(&pf::VirtualDriveHost());
  DecCDA d(host);
  host.log.clear();
  EXPECT_EQ(d.OpenSource(windowsStyle), 1);
  EXPECT_TRUE(host.log.empty());
  EXPECT_EQ(d.OpenSource(rootStyle), 0);
}

TEST_F(DecCDATest, ForwardsTheDriveOperations) {
  DecCDA d(pf::VirtualDriveHost());
  EXPECT_EQ(d.DeviceChar(1), second_.cue());
  EXPECT_EQ(d.DeviceName(1), "QUILLON  VIRTUAL CD-ROM   1.0 ");
  EXPECT_FALSE(d.DiscPresent());  // nothing selected yet
  EXPECT_EQ(d.toc(), nullptr);
  ASSERT_TRUE(d.SelectDevice(1));
  EXPECT_FALSE(d.SelectDevice(2));
  ASSERT_NE(d.toc(), nullptr);
  EXPECT_EQ(d.toc()->track(4)->StartLBA(), 10 + 157);
  EXPECT_TRUE(d.DiscPresent());
  EXPECT_TRUE(d.OpenCD());
  EXPECT_FALSE(d.DiscPresent());
  EXPECT_EQ(d.OpenSource(track3_), 4);  // the second disc is out
  EXPECT_TRUE(d.CloseCD());
  EXPECT_EQ(d.OpenSource(track3_), 0);
}

TEST(DecCDAAnswers, FixedBeforeAnyFileIsOpen) {
  TestHost nothing(nullptr);
  DecCDA d(nothing);
  EXPECT_TRUE(d.Seekable());
  EXPECT_TRUE(d.Force16Bit());
  EXPECT_EQ(d.Tags().TagCount(), 0);
  EXPECT_EQ(d.Extensions(), std::vector<std::string>{"cda"});
  EXPECT_EQ(&d.Info(), static_cast<quillon::cSoundInf*>(&d));
  EXPECT_EQ(d.SampleRate(), 44100);
  EXPECT_EQ(d.channels(), 2);
  EXPECT_EQ(d.bitspersample(), 16);
  EXPECT_EQ(d.Bitrate(), 1411200);
  EXPECT_EQ(d.WFXPointer()->nAvgBytesPerSec, 176400u);
  EXPECT_EQ(d.CloseSource(), 0);
}

// No drive at all, through the kernel path: nothing is found, and OpenSource answers 4 even
// for a file that does not exist, so it never looked at it.
TEST(DecCDAWithoutDrives, AnswersFourWithoutTouchingTheFile) {
  td::ScratchDir dir;
  std::filesystem::create_directory(dir.path() + "/dev");
  pf::SgCdromHost noDrives(dir.path() + "/info", dir.path() + "/dev");
  DecCDA d(noDrives);
  EXPECT_EQ(d.DeviceCount(), 0);
  EXPECT_EQ(d.OpenSource(dir.path() + "/missing.cda"), 4);
  EXPECT_EQ(d.OpenSource("C:\\x\\y.cda"), 4);

  // The same on this machine's own drives, where it has none.
  if (!pf::SgCdromHost().ListDrives().empty() || !pf::VirtualDriveNames().empty())
    GTEST_SKIP() << "this machine has CD drives";
  DecCDA system;
  EXPECT_EQ(system.DeviceCount(), 0);
  EXPECT_EQ(system.OpenSource(dir.path() + "/missing.cda"), 4);
}

// The track files written for the first drive with an audio disc open and play.
TEST(TrackFiles, WrittenFilesOpenAndPlay) {
  td::ScratchDir dir;
  const td::TestDisc dataOnly(dir.path(), "data", {{20, false}}, 5);
  const td::TestDisc mixed(dir.path(), "mixed", {{8}, {75 * 61 + 3}, {30, false}}, 6, false);
  const td::Attached a(dataOnly), b(mixed);
  const std::string out = dir.path() + "/out";
  std::filesystem::create_directory(out);

  const std::vector<std::string> written = quillon::WriteTrackFiles(out);
  ASSERT_EQ(written, (std::vector<std::string>{out + "/Track01.cda", out + "/Track02.cda"}));
  std::ifstream in(written[1], std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<uint8_t> expected = TrackFile(8, 75 * 61 + 3, 2);
  // The disc identifier: the tracks' packed start positions 00:02:00, 00:02:08 and 01:03:11
  // added up.
  const uint32_t serial = 0x000200 + 0x000208 + 0x01030B;
  for (int i = 0; i < 4; ++i) expected[24 + size_t(i)] = uint8_t(serial >> (8 * i));
  EXPECT_EQ(bytes, expected);

  DecCDA d;  // the system's drives, which include the virtual ones
  for (size_t i = 0; i < written.size(); ++i) {
    ASSERT_EQ(d.OpenSource(written[i]), 0) << written[i];
    int32_t last = 0;
    EXPECT_EQ(PlayToEnd(d, last).size(), i == 0 ? 8u * 2352 : (75u * 61 + 3) * 2352);
  }

  try {
    quillon::WriteTrackFiles(out + "/none");
    ADD_FAILURE() << "no such folder";
  } catch (const quillon::Error& e) {
    EXPECT_EQ(e.number(), 76);
  }
}

TEST(TrackFiles, NoAudioDiscIsAnError) {
  td::ScratchDir dir;
  const td::TestDisc dataOnly(dir.path(), "data", {{20, false}}, 5);
  const td::Attached a(dataOnly);
  try {
    quillon::WriteTrackFiles(dir.path());
    ADD_FAILURE() << "wrote files for a data disc";
  } catch (const quillon::Error& e) {
    EXPECT_EQ(e.number(), 53);
  }
}

// Whatever stands where a track file goes is replaced only when it is a regular file; a link
// is never followed (its target keeps its bytes), and a refusal writes no track file at all.
TEST(TrackFiles, OnlyRegularFilesAreReplaced) {
  namespace fs = std::filesystem;
  td::ScratchDir dir;
  const td::TestDisc disc(dir.path(), "d", {{8}, {9}}, 7);
  const td::Attached a(disc);
  const std::string out = dir.path() + "/out";
  const std::string victim = dir.path() + "/victim";
  const std::string victimDir = dir.path() + "/victimdir";
  struct Case {
    const char* name;
    std::function<void(const std::string& place)> plant;
    bool replaced;  // false: refused with Error 75
  };
  const Case cases[] = {
      {"nothing there", [](const std::string&) {}, true},
      {"an older regular file", [](const std::string& p) { std::ofstream(p) << "older and longer than a track file, by far: 0123456789"; }, true},
      {"a hard link to another file", [&](const std::string& p) { fs::create_hard_link(victim, p); }, true},
      {"a symlink to a file", [&](const std::string& p) { fs::create_symlink(victim, p); }, false},
      {"a symlink to a folder", [&](const std::string& p) { fs::create_directory_symlink(victimDir, p); }, false},
      {"a dangling symlink", [&](const std::string& p) { fs::create_symlink(dir.path() + "/nowhere", p); }, false},
      {"a folder", [](const std::string& p) { fs::create_directory(p); }, false},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out);
    fs::remove_all(victimDir);
    fs::create_directory(out);
    fs::create_directory(victimDir);
    std::ofstream(victim) << "the victim's bytes";
    c.plant(out + "/Track02.cda");
    try {
      const std::vector<std::string> written = quillon::WriteTrackFiles(out);
      EXPECT_TRUE(c.replaced) << "written through what was there";
      ASSERT_EQ(written.size(), 2u);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(written[1])));
      EXPECT_EQ(fs::file_size(written[1]), 44u);
    } catch (const quillon::Error& e) {
      EXPECT_FALSE(c.replaced) << e.description();
      EXPECT_EQ(e.number(), 75);
      EXPECT_NE(e.description().find("Track02.cda"), std::string::npos) << e.description();
      EXPECT_FALSE(fs::exists(fs::symlink_status(out + "/Track01.cda"))) << "a refusal wrote track 1";
    }
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the victim's bytes");
    EXPECT_TRUE(fs::is_empty(victimDir));
    EXPECT_FALSE(fs::exists(dir.path() + "/nowhere"));
    // No temporary file is left behind.
    for (const auto& e : fs::directory_iterator(out))
      EXPECT_EQ(e.path().filename().string().rfind(".TrackFile-", 0), std::string::npos) << e.path();
  }
}

}  // namespace
