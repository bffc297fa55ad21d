// SPDX-License-Identifier: MIT
// Tags of every format reach the player's seven tag properties: each writer (ffmpeg
// -metadata, flac -T, sox --comment, lame, oggenc, and chunks built here) for each format it
// writes, every field it writes. The player maps them by the decoder that opened the file,
// also when the name is wrong. Damaged tag blocks give what they hold and never more.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/riff/FileTags.hpp"
#include "tests/decoders/MediaFormatFixtures.hpp"
#include <quillon/player/cPlayer.hpp>

namespace quillon {
namespace {

using formatfixtures::Have;
using formatfixtures::Sh;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/quillon-tags-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

void Put32(std::vector<uint8_t>& v, uint32_t x, bool big) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(big ? x >> (24 - 8 * i) : x >> (8 * i)));
}

// A chunk: id, size in the file's byte order, contents, the pad byte of an odd size.
std::vector<uint8_t> Chunk(const std::string& id, const std::vector<uint8_t>& body, bool big) {
  std::vector<uint8_t> c(id.begin(), id.end());
  Put32(c, static_cast<uint32_t>(body.size()), big);
  c.insert(c.end(), body.begin(), body.end());
  if (body.size() % 2 != 0) c.push_back(0);
  return c;
}

// Appends chunks to a RIFF (little-endian) or FORM (big-endian) file and mends its size.
void AppendChunks(const std::string& path, const std::vector<std::vector<uint8_t>>& chunks) {
  std::vector<uint8_t> f = formatfixtures::ReadAll(path);
  ASSERT_GE(f.size(), 12u);
  const bool big = f[0] == 'F';
  for (const auto& c : chunks) f.insert(f.end(), c.begin(), c.end());
  std::vector<uint8_t> size;
  Put32(size, static_cast<uint32_t>(f.size() - 8), big);
  std::copy(size.begin(), size.end(), f.begin() + 4);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
}

// The INFO list of `items` (id, text with its zero byte).
std::vector<uint8_t> InfoList(const std::vector<std::pair<std::string, std::string>>& items) {
  std::vector<uint8_t> body = Bytes("INFO");
  for (const auto& [id, text] : items) {
    std::vector<uint8_t> t = Bytes(text);
    t.push_back(0);
    const auto c = Chunk(id, t, false);
    body.insert(body.end(), c.begin(), c.end());
  }
  return Chunk("LIST", body, false);
}

// The ID3v2 tag at the start of an MP3 lame wrote.
std::vector<uint8_t> Id3Of(const std::string& mp3) {
  std::vector<uint8_t> f = formatfixtures::ReadAll(mp3);
  if (f.size() < 10) return {};
  const size_t n = 10 + (static_cast<size_t>(f[6] & 0x7F) << 21 | (f[7] & 0x7F) << 14 | (f[8] & 0x7F) << 7 | (f[9] & 0x7F));
  return {f.begin(), f.begin() + static_cast<std::ptrdiff_t>(std::min(n, f.size()))};
}

struct Want {
  const char* artist;
  const char* album;
  const char* title;
  const char* year;
  const char* track;
  const char* genre;
  const char* comment;
};
constexpr Want kAll{"A", "B", "T", "2024", "7", "G", "C"};

struct Case {
  const char* name;
  const char* file;  // made in the scratch folder, from tone.wav (or tone.aiff)
  const char* tool;
  const char* make;  // shell command; empty: made by `build`
  void (*build)(const TempDir&);
  Want want;
  const char* copyright = "";  // the "copyright" tag, where the writer stores one
};

const char* kMeta =
    "-metadata title=T -metadata artist=A -metadata album=B -metadata genre=G -metadata track=7 "
    "-metadata date=2024 -metadata comment=C -metadata copyright=P";

