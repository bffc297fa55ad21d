// SPDX-License-Identifier: MIT
#pragma once
// The text tags of the files the WAV and sndfile decoders play, read from the file's own
// blocks: a RIFF/WAVE file's LIST/INFO chunk and "id3 " chunk, an AIFF/AIFC file's NAME,
// AUTH, ANNO, COMT and "(c) " chunks and "ID3 " chunk, a FLAC file's Vorbis comment block. Each
// reader walks chunk and block headers only and reads no more than a tag block (at most
// kMaxTagBlock bytes) into memory, whatever the sizes a damaged file states; nothing it reads
// can make it loop, read out of bounds or fail: a file it cannot read has no tags.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quillon::platform {

// The largest tag block read (a bigger one, as a tag holding pictures may be, is passed over).
inline constexpr uint32_t kMaxTagBlock = 16u << 20;

// A file's text fields, UTF-8. Texts stored as Latin-1 (or in an unknown 8-bit code) that are
// not valid UTF-8 are read as Latin-1. Empty where the file gives no value; a field the file
// gives more than once joins its values with "; ".
struct FileTags {
  std::string artist;
  std::string album;
  std::string title;
  std::string year;   // as written: "1999", "1999-05-01"
  std::string track;  // as written: "7", "7/12"
  std::string genre;
  std::string comment;
  std::string copyright;
};

// The non-empty fields as (name, value) in the order artist, album, title, year, tracknumber,
// genre, comment, copyright: the names the decoders give their tags.
std::vector<std::pair<const char*, std::string>> NamedTags(const FileTags& tags);

// LIST/INFO (INAM, IART, IPRD, ICRD, IGNR, ICMT, ITRK or IPRT, ICOP) of the first RIFF/WAVE
// form, and an ID3v2 tag in an "id3 " or "ID3 " chunk for what INFO leaves empty.
FileTags ReadWaveTags(const std::string& path);
// NAME, AUTH, ANNO and COMT (each comment of either one a comment), "(c) " of the FORM
// AIFF/AIFC, and an ID3v2 tag in an "ID3 " chunk for what they leave empty.
FileTags ReadAiffTags(const std::string& path);
// The Vorbis comment block of a native FLAC file (after an ID3v2 tag, if one comes first):
// TITLE, ARTIST, ALBUM, DATE (or YEAR), TRACKNUMBER, GENRE, COMMENT and DESCRIPTION (both a
// comment), COPYRIGHT; names compared without regard to case.
FileTags ReadFlacTags(const std::string& path);
// An ID3v2.2, 2.3 or 2.4 tag, from its 10-byte header on; fields `into` already holds are
// kept. The text frames of the fields, and the first comment without a description (else the
// first comment).
void ParseId3v2(const uint8_t* data, size_t size, FileTags& into);

}  // namespace quillon::platform
