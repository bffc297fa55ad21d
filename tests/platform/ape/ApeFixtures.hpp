// SPDX-License-Identifier: MIT
#pragma once
// Shared helpers of the APE tests: the shared APE files (used in place, never copied into the
// repository), an independent reference decode by the ffmpeg program, and scratch folders.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "tests/support/TestPaths.hpp"

extern char** environ;

namespace quillon::test {

inline std::filesystem::path ApeFixtureDir() {
  return quillon::testpaths::SharedDir() / "fixtures" / "ape";
}

inline std::string ApeFixture(const std::string& name) { return (ApeFixtureDir() / name).string(); }

// Skips the calling test when the shared APE files are not beside the repository.
#define QN_REQUIRE_APE_FIXTURES()                                                              \
  do {                                                                                         \
    if (!std::filesystem::is_regular_file(::quillon::test::ApeFixtureDir() / "mac-399.ape"))  \
      GTEST_SKIP() << "APE fixtures not found in " << ::quillon::test::ApeFixtureDir()         \
                   << " (the shared folder beside the repository)";                           \
  } while (0)

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The standard output of a program run without a shell; empty when it cannot run or fails.
inline std::vector<uint8_t> RunForOutput(std::vector<std::string> args) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::vector<uint8_t> out;
  if (spawned == 0) {
    uint8_t buf[65536];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
  }
  ::close(pipe_fds[0]);
  int status = 0;
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return out;
}

// The file decoded by the ffmpeg program to interleaved 16-bit little-endian PCM.
inline std::vector<uint8_t> FfmpegS16(const std::string& path) {
  return RunForOutput({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "s16le", "-"});
}

// The reference decode of mac-399.ape, made once.
inline const std::vector<uint8_t>& Mac399Reference() {
  static const std::vector<uint8_t> pcm = FfmpegS16(ApeFixture("mac-399.ape"));
  return pcm;
}

inline constexpr int64_t kMac399Blocks = 156556;
inline constexpr int kMac399BlockAlign = 4;  // 16-bit stereo

// A scratch folder removed with its contents at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-ape-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace quillon::test
