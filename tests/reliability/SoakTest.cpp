// SPDX-License-Identifier: MIT
// Long use: one player plays hundreds of short files of one format back to back through ALSA
// (its file plugin over null, which takes audio as fast as it comes). Every file must end in
// exactly one DonePlay with no Err, and the process must not grow: resident memory and open
// descriptors are read after a warm-up and again at the end.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "ReliabilitySupport.hpp"
#include <quillon/player/cPlayer.hpp>
#include "tests/support/AlsaCapture.hpp"

namespace quillon::reliability {
namespace {

constexpr int64_t kMaxGrowth = 2 * 1024 * 1024;

// Plays `paths` one after the other to DonePlay on one player and checks every playback and
// the process's growth from the end of the warm-up to the end of the run.
void PlayBackToBack(const std::string& label, const std::vector<std::string>& paths) {
  testsupport::AlsaCapture capture;
  cPlayer player;
  Events events;
  events.Attach(player);
  ASSERT_EQ(player.Init(), 0);

  // The allocator, ALSA's configuration cache and the decoders' libraries settle during the
  // first files; growth is measured from there.
  const int files = static_cast<int>(paths.size());
  const int warmUp = std::min(30, std::max(1, files / 10));
  int64_t rss0 = 0;
  int fd0 = 0;
  for (int i = 0; i < files; ++i) {
    ASSERT_EQ(events.donePlay, i) << "DonePlay count before " << paths[i];
    ASSERT_EQ(player.PlayStart(paths[i]), 0) << paths[i] << " " << events.ErrList();
    ASSERT_TRUE(RunUntil([&] { return events.donePlay > i; })) << "no DonePlay for " << paths[i];
    ASSERT_TRUE(events.errs.empty()) << paths[i] << ": " << events.ErrList();
    if (i + 1 == warmUp) {
      rss0 = ResidentBytes();
      fd0 = SettledDescriptors();
    }
  }
  platform::PumpMessages();
  EXPECT_EQ(events.donePlay, files);
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_FALSE(capture.Bytes().empty()) << "nothing reached ALSA";

  const int64_t growth = ResidentBytes() - rss0;
  const int fdGrowth = SettledDescriptors() - fd0;
  std::cout << "soak " << label << ": " << files << " files, resident memory growth "
            << growth / 1024 << " KiB, descriptor growth " << fdGrowth << " (after " << warmUp
            << " warm-up files)\n";
  EXPECT_EQ(fdGrowth, 0);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer's own quarantine and shadow memory grow with every allocation; its leak
  // checker watches memory instead.
  (void)kMaxGrowth;
#else
  EXPECT_LT(growth, kMaxGrowth);
#endif
}

// Makes the format's file in `dir`; empty when it cannot be made or the player has no
// decoder for it, with the reason in `why`.
std::string MakePlayable(const Format& f, const ScratchDir& dir, std::string& why) {
  const std::string path = dir.File(std::string(f.name) + "." + f.ext);
  why = MakeFile(f, 0.2, path);
  if (!why.empty()) return "";
  cPlayer probe;
  probe.SetErrHandler([](std::string&, int32_t&, std::string&) {});
  if (probe.Init() != 0) return why = "the player cannot be set up", "";
  const int32_t opened = probe.OpenAudioFile(path);
  if (opened == 2) return why = std::string("no decoder for .") + f.ext + " in the player yet", "";
  if (opened != 0) return why = "the player cannot open it: " + std::to_string(opened), "";
  return path;
}

class Soak : public ::testing::TestWithParam<Format> {};

TEST_P(Soak, PlaysFileAfterFileWithFlatMemoryAndDescriptors) {
  const Format& f = GetParam();
  ScratchDir dir;
  std::string why;
  const std::string first = MakePlayable(f, dir, why);
  if (first.empty()) GTEST_SKIP() << why;
  std::vector<std::string> paths = {first};
  for (int i = 1; i < Scaled(300); ++i) {
    paths.push_back(dir.File(std::to_string(i) + "." + f.ext));
    std::filesystem::copy_file(first, paths.back());
  }
  PlayBackToBack(f.name, paths);
}

INSTANTIATE_TEST_SUITE_P(Formats, Soak, ::testing::ValuesIn(Formats()), FormatName);

// Every format in turn in one process: a decoder must leave nothing behind that the next
// format's playback trips over.
TEST(SoakAllFormats, PlaysEveryFormatInTurnWithFlatMemoryAndDescriptors) {
  ScratchDir dir;
  std::vector<std::string> files;
  std::string left;
  for (const Format& f : Formats()) {
    std::string why;
    if (std::string path = MakePlayable(f, dir, why); !path.empty())
      files.push_back(path);
    else
      left += std::string(" ") + f.name + " (" + why + ")";
  }
  if (!left.empty()) std::cout << "left out:" << left << "\n";
  ASSERT_FALSE(files.empty());
  std::vector<std::string> paths;
  for (int round = 0; round < Scaled(300); ++round)
    paths.insert(paths.end(), files.begin(), files.end());
  PlayBackToBack(std::to_string(files.size()) + " formats in turn", paths);
}

}  // namespace
}  // namespace quillon::reliability
