// SPDX-License-Identifier: MIT
// The FFmpeg module is loaded only when a format needs it, and a missing module is answered
// as the layers answer when FFmpeg cannot be used.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/acm/acm.hpp"
#include "platform/media/FFmpegModule.hpp"
#include "platform/media/IWMSyncReader.hpp"

namespace quillon::platform {
namespace {

namespace fs = std::filesystem;

bool Mapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream all;
  all << maps.rdbuf();
  return all.str().find(library) != std::string::npos;
}

WAVEFORMATEX Format(uint16_t tag, uint16_t bits) {
  WAVEFORMATEX f{tag, 1, 8000, 0, static_cast<uint16_t>(bits / 8), bits, 0};
  f.nAvgBytesPerSec = 8000u * f.nBlockAlign;
  return f;
}

MMRESULT OpenAndClose(const WAVEFORMATEX& src, const WAVEFORMATEX& dst) {
  HACMSTREAM h = nullptr;
  const MMRESULT r = acmStreamOpen(&h, nullptr, &src, &dst, nullptr, 0, 0, 0);
  if (r == MMSYSERR_NOERROR) acmStreamClose(h, 0);
  return r;
}

const WAVEFORMATEX kPcm16 = Format(WAVE_FORMAT_PCM, 16);
const WAVEFORMATEX kPcm8 = Format(WAVE_FORMAT_PCM, 8);
const WAVEFORMATEX kAlaw = Format(WAVE_FORMAT_ALAW, 8);

// One process, in this order, so nothing else has loaded FFmpeg first.
TEST(FFmpegModule, IsMappedOnlyWhenACompressedFormatOrAMediaFileNeedsIt) {
  ASSERT_FALSE(Mapped("libavcodec")) << "this test program must not link FFmpeg itself";
  EXPECT_EQ(OpenAndClose(kPcm16, kPcm8), MMSYSERR_NOERROR);
  std::unique_ptr<IWMSyncReader> reader;
  ASSERT_EQ(WMCreateSyncReader(nullptr, WMT_RIGHT_PLAYBACK, reader), S_OK);
  ASSERT_TRUE(reader);
  EXPECT_FALSE(Mapped("libQuillonFFmpeg")) << "PCM conversion or creating a reader loaded FFmpeg";
  EXPECT_FALSE(Mapped("libavcodec"));

  // The reader loads the module on its first call; a missing file is still a missing file.
  EXPECT_EQ(reader->Open("/nonexistent/file.mp3"), E_FILE_NOT_FOUND);
  EXPECT_TRUE(Mapped("libQuillonFFmpeg"));
  EXPECT_TRUE(Mapped("libavcodec"));
  EXPECT_EQ(OpenAndClose(kAlaw, kPcm16), MMSYSERR_NOERROR);
  EXPECT_EQ(OpenAndClose(kAlaw, kPcm8), ACMERR_NOTPOSSIBLE);
}

TEST(FFmpegModule, LoadTakesOnlyALibraryThatAnswersThisTable) {
  EXPECT_EQ(FFmpegModule::Load({"/nonexistent/libQuillonFFmpeg.so.0", "libc.so.6"}), nullptr);
  const FFmpegEntry* entry = FFmpegModule::Load(FFmpegModule::Candidates());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->version, kFFmpegEntryVersion);
  EXPECT_EQ(entry->size, sizeof(FFmpegEntry));
  EXPECT_EQ(FFmpegModule::Entry(), entry) << "the same loaded module serves every caller";
}

// Run as a copy of this program in a folder with no module beside it (and no lib folder).
constexpr const char* kChildVariable = "QUILLON_TEST_WITHOUT_FFMPEG_MODULE";

TEST(FFmpegModule, WithoutTheModuleReaderAndCodecsAreRefusedAndPcmStillConverts) {
  if (std::getenv(kChildVariable) != nullptr) {
    EXPECT_FALSE(FFmpegModule::Present());
    EXPECT_EQ(FFmpegModule::Entry(), nullptr);
    std::unique_ptr<IWMSyncReader> reader;
    EXPECT_EQ(WMCreateSyncReader(nullptr, WMT_RIGHT_PLAYBACK, reader), E_FAIL);
    EXPECT_FALSE(reader);
    EXPECT_EQ(OpenAndClose(kAlaw, kPcm16), ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(OpenAndClose(kPcm16, kPcm8), MMSYSERR_NOERROR);
    return;
  }
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const fs::path dir = fs::temp_directory_path() / ("quillon-no-ffmpeg-" + std::to_string(getpid()));
  fs::create_directories(dir / "bin");
  const fs::path copy = dir / "bin" / "test";
  fs::copy_file(self, copy, fs::copy_options::overwrite_existing);
  const fs::path log = dir / "out.txt";
  const std::string command = std::string(kChildVariable) + "=1 '" + copy.string() +
                              "' --gtest_filter=FFmpegModule.WithoutTheModule* >'" + log.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  std::stringstream out;
  out << std::ifstream(log).rdbuf();
  fs::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << out.str();
  EXPECT_NE(out.str().find("[  PASSED  ] 1 test."), std::string::npos) << out.str();
}

}  // namespace
}  // namespace quillon::platform
