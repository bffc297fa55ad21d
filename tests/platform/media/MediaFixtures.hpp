// SPDX-License-Identifier: MIT
#pragma once
// Media files for the reader and decoder tests, made on first use with sox, lame and ffmpeg
// (kept in the build tree), and ffmpeg's own decode of a file as the reference.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>
#include "tests/support/TestPaths.hpp"

namespace media_fixtures {

inline std::string Dir() {
  const std::string dir = (quillon::testpaths::BinaryDir() / "fixtures" / "media").string();
  std::filesystem::create_directories(dir);
  return dir;
}

inline void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("fixture command failed: " + command);
}

// Makes `name` with `command`, in which {out} is the file to write (same extension); several
// test processes may ask at once, so each writes its own file and links it into place.
inline std::string Make(const std::string& name, std::string command) {
  const std::string path = Dir() + "/" + name;
  if (std::filesystem::exists(path)) return path;
  const std::string tmp = Dir() + "/tmp" + std::to_string(::getpid()) + "-" + name;
  for (size_t at; (at = command.find("{out}")) != std::string::npos;) command.replace(at, 5, "'" + tmp + "'");
  Run(command);
  // The first file made stays: one that a test has already opened is never replaced.
  std::error_code ignored;
  std::filesystem::create_hard_link(tmp, path, ignored);
  std::filesystem::remove(tmp, ignored);
  if (!std::filesystem::exists(path)) throw std::runtime_error("fixture not made: " + path);
  return path;
}

// Six seconds of stereo: a rising and a falling sweep, so that every stretch is unique; no
// dither, so every run makes the same files.
inline std::string Source() {
  return Make("source.wav", "sox -D -n -r 44100 -c 2 -b 16 {out} synth 6 sine 200-4000 sine 3000-300 gain -6");
}

inline std::string CbrMp3() {  // ID3v1 only
  return Make("cbr.mp3", "lame --quiet -b 128 --tt 'Cbr Title' --ta 'Cbr Artist' --tl 'Cbr Album' --ty 2021 "
                         "--tn 7 --tg Rock --tc 'Cbr comment' --id3v1-only '" + Source() + "' {out}");
}

inline std::string VbrMp3() {  // ID3v2 in UTF-16, non-ASCII text
  return Make("vbr.mp3", "lame --quiet -V 4 --tt 'Titel \xE2\x98\x83' --ta '\xC3\x84rtist' --tl 'Gr\xC3\xBC\xC3\x9F" "e' "
                         "--ty 1999 --tn 12/14 --tg Jazz --id3v2-only --id3v2-utf16 '" +
                             Source() + "' {out}");
}

inline std::string NoXingMp3() {  // variable rate without the frame-count header
  return Make("noxing.mp3", "lame --quiet -V 2 -t '" + Source() + "' {out}");
}

inline std::string Wma() {
  return Make("tags.wma", "ffmpeg -v error -y -i '" + Source() + "' -c:a wmav2 -b:a 128k "
                          "-metadata title='W\xC3\xAFn Title' -metadata artist='Au' -metadata album_artist='AlbArt' "
                          "-metadata album='Alb' -metadata track=3 -metadata date=2003 -metadata genre=Jazz "
                          "-metadata comment='Desc' {out}");
}

// Video (wmv2) and mono sound (wmav2, 22050 Hz) in one file; the video stream comes first.
inline std::string Wmv() {
  return Make("av.wmv", "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=15 "
                        "-f lavfi -i 'sine=frequency=500:sample_rate=22050,volume=0.5' -t 3 "
                        "-map 0:v -map 1:a -c:v wmv2 -c:a wmav2 -ac 1 {out}");
}

inline std::string TruncatedMp3() {  // cut in the middle of a frame
  return Make("truncated.mp3", "head -c 50001 '" + CbrMp3() + "' > {out}");
}

inline std::string NotMedia() {
  return Make("notmedia.mp3", "printf 'This is a plain text file, not media at all.\\n%.0s' $(seq 40) > {out}");
}

// ---- Tagged and timed files ------------------------------------------------------------------

