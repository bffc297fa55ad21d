// SPDX-License-Identifier: MIT
#pragma once
// Helpers for the reliability suites: the formats the player plays and how to make a short file
// of each with the Debian tools, run counts scaled for slow builds, process resource readings,
// an event recorder, and message loops bounded by a deadline so that a hang fails the test.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/wave/ScriptedWaveBackend.hpp"
#include <quillon/platform/wave/wave.hpp>
#include <quillon/platform/win/win.hpp>
#include <quillon/player/cPlayer.hpp>
#include "tests/support/TestPaths.hpp"

namespace quillon::reliability {

using Clock = std::chrono::steady_clock;

// A format the player plays, and a shell command that writes `seconds` of a test signal to the
// path $OUT. An empty command means the file comes from the shared fixtures (`fixture`).
struct Format {
  const char* name;  // test name: letters, digits and _ only
  const char* ext;
  const char* command;
  const char* fixture = nullptr;
};

// Every format, with the tool that makes it. CD tracks are left out: they need a drive.
inline const std::vector<Format>& Formats() {
  static const std::vector<Format> formats = {
      {"wav_pcm16", "wav", "sox -q -n -r 44100 -c 2 -b 16 \"$OUT\" synth $SECS sine 440"},
      {"wav_pcm8_mono", "wav", "sox -q -n -r 11025 -c 1 -b 8 \"$OUT\" synth $SECS sine 440"},
      {"wav_msadpcm", "wav", "sox -q -n -r 22050 -c 1 -e ms-adpcm \"$OUT\" synth $SECS sine 440"},
      {"wav_alaw", "wav", "sox -q -n -r 8000 -c 1 -e a-law \"$OUT\" synth $SECS sine 440"},
      {"au", "au", "sox -q -n -r 22050 -c 2 -b 16 \"$OUT\" synth $SECS sine 440"},
      {"aiff", "aiff", "sox -q -n -r 44100 -c 2 -b 16 \"$OUT\" synth $SECS sine 440"},
      {"aifc", "aifc", "sox -q -n -r 44100 -c 1 -b 16 \"$OUT\" synth $SECS sine 440"},
      {"voc", "voc", "sox -q -n -r 22050 -c 1 -b 16 \"$OUT\" synth $SECS sine 440"},
      // Headerless OKI ADPCM, which the player takes as 8,000 Hz mono.
      {"vox", "vox", "sox -q -n -r 8000 -c 1 \"$OUT\" synth $SECS sine 440"},
      {"flac", "flac",
       "sox -q -n -r 44100 -c 2 -b 16 \"$OUT.src.wav\" synth $SECS sine 440 && "
       "flac -s -f -o \"$OUT\" \"$OUT.src.wav\" && rm -f \"$OUT.src.wav\""},
      {"ogg", "ogg",
       "sox -q -n -r 44100 -c 2 -b 16 \"$OUT.src.wav\" synth $SECS sine 440 && "
       "oggenc -Q -o \"$OUT\" \"$OUT.src.wav\" && rm -f \"$OUT.src.wav\""},
      {"mp3", "mp3",
       "sox -q -n -r 44100 -c 2 -b 16 \"$OUT.src.wav\" synth $SECS sine 440 && "
       "lame --quiet \"$OUT.src.wav\" \"$OUT\" && rm -f \"$OUT.src.wav\""},
      {"wma", "wma",
       "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100 "
       "-t $SECS -ac 2 -c:a wmav2 \"$OUT\""},
      {"wmv", "wmv",
       "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi "
       "-i sine=frequency=440:sample_rate=44100 -t $SECS -c:v wmv2 -c:a wmav2 \"$OUT\""},
      {"ape", "ape", "", "ape/mac-399.ape"},
  };
  return formats;
}

// Names the format in test output (and in the test names CTest registers).
inline void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

inline std::string FormatName(const ::testing::TestParamInfo<Format>& info) {
  return info.param.name;
}

// Run counts are multiplied by QUILLON_RELIABILITY_SCALE (a positive number) when it is set.
// A ThreadSanitizer build runs a tenth of the counts by default: it is many times slower, and
// a race shows in a few dozen playbacks as well as in hundreds.
inline double Scale() {
  if (const char* s = std::getenv("QUILLON_RELIABILITY_SCALE")) {
    const double v = std::atof(s);
    if (v > 0) return v;
  }
#if defined(__SANITIZE_THREAD__)
  return 0.1;
#else
  return 1.0;
#endif
}
inline int Scaled(int count) { return std::max(1, static_cast<int>(count * Scale())); }

// Resident memory of this process, in bytes.
inline int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// Open file descriptors of this process (the directory listing's own one included, the same
// in every reading).
inline int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The open descriptors once the count holds still for 20 ms (at most a second): a device's
// close notice is posted by its feeder thread, which lets go of its own wake-up descriptor
// just after.
inline int SettledDescriptors() {
  int last = OpenDescriptors();
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int now = OpenDescriptors();
    if (now == last) return now;
    last = now;
  }
  return last;
}

