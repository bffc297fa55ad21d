// SPDX-License-Identifier: MIT
#pragma once
// The parser of CUE sheets as rippers write them for a disc image of raw 2352-byte sectors:
// one or more FILE "<name>" BINARY | WAVE lines (one BIN for the whole disc, or one file per
// track), then TRACK nn AUDIO | MODE1/2352 | MODE2/2352, each with an INDEX 01 mm:ss:ff and
// optionally an INDEX 00, a PREGAP and a POSTGAP (silence that the files do not hold) and
// FLAGS. Every INDEX counts frames from the start of the FILE named last before it, so a
// track's INDEX 00 may lie in one file and its INDEX 01 in the next. Other lines (REM, TITLE,
// PERFORMER, CATALOG, ISRC, INDEX 02 and above, ...) carry nothing the drive answers and are
// skipped.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::platform {

enum class CueFileType { Binary, Wave };

struct CueFile {
  std::string name;  // as written
  CueFileType type = CueFileType::Binary;
};

// A place in the files: `frames` sectors from the start of files[file].
struct CuePoint {
  int32_t file = -1;  // -1: not given
  int32_t frames = 0;
};

struct CueTrack {
  uint8_t number = 0;      // 1..99, consecutive
  bool audio = true;       // false: a MODE1/MODE2 data track
  uint8_t flags = 0;       // CTL bits from FLAGS: 4CH 0x8, DCP 0x2, PRE 0x1
  int32_t pregap = 0;      // frames of silence before the track's first index
  int32_t postgap = 0;     // frames of silence after the track's data
  CuePoint index00;        // file -1 when the track has none
  CuePoint index01;        // always given
};

struct CueSheet {
  std::vector<CueFile> files;
  std::vector<CueTrack> tracks;
};

// Parses `text` (UTF-8, an optional byte order mark, LF or CRLF lines). Throws Error 5 with
// "CUE sheet, line N: why" (or why the sheet as a whole is unusable) for anything outside the
// form above: no FILE, a file type other than BINARY or WAVE, a FILE name that is empty or
// holds a NUL byte, TRACK before FILE, an unknown track mode, track numbers not consecutive or
// outside 1..99, INDEX, PREGAP or POSTGAP outside a track, PREGAP after an INDEX, a time outside
// 99:59:74, a track without INDEX 01, an INDEX 00 not before its INDEX 01, indexes that do not
// rise through the files from track to track, an unterminated quote. Any thread.
CueSheet ParseCueSheet(std::string_view text);

}  // namespace quillon::platform
