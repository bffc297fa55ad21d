// SPDX-License-Identifier: MIT
#include "platform/media/taglib/MpegTags.hpp"

#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "platform/media/Utf16.hpp"

namespace quillon::platform::taglib {

namespace {

std::string Joined(const TagLib::PropertyMap& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end()) return {};
  std::string out;
  for (const TagLib::String& value : it->second) {
    if (value.isEmpty()) continue;
    if (!out.empty()) out += "; ";
    out += value.to8Bit(true);
  }
  return out;
}

// UTF-16 text (encoding 1) whose byte-order mark is missing: ID3v2 requires it, and TagLib
// (as FFmpeg) drops such a frame whole, though some taggers write them. The order is guessed
// from where the zero bytes of Latin text fall; little-endian when nothing tells.
std::string UnmarkedUtf16(const uint8_t* p, size_t n) {
  n &= ~size_t{1};
  size_t evenZeros = 0, oddZeros = 0;
  for (size_t i = 0; i < n; ++i)
    if (p[i] == 0) ++(i % 2 != 0 ? oddZeros : evenZeros);
  const bool big = evenZeros > oddZeros;
  std::u16string text;
  for (size_t i = 0; i + 1 < n; i += 2) {
    const auto c = static_cast<char16_t>(big ? p[i] << 8 | p[i + 1] : p[i + 1] << 8 | p[i]);
    if (c == 0) break;
    text.push_back(c);
  }
  return Utf16ToUtf8(text);
}

bool HasMark(const uint8_t* p, size_t n) {
  return n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF));
}

// Bytes before the first aligned pair of zeros (the end of a UTF-16 string).
size_t Utf16End(const uint8_t* p, size_t n) {
  for (size_t i = 0; i + 1 < n; i += 2)
    if (p[i] == 0 && p[i + 1] == 0) return i;
  return n & ~size_t{1};
}

