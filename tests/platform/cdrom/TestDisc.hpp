// SPDX-License-Identifier: MIT
#pragma once
// Disc images for tests: a BIN of raw sectors made from generated PCM and the CUE sheet that
// describes it, in a scratch folder. Every 16-bit sample of a patterned disc tells which disc,
// sector and place it is, so any misplaced byte shows; an unpatterned disc is a sparse file
// of silence, for long tracks.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/cdrom/VirtualDrives.hpp"

namespace quillon::testdisc {

inline constexpr int32_t kSector = 2352;

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "qn-cd-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct TrackLayout {
  int32_t sectors;
  bool audio = true;
};

class TestDisc {
 public:
  // Writes <dir>/<name>.bin and <dir>/<name>.cue; tracks laid out one after the other from
  // sector 0, numbered from 1.
  TestDisc(const std::string& dir, const std::string& name, std::vector<TrackLayout> tracks,
           uint16_t seed, bool patterned = true)
      : seed_(seed), patterned_(patterned) {
    bin_ = dir + "/" + name + ".bin";
    cue_ = dir + "/" + name + ".cue";
    int32_t at = 0;
    std::string sheet = "REM GENERATED\r\nFILE \"" + name + ".bin\" BINARY\r\n";
    for (size_t i = 0; i < tracks.size(); ++i) {
      starts_.push_back(at);
      char line[96];
      std::snprintf(line, sizeof line, "  TRACK %02zu %s\r\n    INDEX 01 %02d:%02d:%02d\r\n",
                    i + 1, tracks[i].audio ? "AUDIO" : "MODE1/2352", at / 4500, at / 75 % 60,
                    at % 75);
      sheet += line;
      at += tracks[i].sectors;
    }
    leadOut_ = at;
    std::ofstream(cue_, std::ios::binary) << sheet;
    std::ofstream bin(bin_, std::ios::binary);
    if (patterned_) {
      const std::vector<uint8_t> all = Sectors(0, leadOut_);
      bin.write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size()));
    }
    bin.close();
    if (!patterned_) std::filesystem::resize_file(bin_, uint64_t{uint32_t(leadOut_)} * kSector);
  }

  // The bytes the BIN holds for `count` sectors from `lba`.
  std::vector<uint8_t> Sectors(int32_t lba, int32_t count) const {
    std::vector<uint8_t> out(static_cast<size_t>(count) * kSector, 0);
    if (!patterned_) return out;
    for (int32_t s = 0; s < count; ++s) {
      for (int32_t k = 0; k < kSector / 2; ++k) {
        const auto v = static_cast<uint16_t>(seed_ * 40503u + uint32_t(lba + s) * 1201u + uint32_t(k));
        out[size_t(s) * kSector + size_t(k) * 2] = static_cast<uint8_t>(v);
        out[size_t(s) * kSector + size_t(k) * 2 + 1] = static_cast<uint8_t>(v >> 8);
      }
    }
    return out;
  }
  // The samples of track n (1-based), first sector to last.
  std::vector<uint8_t> Track(int n) const {
    const int32_t start = starts_[size_t(n - 1)];
    const int32_t end = size_t(n) < starts_.size() ? starts_[size_t(n)] : leadOut_;
    return Sectors(start, end - start);
  }

  const std::string& cue() const { return cue_; }
  const std::string& bin() const { return bin_; }
  int32_t start(int n) const { return starts_[size_t(n - 1)]; }
  int32_t leadOut() const { return leadOut_; }

 private:
  uint16_t seed_;
  bool patterned_;
  std::string bin_, cue_;
  std::vector<int32_t> starts_;
  int32_t leadOut_ = 0;
};

// A disc image attached as a virtual drive for the holder's lifetime.
class Attached {
 public:
  explicit Attached(const TestDisc& disc) : name_(platform::AttachVirtualDrive(disc.cue())) {}
  ~Attached() { platform::DetachVirtualDrive(name_); }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

}  // namespace quillon::testdisc
