// SPDX-License-Identifier: MIT
#pragma once
// The text tags of an MPEG audio file, read with TagLib: ID3v2 (2.2 to 2.4) at the start, APE
// and ID3v1 at the end. FFmpeg's own reader passes over APE tags in MPEG files and drops
// comment frames whose empty description lacks a byte-order mark (as lame writes them).

#include <string>

namespace quillon::platform::taglib {

// UTF-8 texts; empty where no tag gives the field.
struct TextTags {
  std::string title;
  std::string artist;
  std::string album;
  std::string albumArtist;
  std::string genre;
  std::string track;    // as written: "7", "12/14"
  std::string year;     // as written: "1999", "1999-05-01"
  std::string comment;  // the comment without a description
};

// The tags of the local file at `path` (a plain path, opened as it is). Each field comes from
// the first of ID3v2, APE and ID3v1 that has it; a field with several values joins them with
// "; ". ID3v2 frames in UTF-16 without the byte-order mark (which TagLib drops) fill what is
// still empty. All empty for a file without tags or one that cannot be read. Throws
// std::bad_alloc only.
TextTags ReadMpegTags(const std::string& path);

}  // namespace quillon::platform::taglib
