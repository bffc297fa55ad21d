// SPDX-License-Identifier: MIT
#include "platform/riff/FileTags.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace quillon::platform {

namespace {

// A read-only file, closed with its holder.
class Reader {
 public:
  // A failed open is not reported: the size stays 0 unless the path opens as a regular file, so
  // reading even one byte fails in At and Block returns nothing. Callers test only their first
  // read.
  explicit Reader(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<uint64_t>(st.st_size);
  }
  ~Reader() {
    if (fd_ >= 0) ::close(fd_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  uint64_t Size() const { return size_; }
  // Exactly `n` bytes at `offset`, or false.
  bool At(uint64_t offset, void* out, size_t n) const {
    // Subtracting from size_ instead of adding offset and n keeps huge values from wrapping. With
    // a size of 100, offset 96 and n 8 give 8 > 4 and fail.
    if (offset > size_ || n > size_ - offset) return false;
    auto* p = static_cast<uint8_t*>(out);
    // pread may deliver fewer bytes than asked for, so the rest is requested until n is 0.
    while (n > 0) {
      const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
      if (got <= 0) return false;
      p += got, offset += static_cast<uint64_t>(got), n -= static_cast<size_t>(got);
    }
    return true;
  }
  // The block of `n` bytes at `offset` (cut to what the file holds), empty beyond kMaxTagBlock.
  std::vector<uint8_t> Block(uint64_t offset, uint64_t n) const {
    if (offset >= size_) return {};
    n = std::min(n, size_ - offset);
    // Tested after the cut and before the allocation, so a header stating 4 GB in a small file
    // costs only the bytes the file has.
    if (n > kMaxTagBlock) return {};
    std::vector<uint8_t> b(static_cast<size_t>(n));
    if (!At(offset, b.data(), b.size())) return {};
    return b;
  }

 private:
  int fd_;
  uint64_t size_ = 0;
};

// The top byte is widened before its shift, since as an int a value of 0x80 or more would reach
// the sign bit. Bytes 10 02 00 00 give 0x210.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint32_t Be32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint32_t Be24(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2]; }
// ID3v2 sizes carry 7 bits per byte: 00 00 02 01 is 2 * 128 + 1 = 257, where Be32 would give 513.
uint32_t Synchsafe(const uint8_t* p) {
  return static_cast<uint32_t>(p[0] & 0x7F) << 21 | (p[1] & 0x7F) << 14 | (p[2] & 0x7F) << 7 | (p[3] & 0x7F);
}

// U+00E9 takes the two-byte branch and becomes C3 A9. The range is not checked: callers pass
// Latin-1 bytes or Text16 results, which are at most 0x10FFFF with surrogates already combined or
// replaced.
void PutUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The lead byte sets how many continuation bytes (10xxxxxx) must follow. A Latin-1 E9 followed by
// a plain letter fails here, which is what sends Text8 to its Latin-1 branch.
bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<uint8_t>(s[i]);
    size_t n = 0;
    if (c >= 0x80) {
      if (c >= 0xC2 && c < 0xE0) n = 1;
      else if (c >= 0xE0 && c < 0xF0) n = 2;
      else if (c >= 0xF0 && c < 0xF5) n = 3;
      else return false;
    }
    // i is below the size here, so the subtraction cannot wrap; a sequence cut off by the end of
    // the text is refused.
    if (n > s.size() - i - 1) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

// 8-bit text up to its first zero byte, trailing blanks dropped: kept when it is UTF-8,
// otherwise read as Latin-1.
std::string Text8(const uint8_t* p, size_t n) {
  n = static_cast<size_t>(std::find(p, p + n, uint8_t{0}) - p);
  std::string_view s(reinterpret_cast<const char*>(p), n);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  if (ValidUtf8(s)) return std::string(s);
  std::string out;
  // The cast matters where char is signed: E9 would otherwise widen to a huge code point.
  for (char c : s) PutUtf8(out, static_cast<uint8_t>(c));
  return out;
}

// UTF-16 text up to its first zero character; big-endian unless `little`.
std::string Text16(const uint8_t* p, size_t n, bool little) {
  std::string out;
  // An odd last byte is ignored, as it is half a character.
  for (size_t i = 0; i + 1 < n; i += 2) {
    uint32_t c = little ? (p[i] | p[i + 1] << 8) : (p[i] << 8 | p[i + 1]);
    if (c == 0) break;
    // A high surrogate needs a whole unit after it. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
    // = 0x1F600, and i skips the second unit.
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < n) {
      const uint32_t d = little ? (p[i + 2] | p[i + 3] << 8) : (p[i + 2] << 8 | p[i + 3]);
      if (d >= 0xDC00 && d < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
        i += 2;
      } else {
        // Only the lone surrogate is replaced; i stays, so the unit after it is read again as a
        // character of its own.
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    PutUtf8(out, c);
  }
  return out;
}

// Adds `value` to `field`: "; " between values, nothing for an empty one.
void Join(std::string& field, const std::string& value) {
  if (value.empty()) return;
  if (!field.empty()) field += "; ";
  field += value;
}

// Values already in `into` win field by field; nothing is joined across the two.
void FillEmpty(FileTags& into, const FileTags& from) {
  auto fill = [](std::string& a, const std::string& b) {
    if (a.empty()) a = b;
  };
  fill(into.artist, from.artist);
  fill(into.album, from.album);
  fill(into.title, from.title);
  fill(into.year, from.year);
  fill(into.track, from.track);
  fill(into.genre, from.genre);
  fill(into.comment, from.comment);
  fill(into.copyright, from.copyright);
}

// ---------------------------------------------------------------- ID3v2

// The end of one encoded string starting at `p` (the terminator excluded) and where the next
// one starts.
std::pair<size_t, size_t> StringEnd(const uint8_t* p, size_t n, uint8_t encoding) {
  if (encoding == 1 || encoding == 2) {
    // Steps by whole units, because two zero bytes in a row may belong to different characters: in
    // little-endian 41 00 00 01 the middle pair is no terminator.
    for (size_t i = 0; i + 1 < n; i += 2)
      if (p[i] == 0 && p[i + 1] == 0) return {i, i + 2};
    return {n, n};
  }
  const size_t i = static_cast<size_t>(std::find(p, p + n, uint8_t{0}) - p);
  // Without a terminator the next start is n itself, never past the data.
  return {i, std::min(n, i + 1)};
}

// Both 8-bit encodings, and unknown ones, go through Text8, which decides by the bytes and not by
// the stated encoding.
std::string Decode(const uint8_t* p, size_t n, uint8_t encoding) {
  switch (encoding) {
    case 1:  // UTF-16 with a byte-order mark (little-endian without one)
      if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) return Text16(p + 2, n - 2, false);
      if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) return Text16(p + 2, n - 2, true);
      return Text16(p, n, true);
    case 2:
      return Text16(p, n, false);
    default:  // 0 Latin-1, 3 UTF-8
      return Text8(p, n);
  }
}

// The values of a text frame (ID3v2.4 separates several with zero characters), joined.
std::string TextFrame(const uint8_t* p, size_t n) {
  if (n == 0) return {};
  const uint8_t enc = p[0];
  std::string out;
  // Byte 0 is the encoding. With 03 'A' 00 'B' the first pass ends at 1 and moves on by 2, the
  // second takes the rest, giving "A; B".
  size_t at = 1;
  while (at < n) {
    const auto [end, next] = StringEnd(p + at, n - at, enc);
    Join(out, Decode(p + at, end, enc));
    if (next == 0) break;
    at += next;
  }
  return out;
}

// A comment frame: encoding, language, description, text. `described` tells whether the
// description is non-empty.
std::string CommentFrame(const uint8_t* p, size_t n, bool& described) {
  described = false;
  if (n < 4) return {};
  const uint8_t enc = p[0];
  // The description follows one encoding byte and three language bytes, hence offset 4.
  const auto [end, next] = StringEnd(p + 4, n - 4, enc);
  // Decoded and not just measured: a description holding only a byte-order mark has a length of 2
  // but counts as empty.
  described = !Decode(p + 4, end, enc).empty();
  const size_t at = 4 + next;
  if (at >= n) return {};
  const auto text = StringEnd(p + at, n - at, enc);
  return Decode(p + at, text.first, enc);
}

// Undoes the unsynchronisation: every 0xFF 0x00 becomes 0xFF.
std::vector<uint8_t> Resync(const uint8_t* p, size_t n) {
  std::vector<uint8_t> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(p[i]);
    // Only one zero is dropped per 0xFF, since i moves past it: FF 00 00 becomes FF 00.
    if (p[i] == 0xFF && i + 1 < n && p[i + 1] == 0x00) ++i;
  }
  return out;
}

}  // namespace

