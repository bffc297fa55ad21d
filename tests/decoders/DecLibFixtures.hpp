// SPDX-License-Identifier: MIT
#pragma once
// Shared helpers of the tests of the library-backed decoders: scratch folders, fixtures made by
// the command-line tools (sox, flac, oggenc, oggdec), deterministic sample data and the count
// of this process's open file descriptors.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace quillon::libtest {

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-libdec-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch folder");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs `command` through the shell (the tests build it from their own scratch paths only) and
// returns its standard output. Fails the calling test when it exits unsuccessfully.
inline Bytes Shell(const std::string& command) {
  Bytes out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run: " << command;
    return out;
  }
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.insert(out.end(), buffer, buffer + n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << "failed: " << command;
  return out;
}

// Open file descriptors of this process.
inline int OpenFdCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// `count` pseudo-random samples of `bits` (8, 16 or 24) bits, signed, the extremes of the range
// first, so that every conversion meets its limits.
inline std::vector<int32_t> Samples(size_t count, int bits, uint32_t seed = 12345) {
  const int32_t lo = -(1 << (bits - 1));
  const int32_t hi = (1 << (bits - 1)) - 1;
  std::vector<int32_t> out;
  out.reserve(count);
  const int32_t edges[] = {lo, hi, 0, -1, 1, lo + 1, hi - 1};
  for (int32_t e : edges)
    if (out.size() < count) out.push_back(e);
  uint32_t state = seed;
  while (out.size() < count) {
    state = state * 1664525u + 1013904223u;
    out.push_back(static_cast<int32_t>(state >> (32 - bits)) + lo);
  }
  return out;
}

// Samples as signed little-endian bytes of `bits` / 8 bytes each.
inline Bytes PackLE(const std::vector<int32_t>& samples, int bits) {
  Bytes out;
  out.reserve(samples.size() * static_cast<size_t>(bits / 8));
  for (int32_t s : samples)
    for (int b = 0; b < bits / 8; ++b) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(s) >> (8 * b)));
  return out;
}

// Signed little-endian samples of `bits` bits read back from bytes.
inline std::vector<int32_t> UnpackLE(const Bytes& bytes, int bits) {
  const size_t width = static_cast<size_t>(bits / 8);
  std::vector<int32_t> out;
  out.reserve(bytes.size() / width);
  for (size_t i = 0; i + width <= bytes.size(); i += width) {
    uint32_t v = 0;
    for (size_t b = 0; b < width; ++b) v |= uint32_t{bytes[i + b]} << (8 * b);
    const uint32_t sign = 1u << (bits - 1);
    out.push_back(static_cast<int32_t>((v ^ sign)) - static_cast<int32_t>(sign));
  }
  return out;
}

}  // namespace quillon::libtest
