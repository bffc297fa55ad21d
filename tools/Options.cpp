// SPDX-License-Identifier: MIT
#include "tools/Options.hpp"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <quillon/cdaudio/CdBackend.hpp>

namespace quillonplay {

// Turns the command line into an Options and holds the texts printed about it. ParseArgs walks the
// words once, storing each value as it is checked, and then tests the combination as a whole. A
// refused word or combination goes through Usage, which prints the reason and gives back the false
// that ParseArgs returns. ParseTime supplies the seek position during that walk, while TimeText
// and NaturalLess serve the player's output and its directory listing. The functions share no
// mutable state.
const char* const kUsage =
    "usage: QuillonPlay [OPTIONS] FILE|DIR|-...\n"
    "       QuillonPlay --list-devices | --info FILE | --write-cda DIR | --version | --help\n";

// The first two lines repeat kUsage, so a change of syntax belongs in both texts.
const char* const kHelp =
    "usage: QuillonPlay [OPTIONS] FILE|DIR|-...\n"
    "       QuillonPlay --list-devices | --info FILE | --write-cda DIR | --version | --help\n"
    "\n"
    "Plays the FILEs to their ends as one queue: each follows the one before it without a\n"
    "gap, and the device opens again only for a file of another rate, channel count or\n"
    "width. A directory plays its audio files in natural name order; \"-\" plays standard\n"
    "input (its type from --type, else from its content). Each file that starts a playback\n"
    "starts on the device asked for.\n"
    "\n"
    "Options:\n"
    "  -d, --device DEV        output device: its index or its name as --list-devices prints\n"
    "                          it (case ignored, a unique prefix is enough); default -1, the\n"
    "                          system default\n"
    "  -s, --seek POS          start each file at POS, in seconds or mm:ss (the files then\n"
    "                          play one after another, not as a queue)\n"
    "  -r, --recursive         a directory plays the audio files of its subdirectories too\n"
    "  -t, --type EXT          the type of standard input, as a file extension (mp3, ogg, wav);\n"
    "                          without it, the content tells\n"
    "  -q, --quiet             print errors only\n"
    "      --volume N          play at volume N, 0 to 100 (default 100, unchanged samples)\n"
    "      --list-devices      list the output devices: index, name, channels and formats\n"
    "      --info FILE         print the stream's details and tags\n"
    "      --write-cda DIR     write TrackNN.cda for each audio track of the first drive\n"
    "                          holding an audio CD\n"
    "      --virtual-cd IMAGE  attach the disc image IMAGE (a CUE sheet) as a CD drive first;\n"
    "                          repeatable, with any of the above\n"
    "      --cd-backend NAME   CD drives are reached by NAME only: spti, ioctl or aspi\n"
    "      --version           print the version\n"
    "  -h, --help              print this help\n"
    "\n"
    "Keys while playing on a terminal:\n"
    "  space                   pause and resume\n"
    "  left, right             seek 5 seconds back, forward\n"
    "  down, up                seek 30 seconds back, forward\n"
    "  +, -                    volume up, down by 10\n"
    "  m                       mute and unmute\n"
    "  n, Enter                next file (it starts afresh)\n"
    "  q                       quit\n"
    "\n"
    "Exit status:\n"
    "  0    every file played\n"
    "  1    a file could not be played (an error, or --seek past its end)\n"
    "  2    usage error\n"
    "  130  interrupted (Ctrl-C)\n";

namespace {

// Returning false lets a caller report and fail in one statement, from ParseArgs itself or from
// its bool lambdas.
bool Usage(const std::string& why) {
  std::fprintf(stderr, "QuillonPlay: %s\n", why.c_str());
  return false;
}

}  // namespace

// Folds the parts in base 60 from the left: "1:02:03" gives 1, then 1*60+2 = 62, then 62*60+3 =
// 3723. The first part has no limit of 59, so "90" and "90:00" are both accepted.
std::optional<int32_t> ParseTime(const std::string& text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  int64_t total = 0;
  int parts = 0;
  size_t i = 0;
  // The test is <= so that a trailing colon gets one more round: "1:" leaves an empty part, which
  // is refused.
  while (i <= text.size()) {
    const size_t colon = text.find(':', i);
    const std::string part = text.substr(i, colon == std::string::npos ? std::string::npos : colon - i);
    // Checked before strtol, which would itself accept a sign or leading spaces and stop quietly
    // at a letter.
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const long v = std::strtol(part.c_str(), nullptr, 10);
    // After the first part, minutes and seconds are below 60.
    if (parts > 0 && (v > 59 || part.size() > 2)) return std::nullopt;
    total = total * 60 + v;
    // Tested after each part, so the next multiplication by 60 starts from a value that fits 32
    // bits and cannot overflow 64.
    if (total > INT32_MAX) return std::nullopt;
    ++parts;
    if (colon == std::string::npos) break;
    i = colon + 1;
  }
  if (parts > 3) return std::nullopt;
  return static_cast<int32_t>(total);
}

std::string TimeText(int64_t seconds) {
  // Negative input shows as "0:00".
  if (seconds < 0) seconds = 0;
  char t[32];
  if (seconds >= 3600)
    std::snprintf(t, sizeof t, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  else
    std::snprintf(t, sizeof t, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  return t;
}

// Walks both names in step, taking a run of digits as one unit wherever both have a digit. Equal
// names answer false in either order, as std::sort requires.
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    if (std::isdigit(ca) && std::isdigit(cb)) {
      size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      // Stops one short of the run's end, so "000" keeps a single "0" to compare.
      size_t zi = i, zj = j;  // leading zeros do not count
      while (zi + 1 < ei && a[zi] == '0') ++zi;
      while (zj + 1 < ej && b[zj] == '0') ++zj;
      // Without leading zeros the longer run is the larger number, so "track2" comes before
      // "track10" (1 digit against 2). Nothing is converted, so a run of any length cannot
      // overflow.
      if (ei - zi != ej - zj) return ei - zi < ej - zj;
      // Runs of equal length sort as text exactly as they do by value.
      const int c = a.compare(zi, ei - zi, b, zj, ej - zj);
      if (c != 0) return c < 0;
      i = ei;
      j = ej;
      continue;
    }
    const int la = std::tolower(ca), lb = std::tolower(cb);
    if (la != lb) return la < lb;
    ++i;
    ++j;
  }
  // At least one name is used up here, so the one with nothing left, a prefix of the other in this
  // order, goes first.
  if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
  return a < b;  // names equal but for case or zeros: still a fixed order
}

// On false, `o` may already hold the options read before the bad one. A repeated single-value
// option keeps its last value, while files and disc images accumulate.
bool ParseArgs(int argc, char** argv, Options& o) {
  bool onlyFiles = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // A lone "-" is standard input, not an option, and stays so after "--".
    if (onlyFiles || a == "-" || a.empty() || a[0] != '-') {
      o.files.push_back(a);
      continue;
    }
    if (a == "--") {
      onlyFiles = true;
      continue;
    }
    // "--name=value" and "-xVALUE" carry their value in the same word.
    std::optional<std::string> inlineValue;
    if (a.rfind("--", 0) == 0) {
      // "--volume=50" becomes "--volume" with "50". "--info=" carries an empty value and does not
      // take the next word.
      if (const size_t eq = a.find('='); eq != std::string::npos) {
        inlineValue = a.substr(eq + 1);
        a.resize(eq);
      }
    } else if (a.size() > 2) {
      // "-d3" becomes "-d" with "3". Short flags therefore do not combine: "-qr" is -q with the
      // value "r", which flag refuses.
      inlineValue = a.substr(2);
      a.resize(2);
    }
    // Takes the next word even if it starts with a dash, which lets "-d -1" name the default
    // device. Advancing `i` keeps the loop from reading that word again.
    const auto value = [&](std::string& out) {
      if (inlineValue) {
        out = *inlineValue;
        return true;
      }
      if (i + 1 >= argc) return Usage(a + " needs a value");
      out = argv[++i];
      return true;
    };
    const auto flag = [&](bool& out) {
      if (inlineValue) return Usage(a + " takes no value");
      out = true;
      return true;
    };
    std::string v;
    if (a == "-d" || a == "--device") {
      if (!value(v)) return false;
      // An empty name would be a prefix of every device name when the device is looked up.
      if (v.empty()) return Usage("--device needs a device index or name");
      o.device = v;
    } else if (a == "-s" || a == "--seek") {
      if (!value(v)) return false;
      o.seek = ParseTime(v);
      if (!o.seek) return Usage("bad seek position: " + v + " (seconds, or mm:ss)");
      o.seekText = v;
    } else if (a == "-r" || a == "--recursive") {
      if (!flag(o.recursive)) return false;
    } else if (a == "-t" || a == "--type") {
      if (!value(v)) return false;
      if (!v.empty() && v[0] == '.') v.erase(0, 1);
      // The type becomes the suffix of the temporary file's name, where a slash would change the
      // path.
      if (v.empty() || v.find_first_of("/\\") != std::string::npos || v.size() > 16)
        return Usage("bad type: " + v + " (a file extension such as mp3)");
      o.type = v;
    } else if (a == "-q" || a == "--quiet") {
      if (!flag(o.quiet)) return false;
    } else if (a == "--volume") {
      if (!value(v)) return false;
      // The length and digit tests come first, so stoi sees one to three digits and cannot throw.
      if (v.empty() || v.size() > 3 || v.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(v) > 100)
        return Usage("bad volume: " + v + " (0 to 100)");
      o.volume = std::stoi(v);
    } else if (a == "--list-devices") {
      if (!flag(o.listDevices)) return false;
    } else if (a == "--info") {
      if (!value(v)) return false;
      o.info = v;
    } else if (a == "--write-cda") {
      if (!value(v)) return false;
      o.writeCda = v;
    } else if (a == "--virtual-cd") {
      if (!value(v)) return false;
      o.virtualCds.push_back(v);
    } else if (a == "--cd-backend") {
      if (!value(v)) return false;
      // Checked here because main dereferences the lookup of this name without testing it.
      if (!quillon::CdBackendNamed(v)) return Usage("unknown CD backend " + v + " (spti, ioctl or aspi)");
      o.cdBackend = v;
    } else if (a == "--version") {
      if (!flag(o.version)) return false;
    } else if (a == "-h" || a == "--help") {
      // Acts at once: a bad option before it still fails, and words after it are not read.
      std::fputs(kHelp, stdout);
      std::exit(kExitOk);
    } else {
      // Quotes argv because `a` may have lost its value by now.
      return Usage("unknown option " + std::string(argv[i]));
    }
  }
  // Exactly one mode must be chosen, and all files together count as one. --quiet, --virtual-cd
  // and --cd-backend are not modes, so alone they give "nothing to do".
  const int modes = (o.listDevices ? 1 : 0) + (o.info ? 1 : 0) + (o.writeCda ? 1 : 0) +
                    (o.version ? 1 : 0) + (o.files.empty() ? 0 : 1);
  if (modes != 1)
    return Usage(modes == 0 ? "nothing to do"
                            : "choose one of FILE..., --list-devices, --info, --write-cda, --version");
  if ((o.device || o.seek || o.recursive || o.type) && o.files.empty())
    return Usage("--device, --seek, --recursive and --type go with files to play");
  if (o.volume && o.files.empty()) return Usage("--volume goes with files to play");
  int stdinCount = 0;
  // Standard input is read to its end when its turn comes, leaving nothing for a second "-".
  for (const std::string& f : o.files) stdinCount += f == "-" ? 1 : 0;
  if (stdinCount > 1) return Usage("standard input (\"-\") can be played once only");
  if (stdinCount == 0 && o.type) return Usage("--type goes with standard input (\"-\")");
  return true;
}

}  // namespace quillonplay