// A scratch folder removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/quillon-rel-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Writes `seconds` of the format's test signal to `path`; answers an empty string on success,
// otherwise why it could not (the test then skips: the tool or fixture is missing).
inline std::string MakeFile(const Format& f, double seconds, const std::string& path) {
  if (f.fixture != nullptr) {
    const std::filesystem::path src =
        quillon::testpaths::SharedDir() / "fixtures" / f.fixture;
    std::error_code ec;
    if (!std::filesystem::copy_file(src, path, std::filesystem::copy_options::overwrite_existing,
                                    ec))
      return "fixture " + src.string() + " not available";
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
    return "";
  }
  const std::string cmd = "OUT='" + path + "' SECS=" + std::to_string(seconds) + " sh -c '" +
                          f.command + "' </dev/null";
  // The command text holds no single quote: it is passed to sh as one argument.
  if (std::system(cmd.c_str()) != 0 || !std::filesystem::exists(path))
    return std::string("could not generate the file: ") + f.command;
  return "";
}

// Writes a PCM WAV file of `bytes` bytes of varying audio (a lost or repeated stretch would
// show) in the given format.
inline void WriteWav(const std::string& path, size_t bytes, uint16_t channels = 2,
                     uint32_t rate = 44100, uint16_t bits = 16) {
  std::vector<uint8_t> v;
  auto put = [&v](uint32_t x, int n) {
    for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  };
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  v.insert(v.end(), {'R', 'I', 'F', 'F'});
  put(static_cast<uint32_t>(36 + bytes), 4);
  v.insert(v.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4);
  put(1, 2);
  put(channels, 2);
  put(rate, 4);
  put(rate * align, 4);
  put(align, 2);
  put(bits, 2);
  v.insert(v.end(), {'d', 'a', 't', 'a'});
  put(static_cast<uint32_t>(bytes), 4);
  uint32_t x = 12345;
  for (size_t i = 0; i < bytes; ++i) {
    x = x * 1664525u + 1013904223u;
    v.push_back(static_cast<uint8_t>(x >> 24));
  }
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
}

// What a player raised, in order.
struct Events {
  struct Err {
    std::string function;
    int32_t number;
    std::string description;
  };
  int donePlay = 0;
  std::vector<Err> errs;
  // The order of events: 'E' for Err, 'D' for DonePlay.
  std::string order;
  std::function<void()> onDonePlay;

  void Attach(cPlayer& p) {
    p.SetDonePlayHandler([this] {
      ++donePlay;
      order += 'D';
      if (onDonePlay) onDonePlay();
    });
    p.SetErrHandler([this](std::string& f, int32_t& n, std::string& d) {
      errs.push_back({f, n, d});
      order += 'E';
    });
  }
  void Clear() {
    donePlay = 0;
    errs.clear();
    order.clear();
  }
  std::string ErrList() const {
    std::string s;
    for (const Err& e : errs)
      s += "[" + e.function + " " + std::to_string(e.number) + " " + e.description + "]";
    return s;
  }
};

// Dispatches this thread's messages, waiting for those the real devices post from their own
// threads, until `done` or the deadline. Answers whether `done` became true.
inline bool RunUntil(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (!done()) {
    if (platform::PumpMessages() != 0 || done()) continue;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds(0)) return false;
    platform::WaitMessage(left);
  }
  return true;
}

// Dispatches this thread's messages for `duration`, waiting for those other threads post.
inline void PumpFor(std::chrono::microseconds duration) {
  const Clock::time_point end = Clock::now() + duration;
  do {
    platform::PumpMessages();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    platform::WaitMessage(std::max(left, std::chrono::milliseconds(0)));
  } while (Clock::now() < end);
}

// On the scripted device: dispatches messages and hands buffers back one at a time until
// `done`, or until nothing is queued and no message waits, or the step or time limit passes.
// Answers whether `done` became true.
inline bool PlayOutScripted(platform::ScriptedWaveBackend& device,
                            const std::function<bool()>& done,
                            std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const Clock::time_point deadline = Clock::now() + limit;
  for (int step = 0; step < 1000000 && Clock::now() < deadline; ++step) {
    platform::PumpMessages();
    if (done()) return true;
    if (!device.ReturnNext() && platform::PumpMessages() == 0) return done();
  }
  return done();
}

}  // namespace quillon::reliability
