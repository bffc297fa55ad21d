// QuillonPlay run as a separate process: usage, --info, --list-devices, playback through ALSA's
// file plugin, the CD track files of a virtual disc, and Ctrl-C.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kPlay = std::string(QUILLON_BINARY_DIR) + "/bin/QuillonPlay";

struct Result {
  int exitCode = -1;
  std::string out;
  std::string err;
};

class QuillonPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quillonplay-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    capture_ = dir_ / "capture.raw";
    // A self-contained ALSA configuration: the default PCM writes everything played to a file,
    // as fast as it comes.
    std::ofstream(dir_ / "asound.conf")
        << "pcm.!default { type file slave.pcm { type null } file \"" << capture_.string()
        << "\" format \"raw\" }\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  Result Run(const std::string& args) {
    const std::string out = (dir_ / "out.txt").string(), err = (dir_ / "err.txt").string();
    const std::string cmd = "ALSA_CONFIG_PATH='" + (dir_ / "asound.conf").string() + "' '" + kPlay +
                            "' " + args + " >'" + out + "' 2>'" + err + "' </dev/null";
    const int status = std::system(cmd.c_str());
    Result r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }

  static std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // A 16-bit stereo 44.1 kHz WAV of `frames` frames of a counting pattern, written byte by byte.
  fs::path Wav(const std::string& name, uint32_t frames, std::vector<char>* pcm = nullptr) {
    std::vector<char> data(frames * 4);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    if (pcm) *pcm = data;
    auto put32 = [](std::ofstream& o, uint32_t v) { o.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [](std::ofstream& o, uint16_t v) { o.write(reinterpret_cast<const char*>(&v), 2); };
    const fs::path p = dir_ / name;
    std::ofstream o(p, std::ios::binary);
    o.write("RIFF", 4);
    put32(o, 36 + static_cast<uint32_t>(data.size()));
    o.write("WAVEfmt ", 8);
    put32(o, 16);
    put16(o, 1);
    put16(o, 2);
    put32(o, 44100);
    put32(o, 44100 * 4);
    put16(o, 4);
    put16(o, 16);
    o.write("data", 4);
    put32(o, static_cast<uint32_t>(data.size()));
    o.write(data.data(), static_cast<std::streamsize>(data.size()));
    return p;
  }

  fs::path dir_;
  fs::path capture_;
};

TEST_F(QuillonPlay, UsageErrorsExitTwo) {
  for (const char* args : {"", "--device", "--device x a.wav", "--seek -1 a.wav", "--bogus",
                           "--list-devices a.wav", "--seek 3 --list-devices",
                           "--cd-backend scsi a.wav"}) {
    SCOPED_TRACE(args);
    const Result r = Run(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("usage:"), std::string::npos);
  }
}

TEST_F(QuillonPlay, InfoPrintsTheFixedLinesInOrder) {
  const fs::path wav = Wav("a.wav", 22050);
  const Result r = Run("--info '" + wav.string() + "'");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Duration: 0.500\nChannels: 2\nSampleRate: 44100\nBitsPerSample: 16\n"
            "Bitrate: 1411200\nArtist: \nAlbum: \nTitle: \nYear: \nGenre: \nComment: \nTrack: \n");
}

TEST_F(QuillonPlay, FilesThatCannotOpenReportTheirErrAndExitOne) {
  std::ofstream(dir_ / "text.wav") << "not a riff file";
  std::ofstream(dir_ / "x.acm") << "x";
  const struct {
    std::string file;
    const char* text;
  } cases[] = {{(dir_ / "missing.wav").string(), "File doen't exist"},
               {(dir_ / "x.acm").string(), "Format not supported"},
               {(dir_ / "text.wav").string(), "Could not open file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    for (const std::string mode : {"--info ", ""}) {
      const Result r = Run(mode + "'" + c.file + "'");
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    }
  }
}

