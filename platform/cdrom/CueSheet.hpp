#pragma once
// The parser of CUE sheets as rippers write them for a disc image of one BIN file of raw
// 2352-byte sectors: FILE "<name>" BINARY, then TRACK nn AUDIO | MODE1/2352 | MODE2/2352, each
// with an INDEX 01 mm:ss:ff (frames from the start of the file) and optionally FLAGS. Other
// lines (REM, TITLE, PERFORMER, CATALOG, ISRC, INDEX 00, PREGAP, ...) carry nothing the drive
// answers and are skipped; gaps that are not stored in the file are not laid out.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::platform {

struct CueTrack {
  uint8_t number = 0;      // 1..99, consecutive
  bool audio = true;       // false: a MODE1/MODE2 data track
  uint8_t flags = 0;       // CTL bits from FLAGS: 4CH 0x8, DCP 0x2, PRE 0x1
  int32_t index01 = -1;    // frames from the start of the file, increasing from track to track
};

struct CueSheet {
  std::string file;        // the FILE name as written
  std::vector<CueTrack> tracks;
};

// Parses `text` (UTF-8, an optional byte order mark, LF or CRLF lines). Throws Error 5 with
// "line N: why" (or why the sheet as a whole is unusable) for anything outside the form above:
// no FILE or more than one, a type other than BINARY, TRACK before FILE, an unknown track mode,
// track numbers not consecutive or outside 1..99, INDEX outside a track or with a time outside
// 99:59:74, a track without INDEX 01 or not after the one before, an unterminated quote.
// Any thread.
CueSheet ParseCueSheet(std::string_view text);

}  // namespace quillon::platform
