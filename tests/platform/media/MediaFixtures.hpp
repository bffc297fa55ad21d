#pragma once
// Media files for the reader and decoder tests, made on first use with sox, lame and ffmpeg
// (kept in the build tree), and ffmpeg's own decode of a file as the reference.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace media_fixtures {

inline std::string Dir() {
  const std::string dir = std::string(QUILLON_BINARY_DIR) + "/fixtures/media";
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