using Bytes = std::vector<uint8_t>;

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes `name` from bytes (written once, as Make does).
inline std::string MakeBytes(const std::string& name, const Bytes& bytes) {
  const std::string path = Dir() + "/" + name;
  if (std::filesystem::exists(path)) return path;
  const std::string tmp = Dir() + "/tmp" + std::to_string(::getpid()) + "-" + name;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::error_code ignored;
  std::filesystem::create_hard_link(tmp, path, ignored);
  std::filesystem::remove(tmp, ignored);
  return path;
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Two seconds of stereo, and an MP3 of it without any tag.
inline std::string ShortSource() {
  return Make("short.wav", "sox -D -n -r 44100 -c 2 -b 16 {out} synth 2 sine 300-900 sine 700 gain -6");
}
inline std::string PlainMp3() { return Make("plain.mp3", "lame --quiet -b 128 '" + ShortSource() + "' {out}"); }

// UTF-16 text, little- or big-endian, with or without its byte-order mark.
inline Bytes Utf16(const std::u16string& s, bool bigEndian, bool bom) {
  Bytes out;
  auto put = [&](char16_t c) {
    const auto hi = static_cast<uint8_t>(c >> 8), lo = static_cast<uint8_t>(c & 0xFF);
    if (bigEndian) out.insert(out.end(), {hi, lo});
    else out.insert(out.end(), {lo, hi});
  };
  if (bom) put(0xFEFF);
  for (char16_t c : s) put(c);
  return out;
}

// An ID3v2 frame of `version` (2, 3 or 4) and a tag of such frames.
inline Bytes Id3Frame(int version, const std::string& id, const Bytes& payload) {
  Bytes out = Text(id);
  const auto n = static_cast<uint32_t>(payload.size());
  if (version == 2) {
    out.insert(out.end(), {uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
  } else {
    if (version == 4) out.insert(out.end(), {uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F), uint8_t(n >> 7 & 0x7F), uint8_t(n & 0x7F)});
    else out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    out.insert(out.end(), {0, 0});
  }
  return Join({out, payload});
}
inline Bytes Id3Tag(int version, const std::vector<Bytes>& frames) {
  Bytes body;
  for (const Bytes& f : frames) body.insert(body.end(), f.begin(), f.end());
  const auto n = static_cast<uint32_t>(body.size());
  Bytes head = {'I', 'D', '3', uint8_t(version), 0, 0,
                uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F), uint8_t(n >> 7 & 0x7F), uint8_t(n & 0x7F)};
  return Join({head, body});
}
// Text frame payloads: encoding byte, then the text.
inline Bytes Latin1Text(const std::string& s) { return Join({{0}, Text(s)}); }
// A comment: encoding, language, description, its terminator, the text.
inline Bytes Comment(uint8_t encoding, const Bytes& description, const Bytes& text) {
  const Bytes zero = encoding == 1 || encoding == 2 ? Bytes{0, 0} : Bytes{0};
  return Join({{encoding}, Text("eng"), description, zero, text});
}

// ID3v1.1: 128 bytes at the end of the file.
inline Bytes Id3v1(const std::string& title, const std::string& artist, const std::string& album,
                   const std::string& year, const std::string& comment, uint8_t track, uint8_t genre) {
  Bytes out = Text("TAG");
  auto field = [&](const std::string& s, size_t width) {
    Bytes f(width, 0);
    std::copy_n(s.begin(), std::min(width, s.size()), f.begin());
    out.insert(out.end(), f.begin(), f.end());
  };
  field(title, 30), field(artist, 30), field(album, 30), field(year, 4), field(comment, 28);
  out.insert(out.end(), {0, track, genre});
  return out;
}

// An APEv2 tag without a header: the items, then the footer.
inline Bytes ApeTag(const std::vector<std::pair<std::string, std::string>>& items) {
  auto le = [](uint32_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
  Bytes body;
  for (const auto& [key, value] : items) {
    const Bytes item = Join({le(static_cast<uint32_t>(value.size())), le(0), Text(key), {0}, Text(value)});
    body.insert(body.end(), item.begin(), item.end());
  }
  const Bytes footer = Join({Text("APETAGEX"), le(2000), le(static_cast<uint32_t>(body.size() + 32)),
                             le(static_cast<uint32_t>(items.size())), le(0), Bytes(8, 0)});
  return Join({body, footer});
}

// The same MP3 frames tagged every way a Debian tool writes, or by hand where none does.
inline std::string LameTaggedMp3() {  // ID3v2.3 in UTF-16 (lame's default) and ID3v1
  return Make("lame-tags.mp3", "lame --quiet -b 128 --tt 'Lame Title' --ta 'Lame Artist' --tl 'Lame Album' --ty 2011 "
                               "--tc 'Lame comment' --tn 4 --tg Rock '" + ShortSource() + "' {out}");
}
inline std::string LameUtf16Mp3() {  // ID3v2 only, forced UTF-16, non-ASCII text
  return Make("lame-utf16.mp3", "lame --quiet -b 128 --id3v2-only --id3v2-utf16 --tt 'T\xC3\xAFtel' --ta '\xC3\x84rtist' "
                                "--tl 'Alb\xE2\x98\x83' --ty 1987 --tc 'K\xC3\xB6mment' --tn 2/9 --tg Jazz '" +
                                    ShortSource() + "' {out}");
}
inline std::string FfmpegTaggedMp3(int id3version) {
  return Make("ffmpeg-id3v2" + std::to_string(id3version) + ".mp3",
              "ffmpeg -v error -y -i '" + ShortSource() + "' -c:a libmp3lame -b:a 128k -id3v2_version " +
                  std::to_string(id3version) + " -metadata title='Ff Title' -metadata artist='Ff Performer' "
                  "-metadata album_artist='Ff Album Artist' -metadata album='Ff Album' -metadata date=2005 "
                  "-metadata track=6/10 -metadata genre=Blues -metadata comment='Ff comment' {out}");
}
inline std::string FfmpegTaggedMp3v23() { return FfmpegTaggedMp3(3); }
inline std::string FfmpegTaggedMp3v24() { return FfmpegTaggedMp3(4); }
inline std::string HandId3v22Mp3() {
  return MakeBytes("hand-id3v22.mp3",
                   Join({Id3Tag(2, {Id3Frame(2, "TT2", Latin1Text("Old Title")), Id3Frame(2, "TP1", Latin1Text("Old Artist")),
                                    Id3Frame(2, "TP2", Latin1Text("Old Band")), Id3Frame(2, "TAL", Latin1Text("Old Album")),
                                    Id3Frame(2, "TYE", Latin1Text("1979")), Id3Frame(2, "TRK", Latin1Text("3")),
                                    Id3Frame(2, "TCO", Latin1Text("Disco")),
                                    Id3Frame(2, "COM", Comment(0, {}, Text("Old comment")))}),
                         ReadFile(PlainMp3())}));
}
// UTF-16 with each byte order's mark (v2.3; the comment's empty description has none, as lame
// writes it), and ID3v2.4's UTF-16BE without a mark, beside UTF-8.
inline std::string HandUtf16Mp3() {
  return MakeBytes("hand-utf16.mp3",
                   Join({Id3Tag(3, {Id3Frame(3, "TIT2", Join({{1}, Utf16(u"Big \u00e9ndian", true, true)})),
                                    Id3Frame(3, "TPE1", Join({{1}, Utf16(u"Little \u00e9ndian", false, true)})),
                                    Id3Frame(3, "COMM", Comment(1, {}, Utf16(u"After an empty description", false, true)))}),
                         ReadFile(PlainMp3())}));
}
inline std::string HandUtf16BeMp3() {
  return MakeBytes("hand-utf16be.mp3",
                   Join({Id3Tag(4, {Id3Frame(4, "TIT2", Join({{2}, Utf16(u"Sans marque \u2603", true, false)})),
                                    Id3Frame(4, "TPE1", Join({{3}, Text("\xC3\x9Ctf Eight")})),
                                    Id3Frame(4, "TDRC", Latin1Text("2019-07-02")),
                                    Id3Frame(4, "COMM", Comment(2, Utf16(u"", true, false), Utf16(u"Be comment", true, false)))}),
                         ReadFile(PlainMp3())}));
}
// UTF-16 (encoding 1) without the mark the format requires: either byte order, a comment, and
// ID3v2.2 beside it.
inline std::string HandUnmarkedUtf16Mp3() {
  return MakeBytes("hand-unmarked.mp3",
                   Join({Id3Tag(3, {Id3Frame(3, "TIT2", Join({{1}, Utf16(u"Unmarked l\u00ebttle", false, false)})),
                                    Id3Frame(3, "TPE1", Join({{1}, Utf16(u"Unmarked b\u00efg", true, false)})),
                                    Id3Frame(3, "TALB", Join({{1}, Utf16(u"Marked", false, true)})),
                                    Id3Frame(3, "COMM", Comment(1, {}, Utf16(u"Unmarked comment", false, false)))}),
                         ReadFile(PlainMp3())}));
}
inline std::string HandUnmarkedUtf16v22Mp3() {
  return MakeBytes("hand-unmarked-v22.mp3",
                   Join({Id3Tag(2, {Id3Frame(2, "TT2", Join({{1}, Utf16(u"Old unmarked", false, false)})),
                                    Id3Frame(2, "TYE", Join({{1}, Utf16(u"1977", true, false)}))}),
                         ReadFile(PlainMp3())}));
}
inline std::string ApeTaggedMp3() {
  return MakeBytes("ape-tags.mp3",
                   Join({ReadFile(PlainMp3()),
                         ApeTag({{"Title", "Ape Title"}, {"Artist", "Ape Artist"}, {"Album Artist", "Ape Band"},
                                 {"Album", "Ape Album"}, {"Year", "2001"}, {"Track", "11"}, {"Genre", "Ambient"},
                                 {"Comment", "Ape comment"}})}));
}
// APE before ID3v1 at the end: the APE items win, the ID3v1 fields fill the gaps.
inline std::string ApeAndId3v1Mp3() {
  return MakeBytes("ape-id3v1.mp3",
                   Join({ReadFile(PlainMp3()), ApeTag({{"TITLE", "Ape Over V1"}, {"ARTIST", "Ape Artist"}}),
                         Id3v1("V1 Title", "V1 Artist", "V1 Album", "1990", "V1 comment", 5, 17)}));
}
inline std::string TaggedWma() {  // ASF metadata, both artists
  return Make("tags-asf.wma", "ffmpeg -v error -y -i '" + ShortSource() + "' -c:a wmav2 -b:a 128k "
                              "-metadata title='Wm Title' -metadata artist='Wm Performer' -metadata album_artist='Wm Band' "
                              "-metadata album='Wm Album' -metadata track=8 -metadata date=1996 -metadata genre=Pop "
                              "-metadata comment='Wm comment' {out}");
}

inline std::string OneSecondMp3() {
  return Make("one-second.mp3", "sox -D -n -r 44100 -c 1 -b 16 -t wav - synth 1 sine 440 gain -6 | "
                                "lame --quiet -b 64 - {out}");
}

// Files whose stated length and rate are to be checked against what they deliver.
inline std::string Wmav1() {
  return Make("v1.wma", "ffmpeg -v error -y -i '" + Source() + "' -c:a wmav1 -b:a 128k {out}");
}
inline std::string MonoWma() {
  return Make("mono.wma", "ffmpeg -v error -y -i '" + Source() + "' -ac 1 -ar 22050 -c:a wmav2 -b:a 32k {out}");
}
inline std::string Wmv48k() {  // the video stream first, then mono sound at 48 kbit/s
  return Make("av48.wmv", "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=15 "
                          "-f lavfi -i 'sine=frequency=500:sample_rate=22050,volume=0.5' -t 2.5 "
                          "-map 0:v -map 1:a -c:v wmv2 -c:a wmav2 -ac 1 -b:a 48k {out}");
}
inline std::string CbrNoInfoMp3() {  // no Xing/Info frame, so no gapless information
  return Make("cbr-t.mp3", "lame --quiet -b 128 -t '" + Source() + "' {out}");
}
inline std::string NoGapMp3() {  // the first of two files encoded for gapless playback
  return Make("nogap.mp3", "d=$(mktemp -d) && sox -D -n -r 44100 -c 2 -b 16 $d/a.wav synth 2.2 sine 400 gain -6 && "
                           "sox -D -n -r 44100 -c 2 -b 16 $d/b.wav synth 1.3 sine 600 gain -6 && "
                           "lame --quiet -b 128 --nogap $d/a.wav $d/b.wav 2>/dev/null && mv $d/a.mp3 {out}; rm -rf $d");
}
inline std::string Mpeg2Mp3() {  // MPEG-2 layer III: 576 samples a frame, mono
  return Make("mpeg2.mp3", "lame --quiet -V 5 -m m --resample 22.05 '" + Source() + "' {out}");
}
inline std::string LavcMp3() {  // libavcodec's encoder: its own encoder-delay field
  return Make("lavc.mp3", "ffmpeg -v error -y -i '" + Source() + "' -c:a libmp3lame -b:a 128k {out}");
}

// ffmpeg's decode of `path` as raw samples of `format` (s16le, u8, s24le).
inline std::vector<uint8_t> Reference(const std::string& path, int channels, int rate,
                                      const std::string& format = "s16le") {
  const std::string command = "ffmpeg -v error -i '" + path + "' -f " + format + " -ac " + std::to_string(channels) +
                              " -ar " + std::to_string(rate) + " -";
  std::vector<uint8_t> out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("cannot run " + command);
  uint8_t buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.insert(out.end(), buf, buf + n);
  if (::pclose(p) != 0) throw std::runtime_error("failed: " + command);
  return out;
}

inline std::vector<int16_t> AsS16(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return s;
}

// Largest difference between two equally long sample runs (a length mismatch fails).
inline int MaxDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  EXPECT_EQ(a.size(), b.size());
  int worst = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

}  // namespace media_fixtures
