// SPDX-License-Identifier: MIT
#pragma once
// The further formats DecMedia plays, each made from one sox tone by the tool people use for
// it (ffmpeg, or opusenc, wavpack and mpcenc where those write what ffmpeg does not), with the
// seven tags written where the format holds them.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace quillon::formatfixtures {

struct Format {
  const char* name;
  const char* file;
  // Makes `file` in the current folder from tone.wav (44.1 kHz stereo 16-bit, 2.5 s); $M holds
  // ffmpeg's -metadata options for the seven tags.
  const char* make;
  const char* tool;  // the program `make` needs
  bool lossless;     // the decode equals the tone
  bool tags;         // the file holds the seven tags
  // The decode ends at the sound's end: the encoder's delay and padding are trimmed (the file
  // states them), so the length is the tone's rounded up to the output rate's frame.
  bool gapless;
  // How far from the frame asked for a seek may land, in frames: 0 for every format (where
  // the container's stamps cannot place it, the decoder decodes to the frame).
  int seekSlack = 0;
  // The mean difference from the whole decode that a lossy decoder may show in its first 0.2 s
  // after a seek.
  double seekDistance = 2.0;
};

inline const Format kFormats[] = {
    {"Opus by opusenc", "a.opus",
     "opusenc --quiet --title T --artist A --album B --genre G --date 2024 --tracknumber 7 "
     "--comment comment=C tone.wav a.opus", "opusenc", false, true, true},
    {"Opus in Ogg by ffmpeg", "b.oga", "ffmpeg -v error -i tone.wav $M -c:a libopus -y b.oga", "ffmpeg", false, true, true},
    {"Opus in WebM", "c.webm", "ffmpeg -v error -i tone.wav $M -c:a libopus -y c.webm", "ffmpeg", false, true, true},
    {"AAC ADTS", "d.aac", "ffmpeg -v error -i tone.wav -c:a aac -y d.aac", "ffmpeg", false, false, false},
    {"AAC in M4A", "e.m4a", "ffmpeg -v error -i tone.wav $M -c:a aac -y e.m4a", "ffmpeg", false, true, true},
    {"AAC in M4B", "f.m4b", "ffmpeg -v error -i tone.wav $M -c:a aac -y f.m4b", "ffmpeg", false, true, true},
    {"AAC in MP4", "g.mp4", "ffmpeg -v error -i tone.wav $M -c:a aac -y g.mp4", "ffmpeg", false, true, true},
    {"ALAC in M4A", "h.m4a", "ffmpeg -v error -i tone.wav $M -c:a alac -y h.m4a", "ffmpeg", true, true, true},
    {"ALAC in CAF", "i.caf", "ffmpeg -v error -i tone.wav -c:a alac -y i.caf", "ffmpeg", true, false, true},
    {"WavPack by wavpack", "j.wv",
     "wavpack -q -w Title=T -w Artist=A -w Album=B -w Genre=G -w Track=7 -w Year=2024 -w Comment=C "
     "tone.wav -o j.wv", "wavpack", true, true, true},
    {"WavPack by ffmpeg", "k.wv", "ffmpeg -v error -i tone.wav $M -c:a wavpack -y k.wv", "ffmpeg", true, true, true},
    {"FLAC in Matroska", "l.mka", "ffmpeg -v error -i tone.wav $M -c:a flac -y l.mka", "ffmpeg", true, true, true},
    {"AC-3", "m.ac3", "ffmpeg -v error -i tone.wav -c:a ac3 -y m.ac3", "ffmpeg", false, false, false},
    {"E-AC-3", "n.eac3", "ffmpeg -v error -i tone.wav -c:a eac3 -y n.eac3", "ffmpeg", false, false, false},
    {"TTA", "o.tta", "ffmpeg -v error -i tone.wav $M -c:a tta -y o.tta", "ffmpeg", true, true, true},
    {"Musepack", "p.mpc", "mpcenc --silent tone.wav p.mpc", "mpcenc", false, false, false},
    {"Wave64", "q.w64", "ffmpeg -v error -i tone.wav -f w64 -y q.w64", "ffmpeg", true, false, true},
};

// Names the format in test output.
inline void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

inline bool Sh(const std::string& cmd) {
  return std::system(("{ " + cmd + " ; } >/dev/null 2>&1").c_str()) == 0;
}

inline bool Have(const std::string& tool) { return Sh("command -v " + tool); }

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline const char* kMeta =
    "M='-metadata title=T -metadata artist=A -metadata album=B -metadata genre=G -metadata track=7 "
    "-metadata date=2024 -metadata comment=C'";

// Makes tone.wav and `f` in `dir`, and ffmpeg's own decode of it to 16-bit PCM as want.raw.
inline bool Make(const std::string& dir, const Format& f) {
  const std::string cd = "cd '" + dir + "' && ";
  return Sh(cd + "sox -D -n -r 44100 -c 2 -b 16 tone.wav synth 2.5 sine 300-2500 sine 440 gain -4") &&
         Sh(cd + kMeta + " && " + f.make) &&
         Sh(cd + "ffmpeg -v error -i " + f.file + " -f s16le -y want.raw");
}

inline std::string TestName(const Format& f) {
  std::string n = f.name;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

}  // namespace quillon::formatfixtures