std::vector<std::pair<const char*, std::string>> NamedTags(const FileTags& tags) {
  std::vector<std::pair<const char*, std::string>> out;
  // The list holds pointers into `tags`, so only non-empty values are copied. The names are
  // literals and stay valid after the call.
  for (const auto& [name, value] : {std::pair<const char*, const std::string*>{"artist", &tags.artist},
                                    {"album", &tags.album},
                                    {"title", &tags.title},
                                    {"year", &tags.year},
                                    {"tracknumber", &tags.track},
                                    {"genre", &tags.genre},
                                    {"comment", &tags.comment},
                                    {"copyright", &tags.copyright}})
    if (!value->empty()) out.emplace_back(name, *value);
  return out;
}

// Frames are gathered in a separate FileTags and merged last, so repeated frames join with each
// other but not with what the caller already had. The parse stops at padding or a frame that
// overruns the tag, keeping the frames before it.
void ParseId3v2(const uint8_t* data, size_t size, FileTags& into) {
  if (size < 10 || std::memcmp(data, "ID3", 3) != 0) return;
  const uint8_t major = data[3];
  const uint8_t flags = data[5];
  if (major < 2 || major > 4) return;
  const size_t tagSize = std::min<size_t>(Synchsafe(data + 6), size - 10);
  std::vector<uint8_t> body(data + 10, data + 10 + tagSize);
  // Before 2.4 the tag is unsynchronised as a whole, so this must be undone before any frame size
  // is read. In 2.4 it is undone frame by frame below.
  if ((flags & 0x80) != 0 && major < 4) body = Resync(body.data(), body.size());
  size_t at = 0;
  if ((flags & 0x40) != 0 && major >= 3 && body.size() >= 4) {
    // The extended header: its size counts itself in 2.4 only.
    const size_t ext = major == 4 ? Synchsafe(body.data()) : size_t{Be32(body.data())} + 4;
    // A stated size of 6 skips 10 bytes in a 2.3 tag and 6 in a 2.4 one. The clamp keeps `at`
    // within the body, so an oversized value just leaves no frames.
    at = std::min(body.size(), ext);
  }
  // 2.2 has a 3-byte id and 3-byte size; later versions have 4 and 4, plus 2 flag bytes.
  const size_t headerSize = major == 2 ? 6 : 10;
  FileTags found;
  std::string describedComment;
  bool haveBareComment = false;
  while (at + headerSize <= body.size()) {
    const uint8_t* h = body.data() + at;
    if (h[0] == 0) break;  // padding
    const std::string id(reinterpret_cast<const char*>(h), major == 2 ? 3 : 4);
    const size_t frameSize = major == 2 ? Be24(h + 3) : major == 4 ? Synchsafe(h + 4) : Be32(h + 4);
    const uint16_t frameFlags = major == 2 ? 0 : static_cast<uint16_t>(h[8] << 8 | h[9]);
    at += headerSize;
    // The loop condition keeps `at` within the body, so the subtraction cannot wrap.
    if (frameSize > body.size() - at) break;
    const uint8_t* p = body.data() + at;
    size_t n = frameSize;
    // Moved on before the flags are examined, so each `continue` below lands on the next frame.
    at += frameSize;
    // Declared outside the branch because p may point into it until the frame has been decoded.
    std::vector<uint8_t> resynced;
    if (major == 4) {
      if ((frameFlags & 0x000C) != 0) continue;  // compressed or encrypted
      if ((frameFlags & 0x0001) != 0) {          // data length indicator
        if (n < 4) continue;
        p += 4, n -= 4;
      }
      if ((frameFlags & 0x0002) != 0 || (flags & 0x80) != 0) {
        resynced = Resync(p, n);
        p = resynced.data(), n = resynced.size();
      }
    } else if (major == 3) {
      if ((frameFlags & 0x00C0) != 0) continue;  // compressed or encrypted
      if ((frameFlags & 0x0020) != 0) {          // group byte
        if (n < 1) continue;
        p += 1, n -= 1;
      }
    }
    auto is = [&id](const char* v2, const char* v34) { return id == v2 || id == v34; };
    if (is("TP1", "TPE1")) {
      Join(found.artist, TextFrame(p, n));
    } else if (is("TAL", "TALB")) {
      Join(found.album, TextFrame(p, n));
    } else if (is("TT2", "TIT2")) {
      Join(found.title, TextFrame(p, n));
    } else if (is("TYE", "TYER") || id == "TDRC") {
      // A tag may carry both TYER and TDRC, so the first non-empty value is kept instead of
      // joining two forms of one date.
      if (found.year.empty()) found.year = TextFrame(p, n);
    } else if (is("TRK", "TRCK")) {
      Join(found.track, TextFrame(p, n));
    } else if (is("TCO", "TCON")) {
      Join(found.genre, TextFrame(p, n));
    } else if (is("TCR", "TCOP")) {
      Join(found.copyright, TextFrame(p, n));
    } else if (is("COM", "COMM")) {
      bool described = false;
      const std::string text = CommentFrame(p, n, described);
      // The first non-empty comment without a description wins wherever it stands; the first
      // described one is only held back for use after the loop.
      if (!described && !haveBareComment && !text.empty()) {
        found.comment = text;
        haveBareComment = true;
      } else if (described && describedComment.empty()) {
        describedComment = text;
      }
    }
  }
  if (found.comment.empty()) found.comment = describedComment;
  FillEmpty(into, found);
}

