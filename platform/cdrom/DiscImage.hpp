#pragma once
// A disc image opened for a virtual drive: the layout of its tracks from the CUE sheet and the
// open BIN file that holds its sectors. Track n starts at the sector of its INDEX 01; the
// lead-out is the end of the BIN file's whole sectors.

#include <cstdint>
#include <string>
#include <vector>

namespace quillon::platform {

struct DiscTrack {
  uint8_t number;    // 1..99
  uint8_t control;   // CTL bits: 0x4 for data tracks, plus the sheet's FLAGS
  bool audio;
  int32_t startLBA;  // first sector, 0 = the start of the BIN file
};

class DiscImage {
 public:
  // Tracks and lead-out must fit a disc of 89:59:74 (so their addresses stay positive LBAs).
  static constexpr int32_t kMaxSectors = 404849;

  // Reads the CUE sheet at `cuePath` (at most 1 MiB) and opens its BIN file (a relative name
  // is taken from the sheet's folder). A trailing partial sector of the BIN file is left out.
  // Throws Error 53 when the sheet or the BIN file cannot be opened as a regular file, and
  // Error 5 when the sheet is malformed (ParseCueSheet), when the BIN file ends before or at the
  // start of the last track, or when the disc is longer than kMaxSectors. Any thread.
  explicit DiscImage(const std::string& cuePath);
  DiscImage(const DiscImage&) = delete;
  DiscImage& operator=(const DiscImage&) = delete;
  ~DiscImage();

  const std::vector<DiscTrack>& Tracks() const noexcept { return tracks_; }
  int32_t LeadOutLBA() const noexcept { return leadOut_; }
  // The track holding `lba`, or nullptr outside 0..LeadOutLBA() - 1.
  const DiscTrack* TrackAt(int32_t lba) const noexcept;
  // Copies `count` raw sectors from `lba` to `dest`. False when they lie outside the disc or
  // the file no longer holds them (it was cut short after opening). Any thread.
  bool ReadSectors(int32_t lba, uint32_t count, uint8_t* dest) const;

 private:
  int fd_ = -1;
  std::vector<DiscTrack> tracks_;
  int32_t leadOut_ = 0;
};

}  // namespace quillon::platform