const Case kCases[] = {
    {"WAV_INFO_by_ffmpeg", "a.wav", "ffmpeg", "ffmpeg -v error -i tone.wav $M -y a.wav", nullptr, kAll, "P"},
    {"WAV_INFO_built_ITRK_and_Latin1", "b.wav", "sox", "",
     [](const TempDir& d) {
       ASSERT_TRUE(Sh("cd '" + d.Path() + "' && cp tone.wav b.wav"));
       AppendChunks(d.File("b.wav"), {InfoList({{"INAM", "T\xe9"}, {"IART", "A"}, {"IPRD", "B"}, {"ICRD", "2024"},
                                                {"IGNR", "G"}, {"ICMT", "C"}, {"ITRK", "7"}, {"ICOP", "P"}})});
     },
     {"A", "B", "T\xc3\xa9", "2024", "7", "G", "C"}, "P"},
    {"WAV_id3_chunk_ID3v2_3_UTF16_by_lame", "c.wav", "lame", "",
     [](const TempDir& d) {
       ASSERT_TRUE(Sh("cd '" + d.Path() + "' && cp tone.wav c.wav && lame --quiet --id3v2-only --id3v2-utf16 "
                      "--tt 'T\xc3\xb6' --ta A --tl B --ty 2024 --tn 7 --tg G --tc C tone.wav l.mp3"));
       AppendChunks(d.File("c.wav"), {Chunk("id3 ", Id3Of(d.File("l.mp3")), false)});
     },
     {"A", "B", "T\xc3\xb6", "2024", "7", "G", "C"}},
    {"WAV_INFO_before_id3_chunk", "d.wav", "lame", "",
     [](const TempDir& d) {
       ASSERT_TRUE(Sh("cd '" + d.Path() + "' && cp tone.wav d.wav && lame --quiet --id3v2-only --tt X --ta A2 "
                      "--tl B --ty 2024 --tn 7 --tg G --tc C tone.wav l.mp3"));
       AppendChunks(d.File("d.wav"), {InfoList({{"INAM", "T"}}), Chunk("id3 ", Id3Of(d.File("l.mp3")), false)});
     },
     {"A2", "B", "T", "2024", "7", "G", "C"}},
    {"AIFF_text_chunks_by_ffmpeg", "e.aiff", "ffmpeg", "ffmpeg -v error -i tone.wav $M -y e.aiff", nullptr,
     {"", "", "T", "", "", "", "C"}, "P"},
    {"AIFF_ID3_chunk_ID3v2_4_by_ffmpeg", "f.aiff", "ffmpeg",
     "ffmpeg -v error -i tone.wav $M -write_id3v2 1 -y f.aiff", nullptr, kAll, "P"},
    {"AIFC_text_chunks_built", "g.aifc", "sox", "",
     [](const TempDir& d) {
       ASSERT_TRUE(Sh("cd '" + d.Path() + "' && sox tone.wav g.aifc"));
       AppendChunks(d.File("g.aifc"), {Chunk("NAME", Bytes("T"), true), Chunk("AUTH", Bytes("A"), true),
                                       Chunk("ANNO", Bytes("C1"), true), Chunk("ANNO", Bytes("C2"), true),
                                       Chunk("(c) ", Bytes("P"), true)});
     },
     {"A", "", "T", "", "", "", "C1; C2"}, "P"},
    {"AIFF_COMT_by_sox", "h.aiff", "sox", "sox tone.wav --comment C h.aiff", nullptr, {"", "", "", "", "", "", "C"}},
    {"FLAC_by_ffmpeg", "i.flac", "ffmpeg", "ffmpeg -v error -i tone.wav $M -y i.flac", nullptr, kAll, "P"},
    {"FLAC_by_flac_T", "j.flac", "flac",
     "flac -s -T TITLE=T -T ARTIST=A -T ALBUM=B -T DATE=2024 -T TRACKNUMBER=7 -T GENRE=G -T COMMENT=C "
     "-T COPYRIGHT=P -o j.flac tone.wav", nullptr, kAll, "P"},
    {"FLAC_by_sox", "k.flac", "sox", "sox tone.wav --comment C k.flac", nullptr, {"", "", "", "", "", "", "C"}},
    // The other formats' tags arrive as before.
    {"Ogg_Vorbis_by_oggenc", "l.ogg", "oggenc",
     "oggenc -Q -t T -a A -l B -d 2024 -N 7 -G G -c description=C -o l.ogg tone.wav", nullptr,
     {"A", "B", "T", "", "7", "G", "C"}},
    {"MP3_by_lame", "m.mp3", "lame", "lame --quiet --tt T --ta A --tl B --ty 2024 --tn 7 --tg G --tc C tone.wav m.mp3",
     nullptr, {"A", "B", "T", "2024", "7", "G", "C"}},
    {"WMA_by_ffmpeg", "n.wma", "ffmpeg", "ffmpeg -v error -i tone.wav $M -c:a wmav2 -y n.wma", nullptr, kAll},
    {"Opus_by_ffmpeg", "o.opus", "ffmpeg", "ffmpeg -v error -i tone.wav $M -c:a libopus -y o.opus", nullptr, kAll},
    // Misnamed files: the decoder that opens them by content decides the keys.
    {"MP3_named_ogg", "p.ogg", "lame", "lame --quiet --tt T --ta A --tl B --ty 2024 --tn 7 --tg G --tc C tone.wav p.ogg",
     nullptr, {"A", "B", "T", "2024", "7", "G", "C"}},
    {"FLAC_named_wav", "q.wav", "ffmpeg", "ffmpeg -v error -i tone.wav $M -f flac -y q.wav", nullptr, kAll},
    {"Opus_named_mp3_is_played_by_the_mp3_decoder", "r.mp3", "ffmpeg",
     "ffmpeg -v error -i tone.wav $M -c:a libopus -f ogg -y r.mp3", nullptr, kAll},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TagWriters : public ::testing::TestWithParam<Case> {};

TEST_P(TagWriters, EveryFieldWrittenReachesItsTagProperty) {
  const Case& c = GetParam();
  if (!Have(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
  TempDir dir;
  ASSERT_TRUE(Sh("cd '" + dir.Path() + "' && sox -D -n -r 44100 -c 2 -b 16 tone.wav synth 0.3 sine 440"));
  if (c.build != nullptr) {
    c.build(dir);
    if (::testing::Test::HasFatalFailure()) return;
  } else {
    ASSERT_TRUE(Sh("cd '" + dir.Path() + "' && M='" + kMeta + "' && " + c.make)) << c.make;
  }
  const std::string path = dir.File(c.file);
  cPlayer player;
  ASSERT_EQ(player.Init(), 0);
  ASSERT_EQ(player.OpenAudioFile(path), 0);
  ASSERT_EQ(player.GetID3Tags(path), 0);
  EXPECT_EQ(player.Tag_Artist(), c.want.artist);
  EXPECT_EQ(player.Tag_Album(), c.want.album);
  EXPECT_EQ(player.Tag_Title(), c.want.title);
  EXPECT_EQ(player.Tag_SongYear(), c.want.year);
  EXPECT_EQ(player.Tag_TrackNumber(), c.want.track);
  EXPECT_EQ(player.Tag_Genre(), c.want.genre);
  EXPECT_EQ(player.Tag_Comment(), c.want.comment);
  player.DeInit();

  if (*c.copyright != '\0') {
    // Through the decoder itself: the field with no tag property is kept under its own name.
    std::string copyright;
    platform::FileTags t;
    const std::string ext = std::filesystem::path(path).extension().string();
    if (ext == ".wav") t = platform::ReadWaveTags(path);
    else if (ext == ".flac") t = platform::ReadFlacTags(path);
    else t = platform::ReadAiffTags(path);
    for (const auto& [name, value] : platform::NamedTags(t))
      if (std::string(name) == "copyright") copyright = value;
    EXPECT_EQ(copyright, c.copyright);
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, TagWriters, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// ID3v2 tags of each version and in each of their encodings, built byte by byte: what no tool
// here writes (2.2's three-letter frames, unsynchronisation, an extended header, UTF-16
// big-endian, several values in one 2.4 frame, a comment with a description before the one
// without).
std::vector<uint8_t> Id3(uint8_t major, uint8_t flags, const std::vector<std::vector<uint8_t>>& frames,
                         const std::vector<uint8_t>& extended = {}) {
  std::vector<uint8_t> body = extended;
  for (const auto& f : frames) body.insert(body.end(), f.begin(), f.end());
  if ((flags & 0x80) != 0) {  // unsynchronised: a zero after every 0xFF
    std::vector<uint8_t> u;
    for (uint8_t b : body) {
      u.push_back(b);
      if (b == 0xFF) u.push_back(0);
    }
    body = u;
  }
  std::vector<uint8_t> t = {'I', 'D', '3', major, 0, flags};
  const auto n = static_cast<uint32_t>(body.size());
  for (int i = 3; i >= 0; --i) t.push_back(static_cast<uint8_t>(n >> (7 * i) & 0x7F));
  t.insert(t.end(), body.begin(), body.end());
  return t;
}

std::vector<uint8_t> Frame(uint8_t major, const std::string& id, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> f(id.begin(), id.end());
  const auto n = static_cast<uint32_t>(data.size());
  if (major == 2) {
    for (int i = 2; i >= 0; --i) f.push_back(static_cast<uint8_t>(n >> (8 * i)));
  } else {
    for (int i = 3; i >= 0; --i) f.push_back(static_cast<uint8_t>(major == 4 ? n >> (7 * i) & 0x7F : n >> (8 * i)));
    f.push_back(0), f.push_back(0);
  }
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

std::vector<uint8_t> Enc(uint8_t encoding, const std::vector<uint8_t>& text) {
  std::vector<uint8_t> v{encoding};
  v.insert(v.end(), text.begin(), text.end());
  return v;
}

TEST(Id3v2Tags, EveryVersionAndEncodingGivesItsFields) {
  const std::vector<uint8_t> utf16be = {0xFE, 0xFF, 0, 'A', 0, 0xFC};  // "Aü"
  const std::vector<uint8_t> utf16le = {0xFF, 0xFE, 'B', 0, 0xFF, 0};  // "Bÿ": 0xFF before a zero
  const std::vector<uint8_t> comm22 = {0, 'e', 'n', 'g', 'x', 0, 'D', 'C'};       // described first
  const std::vector<uint8_t> comm = {0, 'e', 'n', 'g', 0, 'C'};                    // no description
  struct Case {
    const char* name;
    std::vector<uint8_t> tag;
    platform::FileTags want;
  };
  const Case cases[] = {
      {"2.2 three-letter frames",
       Id3(2, 0, {Frame(2, "TT2", Enc(0, Bytes("T"))), Frame(2, "TP1", Enc(1, utf16be)), Frame(2, "TAL", Enc(0, Bytes("B"))),
                  Frame(2, "TYE", Enc(0, Bytes("2024"))), Frame(2, "TRK", Enc(0, Bytes("7/9"))),
                  Frame(2, "TCO", Enc(0, Bytes("G"))), Frame(2, "COM", comm22), Frame(2, "COM", comm)}),
       {"A\xc3\xbc", "B", "T", "2024", "7/9", "G", "C", ""}},
      {"2.3 unsynchronised, extended header, UTF-16 with 0xFF",
       Id3(3, 0xC0, {Frame(3, "TIT2", Enc(1, utf16le)), Frame(3, "TPE1", Enc(2, {0, 'A'})), Frame(3, "COMM", comm22)},
           {0, 0, 0, 6, 0, 0, 0, 0, 0, 0}),
       {"A", "", "B\xc3\xbf", "", "", "", "DC", ""}},
      {"2.4 UTF-8, several values, a year from TDRC",
       Id3(4, 0, {Frame(4, "TIT2", Enc(3, Bytes("T\xc3\xa9"))), Frame(4, "TPE1", Enc(3, {'A', '1', 0, 'A', '2'})),
                  Frame(4, "TDRC", Enc(3, Bytes("2024-05-01"))), Frame(4, "TCOP", Enc(0, Bytes("P")))}),
       {"A1; A2", "", "T\xc3\xa9", "2024-05-01", "", "", "", "P"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FileTags got;
    platform::ParseId3v2(c.tag.data(), c.tag.size(), got);
    EXPECT_EQ(got.artist, c.want.artist);
    EXPECT_EQ(got.album, c.want.album);
    EXPECT_EQ(got.title, c.want.title);
    EXPECT_EQ(got.year, c.want.year);
    EXPECT_EQ(got.track, c.want.track);
    EXPECT_EQ(got.genre, c.want.genre);
    EXPECT_EQ(got.comment, c.want.comment);
    EXPECT_EQ(got.copyright, c.want.copyright);
  }
}

// Tag blocks whose sizes lie, that end early or hold nothing but headers: each reader keeps
// within the block and the file and gives what the intact part holds.
TEST(DamagedTagBlocks, GiveWhatTheyHoldAndNothingElse) {
  // ID3v2.3: a text frame, then one whose size runs past the tag.
  std::vector<uint8_t> id3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
  auto frame = [&](const char* id, const std::string& text, uint32_t size) {
    id3.insert(id3.end(), id, id + 4);
    Put32(id3, size, true);
    id3.push_back(0), id3.push_back(0);
    id3.push_back(0);  // Latin-1
    id3.insert(id3.end(), text.begin(), text.end());
  };
  frame("TIT2", "T", 2);
  frame("TPE1", "A", 0x7FFFFFF0);
  id3[9] = static_cast<uint8_t>(id3.size() - 10);
  platform::FileTags t;
  platform::ParseId3v2(id3.data(), id3.size(), t);
  EXPECT_EQ(t.title, "T");
  EXPECT_EQ(t.artist, "");
  // The tag says it is larger than the bytes given; a version that does not exist.
  std::vector<uint8_t> longer = id3;
  longer[6] = longer[7] = longer[8] = 0x7F;
  platform::FileTags u;
  platform::ParseId3v2(longer.data(), longer.size(), u);
  EXPECT_EQ(u.title, "T");
  id3[3] = 9;
  platform::FileTags none;
  platform::ParseId3v2(id3.data(), id3.size(), none);
  EXPECT_EQ(none.title, "");

  TempDir dir;
  auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir.File(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return dir.File(name);
  };
  // A RIFF whose INFO item and whose chunk state sizes far beyond the file.
  std::vector<uint8_t> wav = Bytes("RIFF");
  Put32(wav, 0xFFFFFFF0, false);
  const std::vector<uint8_t> wave = Bytes("WAVE");
  wav.insert(wav.end(), wave.begin(), wave.end());
  std::vector<uint8_t> list = InfoList({{"INAM", "T"}, {"IART", "A"}});
  list[list.size() - 6] = 0xFF;  // IART's size
  wav.insert(wav.end(), list.begin(), list.end());
  const std::vector<uint8_t> huge = {'L', 'I', 'S', 'T', 0xF0, 0xFF, 0xFF, 0xFF, 'I', 'N', 'F', 'O'};
  wav.insert(wav.end(), huge.begin(), huge.end());
  const platform::FileTags w = platform::ReadWaveTags(write("x.wav", wav));
  EXPECT_EQ(w.title, "T");
  EXPECT_EQ(w.artist, "A");  // cut at the end of the list

  // A FLAC comment block whose item count and lengths lie.
  std::vector<uint8_t> flac = Bytes("fLaC");
  std::vector<uint8_t> block;
  Put32(block, 0, false);       // vendor
  Put32(block, 1000000, false); // items
  Put32(block, 7, false);
  const std::vector<uint8_t> item = Bytes("TITLE=T");
  block.insert(block.end(), item.begin(), item.end());
  Put32(block, 0xFFFFFFFF, false);
  flac.push_back(0x84);  // last block, a comment
  flac.push_back(0), flac.push_back(static_cast<uint8_t>(block.size() >> 8)), flac.push_back(static_cast<uint8_t>(block.size()));
  flac.insert(flac.end(), block.begin(), block.end());
  EXPECT_EQ(platform::ReadFlacTags(write("x.flac", flac)).title, "T");
  flac.resize(flac.size() - 6);  // cut inside the block
  EXPECT_EQ(platform::ReadFlacTags(write("y.flac", flac)).title, "");

  // An AIFF whose COMT counts more comments than it holds.
  std::vector<uint8_t> aiff = Bytes("FORM");
  Put32(aiff, 0, true);
  const std::vector<uint8_t> aiffType = Bytes("AIFF");
  aiff.insert(aiff.end(), aiffType.begin(), aiffType.end());
  std::vector<uint8_t> comt = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 1, 'C'};
  const auto c = Chunk("COMT", comt, true);
  aiff.insert(aiff.end(), c.begin(), c.end());
  std::vector<uint8_t> size;
  Put32(size, static_cast<uint32_t>(aiff.size() - 8), true);
  std::copy(size.begin(), size.end(), aiff.begin() + 4);
  EXPECT_EQ(platform::ReadAiffTags(write("x.aiff", aiff)).comment, "C");
  // Not files of their kinds at all.
  EXPECT_EQ(platform::ReadAiffTags(write("z.aiff", wav)).comment, "");
  EXPECT_EQ(platform::ReadWaveTags(dir.Path()).title, "");
  EXPECT_EQ(platform::ReadFlacTags(dir.File("missing.flac")).title, "");
}

}  // namespace
}  // namespace quillon