// The unmarked UTF-16 texts of the ID3v2 tag at the start of the file, by frame (2.3 and 2.4
// names; 2.2 names are mapped to them): text frames, and comments without a description.
// Frames that are compressed, encrypted or unsynchronised, and tags unsynchronised as a
// whole, are left to TagLib.
std::map<std::string, std::string> ReadUnmarkedUtf16(const std::string& path) {
  std::map<std::string, std::string> out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  auto read = [fd](int64_t at, void* dest, size_t n) {
    return ::pread(fd, dest, n, at) == static_cast<ssize_t>(n);
  };
  uint8_t h[10];
  if (read(0, h, sizeof h) && std::memcmp(h, "ID3", 3) == 0 && h[3] >= 2 && h[3] <= 4 && !(h[5] & 0x80) &&
      ((h[6] | h[7] | h[8] | h[9]) & 0x80) == 0) {
    const int version = h[3];
    const int64_t end = 10 + ((h[6] << 21) | (h[7] << 14) | (h[8] << 7) | h[9]);
    int64_t at = 10;
    uint8_t ext[4];
    if (version >= 3 && (h[5] & 0x40) && read(at, ext, 4))  // an extended header: passed over
      at += version == 3 ? 4 + static_cast<int64_t>(ext[0] << 24 | ext[1] << 16 | ext[2] << 8 | ext[3])
                         : static_cast<int64_t>((ext[0] << 21) | (ext[1] << 14) | (ext[2] << 7) | ext[3]);
    static const std::map<std::string, std::string> kOld{{"TT2", "TIT2"}, {"TP1", "TPE1"}, {"TP2", "TPE2"},
                                                         {"TAL", "TALB"}, {"TCO", "TCON"}, {"TRK", "TRCK"},
                                                         {"TYE", "TYER"}, {"COM", "COMM"}};
    const size_t headerSize = version == 2 ? 6 : 10;
    for (int frames = 0; frames < 4096 && at + static_cast<int64_t>(headerSize) <= end; ++frames) {
      uint8_t f[10];
      if (!read(at, f, headerSize) || f[0] == 0) break;  // padding
      std::string id(reinterpret_cast<const char*>(f), version == 2 ? 3 : 4);
      const int64_t size = version == 2   ? (f[3] << 16 | f[4] << 8 | f[5])
                           : version == 3 ? static_cast<int64_t>(uint32_t(f[4]) << 24 | f[5] << 16 | f[6] << 8 | f[7])
                                          : static_cast<int64_t>((f[4] & 0x7F) << 21 | (f[5] & 0x7F) << 14 |
                                                                 (f[6] & 0x7F) << 7 | (f[7] & 0x7F));
      const int64_t body = at + static_cast<int64_t>(headerSize);
      at = body + size;
      if (size <= 1 || at > end) break;
      const bool plain = version == 2 || (version == 3 ? (f[9] & 0xE0) == 0 : (f[9] & 0x4F) == 0);
      if (version == 2) {
        const auto old = kOld.find(id);
        if (old == kOld.end()) continue;
        id = old->second;
      }
      const bool comment = id == "COMM";
      if (!plain || (id[0] != 'T' && !comment) || id == "TXXX" || size > 65536 || out.count(id)) continue;
      std::vector<uint8_t> b(static_cast<size_t>(size));
      if (!read(body, b.data(), b.size()) || b[0] != 1) continue;
      size_t text = 1;
      if (comment) {
        if (b.size() < 4) continue;
        const size_t description = Utf16End(&b[4], b.size() - 4);
        if (description != 0 && !(description == 2 && HasMark(&b[4], 2))) continue;  // described: not the comment
        text = 4 + description + 2;
        if (text >= b.size()) continue;
      }
      if (HasMark(&b[text], b.size() - text)) continue;  // TagLib reads it
      std::string value = UnmarkedUtf16(&b[text], b.size() - text);
      if (!value.empty()) out.emplace(id, std::move(value));
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

TextTags ReadMpegTags(const std::string& path) {
  TextTags out;
  TagLib::MPEG::File file(path.c_str(), false);
  if (!file.isValid()) return out;
  // Best first: ID3v2 is the richest, ID3v1 the last resort (30 Latin-1 characters a field).
  std::array<TagLib::PropertyMap, 3> maps;
  if (file.hasID3v2Tag()) maps[0] = file.ID3v2Tag()->properties();
  if (file.hasAPETag()) maps[1] = file.APETag()->properties();
  if (file.hasID3v1Tag()) maps[2] = file.ID3v1Tag()->properties();
  const std::pair<std::string*, const char*> fields[] = {
      {&out.title, "TITLE"},        {&out.artist, "ARTIST"},       {&out.album, "ALBUM"},
      {&out.albumArtist, "ALBUMARTIST"}, {&out.genre, "GENRE"}, {&out.track, "TRACKNUMBER"},
      {&out.year, "DATE"},          {&out.comment, "COMMENT"},
  };
  bool missing = false;
  for (const auto& [field, key] : fields) {
    for (const auto& map : maps) {
      *field = Joined(map, key);
      if (!field->empty()) break;
    }
    missing = missing || field->empty();
  }
  if (missing && file.hasID3v2Tag()) {
    const std::map<std::string, std::string> unmarked = ReadUnmarkedUtf16(path);
    const std::pair<std::string*, std::array<const char*, 2>> frames[] = {
        {&out.title, {"TIT2", nullptr}}, {&out.artist, {"TPE1", nullptr}}, {&out.album, {"TALB", nullptr}},
        {&out.albumArtist, {"TPE2", nullptr}}, {&out.genre, {"TCON", nullptr}}, {&out.track, {"TRCK", nullptr}},
        {&out.year, {"TDRC", "TYER"}}, {&out.comment, {"COMM", nullptr}},
    };
    for (const auto& [field, ids] : frames)
      for (const char* id : ids)
        if (id != nullptr && field->empty())
          if (const auto it = unmarked.find(id); it != unmarked.end()) *field = it->second;
  }
  return out;
}

}  // namespace quillon::platform::taglib
