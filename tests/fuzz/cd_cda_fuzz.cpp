// SPDX-License-Identifier: MIT
// Fuzzes the CD track decoder with track files: the header checks, the search for the track
// over the drives and, when a track matches, playing it to the end, seeking and playing again.
// One virtual drive holds a disc whose tracks start at sectors 0, 4, 10 and 167 (lead-out 172);
// the open answer is checked against the header read plainly: 1 without the RIFF/CDDA/fmt
// marks, 0 exactly when the start and length name one of those tracks, 4 otherwise.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cdaudio/DecCDA.hpp"
#include "platform/cdrom/VirtualDrives.hpp"
#include "tests/platform/cdrom/TestDisc.hpp"
#include "tests/fuzz/FuzzCheck.hpp"

namespace {

namespace pf = quillon::platform;
namespace td = quillon::testdisc;

constexpr int32_t kStarts[] = {0, 4, 10, 167, 172};  // the last is the lead-out
constexpr int kMaxRounds = 100000;

int32_t ToLba(uint8_t minute, uint8_t second, uint8_t frame) {
  const int32_t value = minute * 4500 + second * 75 + frame;
  return minute >= 90 ? value - 450000 - 150 : value - 150;
}

// What the decoder must answer for this header (the file's first 44 bytes, zero-padded).
int32_t Expected(const std::array<uint8_t, 44>& h) {
  if (std::memcmp(&h[0], "RIFF", 4) != 0 || std::memcmp(&h[8], "CDDA", 4) != 0 ||
      std::memcmp(&h[12], "fmt ", 4) != 0)
    return 1;
  const int32_t start = ToLba(h[38], h[37], h[36]);
  const int32_t length = ToLba(h[42], h[41], h[40]);
  for (size_t j = 0; j + 1 < std::size(kStarts); ++j)
    if (kStarts[j] == start && kStarts[j + 1] - start - 150 == length) return 0;
  return 4;
}

void PlayToEnd(quillon::DecCDA& d) {
  std::vector<uint8_t> buf(9000);
  static const int32_t kPieces[] = {2352, 1, 8999, 4, 0};
  for (int round = 0; round < kMaxRounds; ++round) {
    const int32_t wanted = kPieces[round % 5];
    int32_t got = 0;  // the count so far: the manager adds to it
    const int32_t r = d.Read(buf.data(), wanted, got);
    Check(got >= 0 && got <= wanted);
    if (r != 0) return;
  }
  FailHere();
}

struct Setup {
  td::ScratchDir dir;
  td::TestDisc disc{dir.path(), "disc", {{4}, {6}, {157}, {5}}, 1};
  td::Attached drive{disc};
  std::string file = dir.path() + "/Track03.cda";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup* const setup = new Setup;  // lives to the end: the drive stays attached
  static quillon::DecCDA dec(pf::VirtualDriveHost());
  Check(dec.DeviceCount() == 1);

  std::FILE* f = std::fopen(setup->file.c_str(), "wb");
  if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
  std::array<uint8_t, 44> header{};
  std::memcpy(header.data(), data, std::min(size, header.size()));

  const int32_t opened = dec.OpenSource(setup->file);
  Check(opened == Expected(header));
  if (opened != 0) return 0;
  PlayToEnd(dec);
  const struct {
    int32_t value, mode;
  } seeks[] = {{50, 0}, {0, 1}, {100, 0}, {1, 1}};
  for (const auto& s : seeks) {
    int32_t mode = s.mode;
    (void)dec.SeekTo(s.value, mode);
    PlayToEnd(dec);
  }
  dec.CloseSource();
  return 0;
}
