// SPDX-License-Identifier: MIT
#pragma once
// Helpers of the stream tests: RIFF/WAVE files written byte by byte, a scratch folder, the
// tools that make and independently decode fixtures (sox, ffmpeg), and a whole-stream pull
// through DecWAV and cPCM.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <quillon/platform/mmreg.hpp>
#include "stream/DecWAV.hpp"
#include "stream/cPCM.hpp"

extern char** environ;

namespace quillon::test {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v));
  Put16(b, static_cast<uint16_t>(v >> 16));
}

// A chunk with its header; `stated` overrides the size in the header. Odd bodies are padded.
inline Bytes Chunk(const char* id, const Bytes& body, int64_t stated = -1) {
  Bytes b(id, id + 4);
  Put32(b, stated < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(stated));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0);
  return b;
}

inline Bytes Riff(const char* form, const std::vector<Bytes>& chunks) {
  Bytes body(form, form + 4);
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes b{'R', 'I', 'F', 'F'};
  Put32(b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// The contents of a "fmt " chunk: 16 bytes, or 18 and more when cbSize or extra bytes are given.
struct Fmt {
  uint16_t tag = platform::WAVE_FORMAT_PCM;
  uint16_t channels = 2;
  uint32_t rate = 44100;
  uint32_t avg = 176400;
  uint16_t block = 4;
  uint16_t bits = 16;
  int cb_size = -1;  // -1: a 16-byte chunk without cbSize
  Bytes extra;
  Bytes bytes() const {
    Bytes b;
    Put16(b, tag);
    Put16(b, channels);
    Put32(b, rate);
    Put32(b, avg);
    Put16(b, block);
    Put16(b, bits);
    if (cb_size >= 0) Put16(b, static_cast<uint16_t>(cb_size));
    b.insert(b.end(), extra.begin(), extra.end());
    return b;
  }
};

// 16-bit samples as little-endian bytes.
inline Bytes Le16Samples(const std::vector<int16_t>& v) {
  Bytes b;
  for (int16_t s : v) Put16(b, static_cast<uint16_t>(s));
  return b;
}

// Data bytes whose value tells their index.
inline Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i % 251);
  return b;
}

inline Bytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A scratch folder removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qn-stream-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name, const Bytes& bytes) const {
    WriteBytes(path_ / name, bytes);
    return (path_ / name).string();
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs a program without a shell; its standard output, `ok` false when it fails.
inline Bytes Run(std::vector<std::string> args, bool& ok) {
  ok = false;
  int fds[2];
  if (::pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", 0, 0);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  Bytes out;
  if (spawned == 0) {
    uint8_t buf[65536];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
  }
  ::close(fds[0]);
  int status = 0;
  ok = spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

// Makes a file with a tool; fails the calling test when the tool fails.
inline void Make(std::vector<std::string> args) {
  bool ok = false;
  Run(args, ok);
  ASSERT_TRUE(ok) << "fixture command failed: " << args[0] << " ... " << args.back();
}

// The file decoded by ffmpeg to interleaved signed 16-bit little-endian samples.
inline Bytes FfmpegS16(const std::string& path) {
  bool ok = false;
  Bytes out = Run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "s16le", "-"}, ok);
  EXPECT_TRUE(ok) << "ffmpeg could not decode " << path;
  return out;
}

// The converter's owner hook; counts the blocks it is shown.
struct CountingCallback : cCallback {
  int calls = 0;
  void Samples(int16_t*, int32_t, int16_t) override { ++calls; }
};

// Opens the file with DecWAV and pulls every converted byte through cPCM in 8,000-byte
// requests, as the player does. `bits` receives the output width.
inline Bytes DecodeWithConverter(const std::string& path, int16_t* bits = nullptr) {
  DecWAV dec;
  EXPECT_EQ(dec.OpenSource(path), 0) << path;
  cPCM pcm;
  CountingCallback cb;
  bool force = false;
  if (!pcm.InitConversion(dec, cb, force)) {
    ADD_FAILURE() << "InitConversion failed for " << path;
    return {};
  }
  if (bits) *bits = pcm.OutputBitsPerSample();
  Bytes out;
  Bytes chunk(8000);
  while (!pcm.Drained()) {
    int32_t got = 0;
    EXPECT_TRUE(pcm.GetSamples(chunk.data(), 8000, got));
    out.insert(out.end(), chunk.begin(), chunk.begin() + got);
    if (got < 8000) break;
  }
  EXPECT_TRUE(pcm.Drained());
  return out;
}

}  // namespace quillon::test
