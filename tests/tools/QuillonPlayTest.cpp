// SPDX-License-Identifier: MIT
// QuillonPlay run as a separate process: usage, --info, --list-devices, the messages for bad
// input, playback through ALSA's file plugin, directories, standard input, seeking, read
// errors and short files, the CD track files of a virtual disc, Ctrl-C, the keys and the
// progress line on a pseudo-terminal, and the man page against --help.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "tests/support/TestPaths.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kPlay = quillon::testpaths::Program("QuillonPlay");
const std::string kSource = quillon::testpaths::SourceDir().string();

std::string Quote(const std::string& s) { return "'" + s + "'"; }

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

  // Runs QuillonPlay with `args` (shell words); `prefix` goes before the command (environment,
  // a pipe into it), `input` is its standard input.
  Result Run(const std::string& args, const std::string& prefix = "", const std::string& input = "/dev/null") {
    const std::string out = (dir_ / "out.txt").string(), err = (dir_ / "err.txt").string();
    const std::string cmd = prefix + " ALSA_CONFIG_PATH='" + (dir_ / "asound.conf").string() + "' '" + kPlay +
                            "' " + args + " >'" + out + "' 2>'" + err + "' <'" + input + "'";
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
  // `headerFrames` (when not 0) is the length the header claims.
  fs::path Wav(const std::string& name, uint32_t frames, std::vector<char>* pcm = nullptr,
               uint32_t headerFrames = 0) {
    std::vector<char> data(frames * 4);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    if (pcm) *pcm = data;
    auto put32 = [](std::ofstream& o, uint32_t v) { o.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [](std::ofstream& o, uint16_t v) { o.write(reinterpret_cast<const char*>(&v), 2); };
    const fs::path p = dir_ / name;
    std::ofstream o(p, std::ios::binary);
    const uint32_t claimed = headerFrames != 0 ? headerFrames * 4 : static_cast<uint32_t>(data.size());
    o.write("RIFF", 4);
    put32(o, 36 + claimed);
    o.write("WAVEfmt ", 8);
    put32(o, 16);
    put16(o, 1);
    put16(o, 2);
    put32(o, 44100);
    put32(o, 44100 * 4);
    put16(o, 4);
    put16(o, 16);
    o.write("data", 4);
    put32(o, claimed);
    o.write(data.data(), static_cast<std::streamsize>(data.size()));
    return p;
  }

  fs::path dir_;
  fs::path capture_;
};

TEST_F(QuillonPlay, UsageErrorsExitTwo) {
  for (const char* args : {"", "--device", "--seek -1 a.wav", "--bogus", "-x a.wav",
                           "--list-devices a.wav", "--seek 3 --list-devices", "-s 1:75 a.wav",
                           "-s x a.wav", "--quiet=1 a.wav", "--type wav a.wav", "- -t wav -",
                           "-t ../x -", "--cd-backend scsi a.wav", "-d '' a.wav", "--volume 101 a.wav",
                           "--volume -1 a.wav", "--volume x a.wav", "--volume= a.wav", "--volume 5x a.wav",
                           "--volume 1000 a.wav", "--volume 50 --list-devices", "--volume"}) {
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

// Every bad input is reported with the file (or device) it concerns and the reason, in words,
// and makes the exit code 1.
TEST_F(QuillonPlay, BadInputIsReportedWithItsNameAndReason) {
  std::ofstream(dir_ / "text.wav") << "not a riff file";
  std::ofstream(dir_ / "x.acm") << "x";
  Wav("secret.wav", 1000);
  fs::permissions(dir_ / "secret.wav", fs::perms::owner_write);
  fs::create_directory(dir_ / "empty.wav");
  fs::create_directory(dir_ / "locked");
  Wav("locked/in.wav", 1000);
  fs::permissions(dir_ / "locked", fs::perms::owner_write);
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const std::string good = Quote(Wav("good.wav", 100).string());
  const std::string d = dir_.string() + "/";
  // Unreadable files are unreadable for root only through dropped privileges.
  const std::string asUser = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups env" : "";
  struct Case {
    std::string args;
    std::string message;  // a whole line of stderr
    bool alsoInfo;        // the same message from --info FILE
    std::string prefix = "";
  };
  const Case cases[] = {
      {Quote(d + "missing.wav"), "QuillonPlay: " + d + "missing.wav: File doen't exist (No such file or directory)", true},
      {Quote(d + "secret.wav"), "QuillonPlay: " + d + "secret.wav: Could not open file (Permission denied)", true, asUser},
      {Quote(d + "x.acm"), "QuillonPlay: " + d + "x.acm: Format not supported (no decoder takes .acm files)", true},
      {Quote(d + "text.wav"), "QuillonPlay: " + d + "text.wav: Could not open file", true},
      {Quote(d + "empty.wav"), "QuillonPlay: " + d + "empty.wav: no audio files in the directory (-r plays its subdirectories)", false},
      {Quote(d + "locked"), "QuillonPlay: " + d + "locked: cannot read the directory (Permission denied)", false, asUser},
      {"-d 99 " + good, "QuillonPlay: device 99 does not exist; see --list-devices", false},
      {"-d -2 " + good, "QuillonPlay: device -2 does not exist; see --list-devices", false},
      {"--device 'no such card' " + good, "QuillonPlay: no device is named \"no such card\"; see --list-devices", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    for (const bool info : {false, true}) {
      if (info && !c.alsoInfo) continue;
      const Result r = Run((info ? "--info " : "") + c.args, c.prefix);
      EXPECT_EQ(r.exitCode, 1) << r.err;
      EXPECT_NE(("\n" + r.err).find("\n" + c.message + "\n"), std::string::npos) << r.err;
    }
  }
  // A failure in the middle: the other files still play.
  const Result r = Run(good + " " + Quote(d + "missing.wav") + " " + good);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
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

// Files play as one queue: a recording cut into three reaches the device whole, on one open
// (the capture starts afresh at each open), each file's now-playing line printed in turn; a file
// that cannot be opened is passed over with its error and the others still join up.
TEST_F(QuillonPlay, FilesPlayAsOneQueueWithoutAGap) {
  std::vector<char> whole;
  Wav("whole.wav", 50111, &whole);
  const auto part = [&](const std::string& name, size_t fromFrame, size_t toFrame) {
    std::vector<char> data(whole.begin() + static_cast<std::ptrdiff_t>(fromFrame * 4),
                           whole.begin() + static_cast<std::ptrdiff_t>(toFrame * 4));
    const fs::path p = Wav(name, static_cast<uint32_t>(toFrame - fromFrame));
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(44);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    return p.string();
  };
  const std::string p1 = part("p1.wav", 0, 12345), p2 = part("p2.wav", 12345, 31007), p3 = part("p3.wav", 31007, 50111);
  const std::string missing = (dir_ / "nope.wav").string();
  // Files shorter than the audio a device holds: each still has its successor queued in time.
  std::string shortOnes;
  for (size_t from = 0, i = 0; from < 50111; ++i) {
    const size_t to = std::min<size_t>(50111, from + 1500 + 997 * (i % 4));
    shortOnes += " " + Quote(part("s" + std::to_string(i) + ".wav", from, to));
    from = to;
  }
  struct Case {
    std::string args;
    int exitCode;
  };
  for (const Case& c : {Case{Quote(p1) + " " + Quote(p2) + " " + Quote(p3), 0},
                        Case{Quote(p1) + " " + Quote(missing) + " " + Quote(p2) + " " + Quote(p3), 1},
                        Case{shortOnes, 0}}) {
    SCOPED_TRACE(c.args);
    fs::remove(capture_);
    const Result r = Run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    const std::string got = Slurp(capture_);
    ASSERT_GE(got.size(), whole.size());
    EXPECT_EQ(got.compare(0, whole.size(), whole.data(), whole.size()), 0) << "not the whole recording";
    EXPECT_EQ(got.find_first_not_of('\0', whole.size()), std::string::npos) << "noise after the end";
    if (c.args != shortOnes) {
      size_t at = 0;
      for (const std::string& f : {p1, p2, p3}) {
        at = r.out.find("Playing " + f + ": WAV", at);
        EXPECT_NE(at, std::string::npos) << f << " in " << r.out;
      }
    }
    EXPECT_EQ(r.err.find("File doen't exist") != std::string::npos, c.exitCode != 0) << r.err;
  }
}

TEST_F(QuillonPlay, ListsDevicesAsNumberNameFormats) {
  const Result r = Run("--list-devices");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  // Every line is "N - name - C channels - formats in words", numbered from 0; our real-time
  // null device is last and takes every standard format.
  std::istringstream lines(r.out);
  std::string line, last;
  for (int n = 0; std::getline(lines, line); ++n) {
    std::vector<std::string> fields;
    for (size_t at = 0;;) {
      const size_t sep = line.find(" - ", at);
      fields.push_back(line.substr(at, sep == std::string::npos ? sep : sep - at));
      if (sep == std::string::npos) break;
      at = sep + 3;
    }
    ASSERT_EQ(fields.size(), 4u) << line;
    EXPECT_EQ(fields[0], std::to_string(n));
    EXPECT_FALSE(fields[1].empty());
    EXPECT_TRUE(fields[2] == "1 channel" || (fields[2].size() > 9 && fields[2].substr(fields[2].size() - 9) == " channels"))
        << line;
    const std::string& f = fields[3];
    const bool words = f == "no standard formats" ||
                       (f.find(" kHz, ") != std::string::npos && f.find("mono") != std::string::npos) ||
                       (f.find(" kHz, ") != std::string::npos && f.find("stereo") != std::string::npos);
    EXPECT_TRUE(words && (f == "no standard formats" || f.substr(f.size() - 5) == " bits")) << line;
    last = line;
  }
  EXPECT_EQ(last.substr(last.find(" - ")),
            " - Null output - 2 channels - 11.025, 22.05, 44.1, 48, 96 kHz, mono and stereo, 8 and 16 bits");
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

  // A rip of a FILE per track, WAVE files as sox writes them, with a pregap of silence before
  // track 2: the track plays its file's samples.
  for (const auto& [raw, wav] : {std::pair{"t1.raw", "r1.wav"}, std::pair{"t2.raw", "r2.wav"}}) {
    std::ofstream(dir_ / raw, std::ios::binary).write(raw[1] == '1' ? t1.data() : t2.data(),
                                                     static_cast<std::streamsize>(raw[1] == '1' ? t1.size() : t2.size()));
    const std::string cmd = "sox -q -t raw -r 44100 -e signed -b 16 -c 2 -L " + Quote((dir_ / raw).string()) + " " +
                            Quote((dir_ / wav).string());
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  std::ofstream(dir_ / "rip.cue") << "FILE \"r1.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                     "FILE \"r2.wav\" WAVE\n  TRACK 02 AUDIO\n    PREGAP 00:00:30\n    INDEX 01 00:00:00\n";
  fs::create_directory(dir_ / "rip");
  const std::string rip = "--virtual-cd " + Quote((dir_ / "rip.cue").string()) + " ";
  r = Run(rip + "--write-cda " + Quote((dir_ / "rip").string()));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  fs::remove(capture_);
  r = Run(rip + Quote((dir_ / "rip" / "Track02.cda").string()));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  {
    const std::string got = Slurp(capture_);
    ASSERT_GE(got.size(), t2.size());
    EXPECT_EQ(got.compare(0, t2.size(), t2.data(), t2.size()), 0) << "not the second file's samples";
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

// When the system default does not open, a file falls back to "Null output", that file only:
// each later file tries the default again.
TEST_F(QuillonPlay, EachFileStartsOnTheDeviceAskedFor) {
  std::ofstream(dir_ / "asound.conf") << "pcm.!default { type hw card 63 device 0 }\n";
  const std::string a = Wav("a.wav", 100).string(), b = Wav("b.wav", 100).string();
  const Result r = Run(Quote(a) + " " + Quote(b));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  for (const std::string& f : {a, b}) {
    EXPECT_NE(r.err.find("the default output device did not open (the device has no driver); playing " + f +
                         " through \"Null output\""),
              std::string::npos)
        << r.err;
  }
}

// A file that fails to read while playing (EIO) is an error, not an end: exit 1 with the file
// named. A file shorter than its header says plays what it holds, exit 0, and says so.
TEST_F(QuillonPlay, ReadErrorsFailAndShortFilesSayTheyEndedEarly) {
  const std::string shim = quillon::testpaths::Library("libqn_readerror_shim.so");
  const std::string bad = fs::canonical(Wav("bad.wav", 44100 * 3)).string();
  // Under AddressSanitizer the shim comes before its runtime, which it allows once told.
  const Result r = Run(Quote(bad), "QN_EIO_PATH=" + Quote(bad) + " QN_EIO_AFTER=200000 LD_PRELOAD=" + Quote(shim) +
                                       " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"");
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("QuillonPlay: " + bad + ": "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(" + std::string(std::strerror(EIO)) + ")"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("ended early"), std::string::npos) << r.err;

  // A FLAC file whose stream header counts ten seconds, cut after about six.
  const std::string flac = (dir_ / "long.flac").string(), cut = (dir_ / "cut.flac").string();
  const std::string make = "sox -q -n -r 44100 -c 2 -b 16 " + Quote(flac) + " synth 10 sine 440";
  ASSERT_EQ(std::system(make.c_str()), 0);
  fs::copy_file(flac, cut);
  fs::resize_file(cut, fs::file_size(flac) * 6 / 10);
  fs::remove(capture_);
  const Result s = Run(Quote(cut));
  EXPECT_EQ(s.exitCode, 0) << s.err;
  const std::string said = "QuillonPlay: " + cut + ": ended early, at 0:0";
  const std::string rest = " of 0:10 (the file is shorter than its header says)\n";
  const size_t early = s.err.find(said);
  ASSERT_NE(early, std::string::npos) << s.err;
  const char second = s.err[early + said.size()];  // where the cut left it: 4 to 7 s in
  EXPECT_TRUE(second >= '4' && second <= '7') << s.err;
  EXPECT_EQ(s.err.compare(early + said.size() + 1, rest.size(), rest), 0) << s.err;
  // It played what it holds: more than four of its six seconds.
  EXPECT_GT(fs::file_size(capture_), 44100u * 4 * 4);
  // A whole file says nothing of the kind.
  const Result whole = Run(Quote(Wav("whole.wav", 44100 * 3).string()));
  EXPECT_EQ(whole.exitCode, 0) << whole.err;
  EXPECT_EQ(whole.err.find("ended early"), std::string::npos) << whole.err;
}

// A directory plays its audio files in natural name order; -r takes its subdirectories in
// place; other files are left out. -q prints nothing but errors.
TEST_F(QuillonPlay, DirectoriesPlayInNaturalOrder) {
  fs::create_directories(dir_ / "album" / "Disc 2");
  fs::create_directories(dir_ / "album" / "disc 10");
  for (const char* f : {"album/track10.wav", "album/Track2.wav", "album/track1.wav", "album/track02b.wav",
                        "album/Disc 2/a.wav", "album/disc 10/a.wav"})
    Wav(f, 10);
  std::ofstream(dir_ / "album" / "cover.jpg") << "jpeg";
  std::ofstream(dir_ / "album" / "notes.txt") << "text";
  const std::string album = (dir_ / "album").string();
  const auto played = [&](const Result& r) {
    std::vector<std::string> names;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      const size_t colon = line.find(": ");
      if (line.rfind("Playing ", 0) == 0 && colon != std::string::npos)
        names.push_back(line.substr(8 + album.size() + 1, colon - 8 - album.size() - 1));
    }
    return names;
  };
  Result r = Run(Quote(album));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(played(r), (std::vector<std::string>{"track1.wav", "Track2.wav", "track02b.wav", "track10.wav"}));
  EXPECT_EQ(r.err, "") << "a progress line drawn without a terminal";
  r = Run("-r " + Quote(album + "/"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(played(r), (std::vector<std::string>{"Disc 2/a.wav", "disc 10/a.wav", "track1.wav", "Track2.wav",
                                                 "track02b.wav", "track10.wav"}));
  r = Run("-q -r " + Quote(album));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST_F(QuillonPlay, NowPlayingNamesFormatDurationAndTags) {
  const std::string mp3 = (dir_ / "song.mp3").string();
  const std::string cmd = "sox -q -n -r 44100 -c 2 -t wav - synth 3 sine 440 | lame --quiet -b 192 "
                          "--ta 'Some Band' --tt 'A Song' - " + Quote(mp3);
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  Result r = Run(Quote(mp3));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Playing " + mp3 + ": MP3, 44.1 kHz, stereo, 192 kbit/s, 0:03, Some Band - A Song\n");
  r = Run(Quote(Wav("plain.wav", 44100 * 2).string()));
  EXPECT_EQ(r.out, "Playing " + (dir_ / "plain.wav").string() + ": WAV, 44.1 kHz, stereo, 16-bit, 0:02\n");
}

// "-" plays standard input through a temporary file, removed afterwards: of the type given,
// or without one, when the player tells the type from the content.
TEST_F(QuillonPlay, StandardInputIsSpooledAndPlayed) {
  std::vector<char> pcm;
  const fs::path wav = Wav("in.wav", 30001, &pcm);
  fs::create_directory(dir_ / "tmp");
  for (const char* args : {"--type wav -", "-"}) {
    SCOPED_TRACE(args);
    fs::remove(capture_);
    const Result r = Run(args, "TMPDIR=" + Quote((dir_ / "tmp").string()), wav.string());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Playing -: ", 0), 0u) << r.out;
    if (std::string(args) != "-") {
      EXPECT_EQ(r.out.rfind("Playing -: WAV, 44.1 kHz, stereo", 0), 0u) << r.out;
    }
    const std::string got = Slurp(capture_);
    ASSERT_GE(got.size(), pcm.size());
    EXPECT_EQ(got.compare(0, pcm.size(), pcm.data(), pcm.size()), 0);
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "the spooled copy was left behind";
  }
}

TEST_F(QuillonPlay, SeekTakesSecondsOrMinutesAndSkipsFilesTooShort) {
  const std::string wav = Wav("s.wav", 44100 * 3).string();
  for (const char* at : {"2", "0:02", "0:00:02"}) {
    SCOPED_TRACE(at);
    fs::remove(capture_);
    const Result r = Run("-s " + std::string(at) + " " + Quote(wav));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The start lies two seconds in: at most a second of audio plays (the half second the
    // start converted before the seek may lead it).
    EXPECT_LT(Slurp(capture_).size(), size_t(44100 * 4 * 3 / 2)) << "did not seek";
  }
  fs::remove(capture_);
  const Result r = Run("--seek 1:00 " + Quote(wav) + " " + Quote(wav));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("QuillonPlay: " + wav + ": --seek 1:00 is past the end (0:03); skipped\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(capture_) && fs::file_size(capture_) > 0) << "played past its end";
}

// --volume N plays every sample scaled by (N/100)^3, within a step of rounding: 100 leaves them
// as they are, 0 is silence.
TEST_F(QuillonPlay, VolumeOptionScalesWhatIsPlayed) {
  std::vector<char> pcm;
  const std::string wav = Quote(Wav("v.wav", 20000, &pcm).string());
  for (const int volume : {100, 80, 50, 10, 0}) {
    SCOPED_TRACE(volume);
    fs::remove(capture_);
    const Result r = Run("--volume " + std::to_string(volume) + " " + wav);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string got = Slurp(capture_);
    ASSERT_GE(got.size(), pcm.size());
    const double gain = std::pow(volume / 100.0, 3);
    int worst = 0;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
      int16_t in = 0, out = 0;
      std::memcpy(&in, &pcm[i], 2);
      std::memcpy(&out, &got[i], 2);
      worst = std::max(worst, std::abs(out - static_cast<int>(std::lround(in * gain))));
    }
    EXPECT_LE(worst, volume == 100 || volume == 0 ? 0 : 1);
    EXPECT_EQ(got.find_first_not_of('\0', pcm.size()), std::string::npos) << "noise after the end";
  }
}

// Every option and exit code --help lists is in the man page, and the man page lists no other
// option.
TEST_F(QuillonPlay, ManPageFollowsHelp) {
  const Result help = Run("--help");
  ASSERT_EQ(help.exitCode, 0);
  std::string man = Slurp(kSource + "/tools/QuillonPlay.1");
  ASSERT_FALSE(man.empty());
  // As a reader sees it: no font changes, plain hyphens.
  const auto replaceAll = [](std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
  };
  for (const char* font : {"\\fB", "\\fI", "\\fR", "\\fP"}) man = replaceAll(man, font, "");
  man = replaceAll(man, "\\-", "-");
  // Every word that begins with one or two hyphens and a letter, after a blank or punctuation.
  const auto options = [](const std::string& text) {
    std::set<std::string> found;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '-' || (i > 0 && std::string(" \t\n,[|(").find(text[i - 1]) == std::string::npos)) continue;
      size_t j = i + 1 + (i + 1 < text.size() && text[i + 1] == '-' ? 1 : 0);
      if (j >= text.size() || !std::isalpha(static_cast<unsigned char>(text[j]))) continue;
      while (j < text.size() && (std::islower(static_cast<unsigned char>(text[j])) || text[j] == '-' ||
                                 (j == i + 1 && std::isalpha(static_cast<unsigned char>(text[j])))))
        ++j;
      found.insert(text.substr(i, j - i));
      i = j;
    }
    return found;
  };
  const std::set<std::string> inHelp = options(help.out), inMan = options(man);
  EXPECT_GE(inHelp.size(), 17u);
  EXPECT_EQ(inHelp, inMan);
  for (const char* code : {"0", "1", "2", "130"}) {
    EXPECT_NE(help.out.find(std::string("\n  ") + code + " "), std::string::npos) << code;
    EXPECT_NE(man.find(std::string(".B ") + code + "\n"), std::string::npos) << code;
  }
  for (const char* key : {"space", "left, right", "down, up", "+, -", "m", "n, Enter", "q"}) {
    EXPECT_NE(help.out.find(std::string("\n  ") + key + " "), std::string::npos) << key;
    EXPECT_NE(man.find(std::string(".B ") + key + "\n"), std::string::npos) << key;
  }
  // Installed with the program.
  const std::string cmake = Slurp(kSource + "/tools/CMakeLists.txt");
  EXPECT_NE(cmake.find("QuillonPlay.1"), std::string::npos);
  EXPECT_NE(cmake.find("DESTINATION ${CMAKE_INSTALL_MANDIR}/man1"), std::string::npos);
}

// On a pseudo-terminal: the keys, the progress line they never corrupt, and the terminal given
// back after q, Ctrl-C, Ctrl-Z and a file played to its end (the driver says what failed).
TEST_F(QuillonPlay, KeysAndProgressOnATerminal) {
  const std::string script = kSource + "/tests/tools/drive_tty.py";
  std::string files;
  for (const char* name : {"first", "second", "third", "fourth"}) {
    const std::string f = (dir_ / (std::string(name) + ".wav")).string();
    const std::string cmd = "sox -q -n -r 8000 -c 1 -b 16 " + Quote(f) + " synth 90 sine 440";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    files += " " + Quote(f);
  }
  const std::string shortFile = " " + Quote(Wav("short.wav", 44100).string());
  // Low byte rates, where the buffers read ahead hold seconds: 8 s of 8-bit mono at 8 kHz.
  const auto tone = [&](const char* name, const char* format) {
    const std::string f = (dir_ / name).string();
    const std::string cmd = "sox -q -n " + std::string(format) + " " + Quote(f) + " synth 40 sine 440";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return " " + Quote(f);
  };
  const std::string mono8 = tone("mono8.wav", "-r 8000 -c 1 -b 8");
  const std::string mono16 = tone("mono16.wav", "-r 8000 -c 1 -b 16");
  const std::string stereo16 = tone("stereo16.wav", "-r 8000 -c 2 -b 16");
  const struct {
    const char* scenario;
    std::string files;
  } runs[] = {{"keys", files},       {"ctrl-c", files},        {"ctrl-z", files},
              {"crash-free", shortFile}, {"heard", mono8},     {"heard", mono16},
              {"heard", stereo16},   {"heard", " -s 10" + mono8}, {"heard", " -s 0:20" + mono16},
              {"volume", " --volume 10" + files}};
  for (const auto& run : runs) {
    SCOPED_TRACE(std::string(run.scenario) + run.files);
    const std::string cmd = "python3 " + Quote(script) + " " + run.scenario + " " + Quote(kPlay) + " -d null" +
                            run.files + " >" + Quote((dir_ / "tty.txt").string()) + " 2>&1";
    const int status = std::system(cmd.c_str());
    const std::string said = Slurp(dir_ / "tty.txt");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    EXPECT_EQ(said, "OK\n") << cmd;
  }
}

}  // namespace