FileTags ReadWaveTags(const std::string& path) {
  FileTags tags;
  const Reader file(path);
  uint8_t head[12];
  if (!file.At(0, head, 12) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    return tags;
  // The stated size leaves out the 8 bytes before it, so 36 means an end at 44. The sum is 64-bit,
  // so a size of 0xFFFFFFFF does not wrap and the file size takes over.
  const uint64_t end = std::min<uint64_t>(file.Size(), uint64_t{Le32(head + 4)} + 8);
  std::vector<uint8_t> id3;
  for (uint64_t at = 12; at + 8 <= end;) {
    uint8_t ck[8];
    if (!file.At(at, ck, 8)) break;
    const uint64_t size = Le32(ck + 4);
    const uint64_t body = at + 8;
    if (std::memcmp(ck, "LIST", 4) == 0 && size >= 4) {
      const std::vector<uint8_t> list = file.Block(body, size);
      // Other list types are passed over, as is a block above kMaxTagBlock, which arrives here
      // empty.
      if (list.size() >= 4 && std::memcmp(list.data(), "INFO", 4) == 0) {
        for (size_t i = 4; i + 8 <= list.size();) {
          const uint8_t* sub = list.data() + i;
          // An entry that overruns the list is cut to what is left, so its text is still used.
          const size_t n = std::min<size_t>(Le32(sub + 4), list.size() - i - 8);
          const std::string id(reinterpret_cast<const char*>(sub), 4);
          const std::string text = Text8(sub + 8, n);
          if (id == "IART") Join(tags.artist, text);
          else if (id == "IPRD") Join(tags.album, text);
          else if (id == "INAM") Join(tags.title, text);
          else if (id == "ICRD") Join(tags.year, text);
          else if (id == "ITRK" || id == "IPRT") { if (tags.track.empty()) tags.track = text; }
          else if (id == "IGNR") Join(tags.genre, text);
          else if (id == "ICMT") Join(tags.comment, text);
          else if (id == "ICOP") Join(tags.copyright, text);
          // Entries are padded to even: 5 bytes of text advance i by 8 + 5 + 1 = 14.
          i += 8 + n + (n & 1);
        }
      }
    } else if ((std::memcmp(ck, "id3 ", 4) == 0 || std::memcmp(ck, "ID3 ", 4) == 0) && id3.empty()) {
      id3 = file.Block(body, size);
    }
    // Uses the stated size even when the block was not read, and moves at least 8 bytes, so the
    // walk ends.
    at = body + size + (size & 1);
  }
  // Parsed only after the walk, so INFO values win even when the ID3 chunk comes first in the
  // file.
  if (!id3.empty()) ParseId3v2(id3.data(), id3.size(), tags);
  return tags;
}

FileTags ReadAiffTags(const std::string& path) {
  FileTags tags;
  const Reader file(path);
  uint8_t head[12];
  if (!file.At(0, head, 12) || std::memcmp(head, "FORM", 4) != 0 ||
      (std::memcmp(head + 8, "AIFF", 4) != 0 && std::memcmp(head + 8, "AIFC", 4) != 0))
    return tags;
  const uint64_t end = std::min<uint64_t>(file.Size(), uint64_t{Be32(head + 4)} + 8);
  std::vector<uint8_t> id3;
  for (uint64_t at = 12; at + 8 <= end;) {
    uint8_t ck[8];
    if (!file.At(at, ck, 8)) break;
    const uint64_t size = Be32(ck + 4);
    const uint64_t body = at + 8;
    const std::string id(reinterpret_cast<const char*>(ck), 4);
    if (id == "NAME" || id == "AUTH" || id == "ANNO" || id == "(c) ") {
      const std::vector<uint8_t> b = file.Block(body, size);
      const std::string text = Text8(b.data(), b.size());
      Join(id == "NAME" ? tags.title : id == "AUTH" ? tags.artist : id == "ANNO" ? tags.comment : tags.copyright, text);
    } else if (id == "COMT") {
      // Comments with time stamps: a count, then per comment a time, a marker, a length and
      // the text, padded to even.
      const std::vector<uint8_t> b = file.Block(body, size);
      // A block too short for its count gives 0 comments. The count only caps the loop, which also
      // stops when no full 8-byte comment header is left.
      const size_t count = b.size() >= 2 ? static_cast<size_t>(b[0] << 8 | b[1]) : 0;
      size_t i = 2;
      for (size_t k = 0; k < count && i + 8 <= b.size(); ++k) {
        const size_t n = std::min<size_t>(static_cast<size_t>(b[i + 6] << 8 | b[i + 7]), b.size() - i - 8);
        Join(tags.comment, Text8(b.data() + i + 8, n));
        i += 8 + n + (n & 1);
      }
    } else if (id == "ID3 " && id3.empty()) {
      id3 = file.Block(body, size);
    }
    at = body + size + (size & 1);
  }
  // Left until all chunks are seen, so the native text chunks take precedence in any order.
  if (!id3.empty()) ParseId3v2(id3.data(), id3.size(), tags);
  return tags;
}

FileTags ReadFlacTags(const std::string& path) {
  FileTags tags;
  const Reader file(path);
  uint8_t head[10];
  uint64_t at = 0;
  // A leading ID3v2 tag is skipped, not parsed: 10 header bytes, the stated size, and 10 more when
  // flag 0x10 announces a footer. A size of 257 puts the FLAC marker at 267, or 277 with a footer.
  if (file.At(0, head, 10) && std::memcmp(head, "ID3", 3) == 0)
    at = 10 + uint64_t{Synchsafe(head + 6)} + ((head[5] & 0x10) != 0 ? 10 : 0);
  if (!file.At(at, head, 4) || std::memcmp(head, "fLaC", 4) != 0) return tags;
  at += 4;
  std::string date, year, comment, description;
  for (bool last = false; !last;) {
    uint8_t bh[4];
    if (!file.At(at, bh, 4)) break;
    // The top bit marks the last metadata block; this one is still handled before the loop ends.
    last = (bh[0] & 0x80) != 0;
    const uint32_t type = bh[0] & 0x7F;
    const uint32_t size = Be24(bh + 1);
    at += 4;
    if (type == 4) {
      const std::vector<uint8_t> b = file.Block(at, size);
      size_t i = 0;
      // Reads the next length and advances i only on success. Every step keeps i at or below
      // b.size(), so the subtractions here and below cannot wrap.
      auto take32 = [&](uint32_t& v) {
        if (b.size() - i < 4) return false;
        v = Le32(b.data() + i);
        i += 4;
        return true;
      };
      uint32_t vendor = 0, count = 0;
      if (take32(vendor) && vendor <= b.size() - i) {
        i += vendor;
        if (take32(count)) {
          for (uint32_t k = 0; k < count; ++k) {
            uint32_t n = 0;
            // A damaged length ends the list, since the next entry cannot be located; values
            // already taken stay.
            if (!take32(n) || n > b.size() - i) break;
            const std::string_view item(reinterpret_cast<const char*>(b.data() + i), n);
            i += n;
            const size_t eq = item.find('=');
            if (eq == std::string_view::npos) continue;
            std::string name(item.substr(0, eq));
            // Only ASCII letters are changed, independent of the locale.
            for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
            const auto* v = reinterpret_cast<const uint8_t*>(item.data() + eq + 1);
            const std::string value = Text8(v, item.size() - eq - 1);
            if (name == "ARTIST") Join(tags.artist, value);
            else if (name == "ALBUM") Join(tags.album, value);
            else if (name == "TITLE") Join(tags.title, value);
            else if (name == "DATE") Join(date, value);
            else if (name == "YEAR") Join(year, value);
            else if (name == "TRACKNUMBER") Join(tags.track, value);
            else if (name == "GENRE") Join(tags.genre, value);
            else if (name == "COMMENT") Join(comment, value);
            else if (name == "DESCRIPTION") Join(description, value);
            else if (name == "COPYRIGHT") Join(tags.copyright, value);
          }
        }
      }
      break;  // one comment block per file
    }
    at += size;
  }
  // DATE and YEAR are collected apart so that DATE wins whatever their order in the block.
  tags.year = date.empty() ? year : date;
  tags.comment = comment;
  // COMMENT values come before DESCRIPTION values, again whatever their order.
  Join(tags.comment, description);
  return tags;
}

}  // namespace quillon::platform