TEST_F(QuillonPlay, PlaysEveryFileToItsEndAndGoesOnAfterAFailure) {
  std::vector<char> pcm;
  const fs::path wav = Wav("b.wav", 30001, &pcm);
  Result r = Run("'" + wav.string() + "'");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string got = Slurp(capture_);
  ASSERT_GE(got.size(), pcm.size());
  EXPECT_EQ(got.compare(0, pcm.size(), pcm.data(), pcm.size()), 0);
  EXPECT_EQ(got.find_first_not_of('\0', pcm.size()), std::string::npos) << "noise after the end";

  // A missing file in the middle: the others still play, the exit code says one failed.
  r = Run("'" + wav.string() + "' '" + (dir_ / "nope.wav").string() + "' '" + wav.string() + "'");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("File doen't exist"), std::string::npos);
}

TEST_F(QuillonPlay, ListsDevicesAsNumberNameFormats) {
  const Result r = Run("--list-devices");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  // Every line is "N - name - formats", numbered from 0; our real-time null device is last.
  std::istringstream lines(r.out);
  std::string line, last;
  for (int n = 0; std::getline(lines, line); ++n) {
    EXPECT_EQ(line.rfind(std::to_string(n) + " - ", 0), 0u) << line;
    last = line;
  }
  EXPECT_NE(last.find(" - Null output - "), std::string::npos) << last;
}

TEST_F(QuillonPlay, WritesTrackFilesOfAVirtualDiscThatThenPlay) {
  // Two audio tracks of whole sectors (588 frames each): 10 and 7 sectors.
  std::vector<char> t1, t2;
  Wav("t1.wav", 588 * 10, &t1);
  Wav("t2.wav", 588 * 7, &t2);
  for (char& c : t2) c = static_cast<char>(c ^ 0x5A);
  {
    std::ofstream bin(dir_ / "disc.bin", std::ios::binary);
    bin.write(t1.data(), static_cast<std::streamsize>(t1.size()));
    bin.write(t2.data(), static_cast<std::streamsize>(t2.size()));
    std::ofstream(dir_ / "disc.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                        "  TRACK 02 AUDIO\n    INDEX 01 00:00:10\n";
  }
  fs::create_directory(dir_ / "cd");
  const std::string cue = "--virtual-cd '" + (dir_ / "disc.cue").string() + "' ";
  Result r = Run(cue + "--write-cda '" + (dir_ / "cd").string() + "'");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Track01.cda"), std::string::npos);
  ASSERT_TRUE(fs::exists(dir_ / "cd" / "Track02.cda"));
  EXPECT_EQ(fs::file_size(dir_ / "cd" / "Track02.cda"), 44u);

  // The manager's own choice, then each access method alone.
  for (const std::string backend : {"", "--cd-backend spti ", "--cd-backend ioctl ", "--cd-backend aspi "}) {
    SCOPED_TRACE(backend);
    fs::remove(capture_);
    r = Run(cue + backend + "'" + (dir_ / "cd" / "Track02.cda").string() + "'");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string got = Slurp(capture_);
    ASSERT_GE(got.size(), t2.size());
    EXPECT_EQ(got.compare(0, t2.size(), t2.data(), t2.size()), 0) << "not track 2's samples";
    EXPECT_EQ(got.find_first_not_of('\0', t2.size()), std::string::npos);
  }

  // Without the image the track's disc is in no drive.
  r = Run("--info '" + (dir_ / "cd" / "Track02.cda").string() + "'");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Could not open file"), std::string::npos) << r.err;
}

TEST_F(QuillonPlay, CtrlCStopsThePlaybackAndExits130) {
  // Ten seconds on the real-time null output (the last device): long enough to be interrupted.
  const fs::path wav = Wav("long.wav", 441000);
  const Result list = Run("--list-devices");
  const size_t lastLine = list.out.rfind('\n', list.out.size() - 2);
  const std::string nullDevice =
      std::to_string(std::stoi(list.out.substr(lastLine == std::string::npos ? 0 : lastLine + 1)));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(kPlay.c_str(), kPlay.c_str(), "--device", nullDevice.c_str(), wav.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(child, SIGINT);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  pid_t done = 0;
  while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "QuillonPlay did not stop within 5 s of Ctrl-C";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
}

}  // namespace
