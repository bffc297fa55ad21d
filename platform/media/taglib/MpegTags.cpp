#include "platform/media/taglib/MpegTags.hpp"

#include <taglib/apetag.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>

#include <array>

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
  for (const auto& [field, key] : fields)
    for (const auto& map : maps) {
      *field = Joined(map, key);
      if (!field->empty()) break;
    }
  return out;
}

}  // namespace quillon::platform::taglib
