// SPDX-License-Identifier: MIT
#pragma once
// A disc image opened for a virtual drive: the layout of its tracks from the CUE sheet and the
// open files that hold its sectors. The files follow one another on the disc, each BINARY file
// as whole raw sectors and each WAVE file as the audio of its data chunk; the PREGAP and
// POSTGAP of a track add silence between them that no file holds. Track n starts at the sector
// of its INDEX 01; the lead-out is the end of the last file (and of the last track's POSTGAP).

#include <cstdint>
#include <string>
#include <vector>

namespace quillon::platform {

struct DiscTrack {
  uint8_t number;    // 1..99
  uint8_t control;   // CTL bits: 0x4 for data tracks, plus the sheet's FLAGS
  bool audio;
  int32_t startLBA;  // first sector, 0 = the start of the first file
};

class DiscImage {
 public:
  // Tracks and lead-out must fit a disc of 89:59:74 (so their addresses stay positive LBAs).
  static constexpr int32_t kMaxSectors = 404849;

  // Reads the CUE sheet at `cuePath` (at most 1 MiB) and opens every file it names (a relative
  // name is taken from the sheet's folder). A BINARY file's trailing partial sector is left
  // out; a WAVE file, which must hold 44.1 kHz 16-bit stereo PCM, is padded with silence to a
  // whole sector as a burner writes it. Throws Error 53 when the sheet or one of its files
  // cannot be opened as a regular file (the text says which and why: missing, not a regular
  // file such as a directory, FIFO or device, no permission), and Error 5 when a path holds a
  // NUL byte, when the sheet is malformed (ParseCueSheet), when a WAVE file is not RIFF WAVE or
  // not in that format, when an INDEX lies past the end of its file, when the disc ends before
  // or at the start of its last track or tracks do not rise, or when the disc is longer than
  // kMaxSectors. Any thread.
  explicit DiscImage(const std::string& cuePath);
  DiscImage(const DiscImage&) = delete;
  DiscImage& operator=(const DiscImage&) = delete;
  ~DiscImage();

  const std::vector<DiscTrack>& Tracks() const noexcept { return tracks_; }
  int32_t LeadOutLBA() const noexcept { return leadOut_; }
  // The track holding `lba`, or nullptr outside 0..LeadOutLBA() - 1.
  const DiscTrack* TrackAt(int32_t lba) const noexcept;
  // Copies `count` raw sectors from `lba` to `dest`. False when they lie outside the disc or
  // a file no longer holds them (it was cut short after opening). Any thread.
  bool ReadSectors(int32_t lba, uint32_t count, uint8_t* dest) const;

 private:
  struct Source {
    int fd = -1;
    int64_t dataOffset = 0;  // of the first sector's first byte in the file
    int64_t dataBytes = 0;   // bytes of sound the file holds from there
    int32_t sectors = 0;     // on the disc
  };
  // A run of the disc's sectors: from one file (source >= 0) or silence (source -1).
  struct Segment {
    int32_t discStart;
    int32_t sectors;
    int32_t source;
    int32_t sourceSector;
  };
  bool ReadSource(const Source& s, int32_t sector, uint32_t count, uint8_t* dest) const;

  std::vector<Source> sources_;
  std::vector<Segment> segments_;
  std::vector<DiscTrack> tracks_;
  int32_t leadOut_ = 0;
};

}  // namespace quillon::platform
