// SPDX-License-Identifier: MIT
#include "platform/cdrom/CueSheet.hpp"

#include <cctype>
#include <optional>

#include <quillon/platform/Error.hpp>

namespace quillon::platform {

namespace {

// Never returns, so code after a failed check may rely on what was checked, such as reading an
// optional once its emptiness has been refused.
[[noreturn]] void Refuse(size_t line, const std::string& why) {
  throw Error(errc::InvalidCall, "CUE sheet, line " + std::to_string(line) + ": " + why);
}

std::string Upper(std::string_view s) {
  std::string u(s);
  // The cast to unsigned char matters: std::toupper is undefined for the negative values that
  // bytes above 0x7F take where char is signed.
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// Words of one line; a word in double quotes may hold spaces.
std::vector<std::string> Words(std::string_view line, size_t lineNo) {
  std::vector<std::string> words;
  size_t i = 0;
  // The carriage return of a CRLF line counts as space, so it never sticks to the last word.
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= line.size()) break;
    // A quote opens a quoted word only at a word's start; inside an unquoted word it is an
    // ordinary character. An empty pair of quotes yields an empty word, which is why FILE tests
    // its name for emptiness.
    if (line[i] == '"') {
      const size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) Refuse(lineNo, "unterminated quote");
      words.emplace_back(line.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      const size_t start = i;
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      words.emplace_back(line.substr(start, i - start));
    }
  }
  return words;
}

// A decimal number of 1 to `maxDigits` digits, no sign.
std::optional<int> Number(std::string_view s, size_t maxDigits) {
  // The digit limit also keeps n from overflowing; the callers here allow two digits, so at most
  // 99.
  if (s.empty() || s.size() > maxDigits) return std::nullopt;
  int n = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// mm:ss:ff as frames; nullopt unless minute 0..99, second 0..59, frame 0..74.
std::optional<int32_t> Frames(std::string_view s) {
  const size_t a = s.find(':');
  // A missing first colon carries npos over to b, so the next test covers both colons. A third
  // colon ends up in the frame part, where Number rejects it.
  const size_t b = a == std::string_view::npos ? a : s.find(':', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  const auto m = Number(s.substr(0, a), 2);
  const auto sec = Number(s.substr(a + 1, b - a - 1), 2);
  const auto f = Number(s.substr(b + 1), 2);
  if (!m || !sec || !f || *sec > 59 || *f > 74) return std::nullopt;
  // A second has 75 frames and a minute 4500: 02:30:15 gives 9000 + 2250 + 15 = 11265.
  return *m * 4500 + *sec * 75 + *f;
}

// Orders by file first, so frame 9000 of file 0 comes before frame 0 of file 1. Equal points are
// not before each other, which makes the checks below refuse two indexes at one place.
bool Before(const CuePoint& a, const CuePoint& b) {
  return a.file < b.file || (a.file == b.file && a.frames < b.frames);
}

}  // namespace

CueSheet ParseCueSheet(std::string_view text) {
  // Left in place, the byte order mark would become part of the first keyword, and a leading FILE
  // line would be skipped as unknown.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  CueSheet sheet;
  bool indexSeen = false;  // in the current track
  size_t lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a line feed uses up the whole text, which ends the loop.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // Splitting comes before the keyword is looked at, so an unterminated quote is refused even on
    // lines that are otherwise skipped, such as TITLE.
    const std::vector<std::string> w = Words(line, lineNo);
    if (w.empty()) continue;
    const std::string key = Upper(w[0]);

    if (key == "FILE") {
      if (w.size() != 3 || w[1].empty()) Refuse(lineNo, "FILE needs a name and a type");
      // A name is passed to the system whole: one that a NUL would cut is refused.
      if (w[1].find('\0') != std::string::npos) Refuse(lineNo, "FILE name holds a NUL byte");
      const std::string type = Upper(w[2]);
      CueFile f;
      f.name = w[1];
      if (type == "BINARY") f.type = CueFileType::Binary;
      else if (type == "WAVE") f.type = CueFileType::Wave;
      else Refuse(lineNo, "unsupported file type " + w[2] + " (BINARY or WAVE)");
      sheet.files.push_back(std::move(f));
    } else if (key == "TRACK") {
      if (sheet.files.empty()) Refuse(lineNo, "TRACK before FILE");
      if (w.size() != 3) Refuse(lineNo, "TRACK needs a number and a mode");
      const auto n = Number(w[1], 2);
      if (!n || *n < 1 || *n > 99) Refuse(lineNo, "track number outside 1 to 99");
      // The first track may carry any number from 1 to 99; a sheet starting at 5 must go on with
      // 6.
      if (!sheet.tracks.empty() && *n != sheet.tracks.back().number + 1)
        Refuse(lineNo, "track numbers must follow one another");
      const std::string mode = Upper(w[2]);
      CueTrack t;
      t.number = static_cast<uint8_t>(*n);
      if (mode == "AUDIO") {
        t.audio = true;
      } else if (mode == "MODE1/2352" || mode == "MODE2/2352") {
        t.audio = false;
      } else {
        Refuse(lineNo, "unsupported track mode " + w[2] + " (sectors must be 2352 bytes)");
      }
      // Checked before the new track is added, so every track but the last is known to have its
      // INDEX 01, which the order check under INDEX compares against.
      if (!sheet.tracks.empty() && sheet.tracks.back().index01.file < 0)
        Refuse(lineNo, "the track before has no INDEX 01");
      sheet.tracks.push_back(t);
      indexSeen = false;
    } else if (key == "INDEX") {
      if (sheet.tracks.empty()) Refuse(lineNo, "INDEX outside a track");
      if (w.size() != 3) Refuse(lineNo, "INDEX needs a number and a time");
      const auto n = Number(w[1], 2);
      const auto at = Frames(w[2]);
      if (!n) Refuse(lineNo, "bad index number");
      if (!at) Refuse(lineNo, "bad time " + w[2] + " (mm:ss:ff up to 99:59:74)");
      CueTrack& t = sheet.tracks.back();
      // The point belongs to the latest FILE, not to the one current at the TRACK line, so a FILE
      // between two indexes puts them in different files.
      const CuePoint point{static_cast<int32_t>(sheet.files.size()) - 1, *at};
      if (*n == 0) {
        if (indexSeen) Refuse(lineNo, "INDEX 00 must come first in its track");
        t.index00 = point;
      } else if (*n == 1) {
        if (t.index01.file >= 0) Refuse(lineNo, "second INDEX 01 in a track");
        if (t.index00.file >= 0 && !Before(t.index00, point))
          Refuse(lineNo, "INDEX 01 must come after the track's INDEX 00");
        // Indexes from 2 up must follow INDEX 01 and have a valid time, but their place is not
        // kept.
        t.index01 = point;
      } else if (t.index01.file < 0) {
        Refuse(lineNo, "INDEX " + w[1] + " before INDEX 01");
      }
      // The size test comes first because size() - 2 would wrap around with a single track.
      if (*n <= 1 && sheet.tracks.size() > 1 &&
          !Before(sheet.tracks[sheet.tracks.size() - 2].index01, point))
        Refuse(lineNo, "INDEX " + w[1] + " must come after the INDEX 01 of the track before");
      indexSeen = true;
    } else if (key == "PREGAP" || key == "POSTGAP") {
      if (sheet.tracks.empty()) Refuse(lineNo, key + " outside a track");
      if (w.size() != 2) Refuse(lineNo, key + " needs a time");
      const auto length = Frames(w[1]);
      if (!length) Refuse(lineNo, "bad time " + w[1] + " (mm:ss:ff up to 99:59:74)");
      CueTrack& t = sheet.tracks.back();
      // Binds to the field the keyword names, so both gaps share the checks and the store below.
      int32_t& gap = key == "PREGAP" ? t.pregap : t.postgap;
      if (key == "PREGAP" && indexSeen) Refuse(lineNo, "PREGAP must come before the track's INDEX");
      if (gap != 0) Refuse(lineNo, "second " + key + " in a track");
      gap = *length;
    } else if (key == "FLAGS") {
      if (sheet.tracks.empty()) Refuse(lineNo, "FLAGS outside a track");
      for (size_t i = 1; i < w.size(); ++i) {
        const std::string f = Upper(w[i]);
        // Bits add up, so DCP and PRE together give 0x3; unknown flags are ignored.
        if (f == "4CH") sheet.tracks.back().flags |= 0x8;
        else if (f == "DCP") sheet.tracks.back().flags |= 0x2;
        else if (f == "PRE") sheet.tracks.back().flags |= 0x1;
      }
    }
  }
  if (sheet.files.empty()) Refuse(lineNo, "no FILE line");
  if (sheet.tracks.empty()) Refuse(lineNo, "no TRACK line");
  // Only the last track is left to test, since each earlier one was checked when the next TRACK
  // line came. The test for no tracks must stay ahead of this one, as back() needs an element.
  if (sheet.tracks.back().index01.file < 0) Refuse(lineNo, "the last track has no INDEX 01");
  return sheet;
}

}  // namespace quillon::platform
