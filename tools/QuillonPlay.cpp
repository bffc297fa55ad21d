// SPDX-License-Identifier: MIT
// QuillonPlay: a command-line host of the player control. It uses only cPlayer's public
// members and the window runtime's message loop, as any host would.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <quillon/cdaudio/CdBackend.hpp>
#include <quillon/cdaudio/TrackFiles.hpp>
#include <quillon/platform/Error.hpp>
#include <quillon/platform/version.hpp>
#include <quillon/platform/win/win.hpp>
#include <quillon/player/cPlayer.hpp>
#include "tools/Console.hpp"
#include "tools/Options.hpp"

namespace {

using namespace quillonplay;
using quillon::cPlayer;

// ---- Words for what the library answers ----

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Extension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return Lower(path.substr(dot + 1));
}

// The formats a directory is searched for, by extension.
bool IsAudioName(const std::string& name) {
  static const char* const kAudio[] = {"wav", "wave", "au", "snd", "aif", "aiff", "aifc", "voc",
                                       "vox", "flac", "ogg", "oga", "ape", "wma", "wmv", "asf",
                                       "mp3", "mp2", "cda", "m4a", "opus", "wv", "aac", "m4b", "mp4",
                                       "mka", "webm", "weba", "ac3", "eac3", "tta", "mpc", "caf", "amr",
                                       "dts", "spx", "w64", "3gp"};
  const std::string ext = Extension(name);
  return std::any_of(std::begin(kAudio), std::end(kAudio), [&](const char* e) { return ext == e; });
}

std::string FormatName(const std::string& ext) {
  static const struct {
    const char* ext;
    const char* name;
  } kNames[] = {{"wav", "WAV"}, {"wave", "WAV"}, {"au", "AU"}, {"snd", "AU"}, {"aif", "AIFF"},
                {"aiff", "AIFF"}, {"aifc", "AIFF-C"}, {"voc", "VOC"}, {"vox", "VOX ADPCM"},
                {"flac", "FLAC"}, {"ogg", "Ogg Vorbis"}, {"oga", "Ogg Vorbis"},
                {"ape", "Monkey's Audio"}, {"wma", "WMA"}, {"wmv", "WMV sound"}, {"asf", "ASF"},
                {"mp3", "MP3"}, {"mp2", "MP2"}, {"cda", "CD audio"}};
  for (const auto& n : kNames)
    if (ext == n.ext) return n.name;
  std::string up = ext;
  for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return up.empty() ? "audio" : up;
}

bool IsCompressed(const std::string& ext) {
  for (const char* e : {"mp3", "mp2", "ogg", "oga", "wma", "wmv", "asf", "m4a", "opus", "aac", "m4b", "mp4",
                        "mka", "webm", "weba", "ac3", "eac3", "mpc", "amr", "dts", "spx", "3gp"})
    if (ext == e) return true;
  return false;
}

std::string RateText(int32_t hz) {
  char t[32];
  if (hz % 1000 == 0) std::snprintf(t, sizeof t, "%d kHz", hz / 1000);
  else if (hz % 100 == 0) std::snprintf(t, sizeof t, "%.1f kHz", hz / 1000.0);
  else std::snprintf(t, sizeof t, "%.3g kHz", hz / 1000.0);
  return t;
}

std::string ChannelsText(int32_t n) {
  if (n == 1) return "mono";
  if (n == 2) return "stereo";
  return std::to_string(n) + " channels";
}

// The meaning of a wave device result, as a user reads it.
std::string DeviceResultText(int32_t code) {
  switch (code) {
    case 1: return "the device failed";
    case 2: return "no such device";
    case 3: return "the device is not enabled";
    case 4: return "the device is busy (another program holds it)";
    case 5: return "the device is gone or was closed";
    case 6: return "the device has no driver";
    case 7: return "out of memory";
    case 8: return "the device does not support that";
    case 11: return "the device refused a parameter";
    case 32: return "the device does not take this audio format";
    case 33: return "the device is still playing";
    case 34: return "a buffer was not prepared";
    default: return "device error " + std::to_string(code);
  }
}

// Formats of a device's format mask, in words: "11.025, 22.05, 44.1 kHz, mono and stereo, 8 and
// 16 bits".
std::string FormatsText(uint32_t mask) {
  static const char* const kRates[] = {"11.025", "22.05", "44.1", "48", "96"};
  std::string rates;
  bool mono = false, stereo = false, b8 = false, b16 = false;
  for (int r = 0; r < 5; ++r) {
    // Each rate has four bits: mono 8, stereo 8, mono 16, stereo 16; 48 and 96 kHz sit after
    // 44.1 kHz at bits 12 and 16.
    const uint32_t bits = (mask >> (4 * r)) & 0xF;
    if (bits == 0) continue;
    rates += (rates.empty() ? "" : ", ") + std::string(kRates[r]);
    mono |= (bits & 0x5) != 0;
    stereo |= (bits & 0xA) != 0;
    b8 |= (bits & 0x3) != 0;
    b16 |= (bits & 0xC) != 0;
  }
  if (rates.empty()) return "no standard formats";
  std::string t = rates + " kHz, ";
  t += mono && stereo ? "mono and stereo" : mono ? "mono" : "stereo";
  t += b8 && b16 ? ", 8 and 16 bits" : b8 ? ", 8 bits" : ", 16 bits";
  return t;
}

// Why the system would not let `path` be read: "" when it would.
std::string SystemReason(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  return "";
}

// ---- The devices ----

struct Device {
  int32_t index = -1;
  std::string name = "the default output device";
};

std::vector<quillon::AudioDeviceDetails> Devices(cPlayer& player) {
  std::vector<quillon::AudioDeviceDetails> list;
  const int32_t n = player.NumOfAudioDevices(quillon::AUDIOOUT);
  for (int32_t i = 0; i < n; ++i) {
    quillon::AudioDeviceDetails d;
    player.GetDetailsDevice(i, quillon::AUDIOOUT, d);
    list.push_back(d);
  }
  return list;
}

// The device the user asked for: an index (-1 the default) or a name, whole or a unique prefix,
// case ignored. Prints why and answers nothing when there is none.
std::optional<Device> ResolveDevice(cPlayer& player, const std::optional<std::string>& asked) {
  if (!asked) return Device{};
  const std::vector<quillon::AudioDeviceDetails> list = Devices(player);
  const std::string& a = *asked;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(a.c_str(), &end, 10);
  if (end != a.c_str() && *end == '\0' && errno == 0) {
    if (n == -1) return Device{};
    if (n < 0 || n >= static_cast<long>(list.size())) {
      std::fprintf(stderr, "QuillonPlay: device %s does not exist; see --list-devices\n", a.c_str());
      return std::nullopt;
    }
    return Device{static_cast<int32_t>(n), list[size_t(n)].DeviceName};
  }
  const std::string want = Lower(a);
  std::vector<int32_t> prefixed;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string name = Lower(list[i].DeviceName);
    if (name == want) return Device{static_cast<int32_t>(i), list[i].DeviceName};
    if (name.rfind(want, 0) == 0) prefixed.push_back(static_cast<int32_t>(i));
  }
  if (prefixed.size() == 1) return Device{prefixed[0], list[size_t(prefixed[0])].DeviceName};
  if (prefixed.empty()) {
    std::fprintf(stderr, "QuillonPlay: no device is named \"%s\"; see --list-devices\n", a.c_str());
  } else {
    std::string names;
    for (const int32_t i : prefixed) names += (names.empty() ? "\"" : ", \"") + list[size_t(i)].DeviceName + "\"";
    std::fprintf(stderr, "QuillonPlay: device name \"%s\" is ambiguous: %s; see --list-devices\n", a.c_str(), names.c_str());
  }
  return std::nullopt;
}

int ListDevices(cPlayer& player) {
  const std::vector<quillon::AudioDeviceDetails> list = Devices(player);
  for (size_t i = 0; i < list.size(); ++i) {
    const quillon::AudioDeviceDetails& d = list[i];
    std::printf("%zu - %s - %d channel%s - %s\n", i, d.DeviceName.c_str(), d.DeviceChannels,
                d.DeviceChannels == 1 ? "" : "s", FormatsText(static_cast<uint32_t>(d.DeviceFormat)).c_str());
  }
  return kExitOk;
}

int Info(cPlayer& player, const std::string& file) {
  if (player.OpenAudioFile(file) != 0) return kExitFailed;  // its Err has been printed
  player.GetID3Tags(file);
  std::printf("Duration: %.3f\n", player.Info_Duration());
  std::printf("Channels: %d\n", player.Info_Channels());
  std::printf("SampleRate: %d\n", player.Info_Samplerate());
  std::printf("BitsPerSample: %d\n", player.Info_BitsPerSample());
  std::printf("Bitrate: %d\n", player.Info_Bitrate());
  std::printf("Artist: %s\n", player.Tag_Artist().c_str());
  std::printf("Album: %s\n", player.Tag_Album().c_str());
  std::printf("Title: %s\n", player.Tag_Title().c_str());
  std::printf("Year: %s\n", player.Tag_SongYear().c_str());
  std::printf("Genre: %s\n", player.Tag_Genre().c_str());
  std::printf("Comment: %s\n", player.Tag_Comment().c_str());
  std::printf("Track: %s\n", player.Tag_TrackNumber().c_str());
  return kExitOk;
}

// ---- Inputs: files, directories, standard input ----

// The audio files under `dir` in natural name order, subdirectories in place with `recursive`.
// False (after printing why) when the directory cannot be read.
bool ListDirectory(const std::string& dir, bool recursive, std::vector<std::string>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    std::fprintf(stderr, "QuillonPlay: %s: cannot read the directory (%s)\n", dir.c_str(), std::strerror(errno));
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end(), NaturalLess);
  const std::string base = dir.back() == '/' ? dir : dir + "/";
  bool ok = true;
  for (const std::string& n : names) {
    const std::string path = base + n;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (recursive && n[0] != '.') ok = ListDirectory(path, true, out) && ok;
    } else if (S_ISREG(st.st_mode) && IsAudioName(n)) {
      out.push_back(path);
    }
  }
  return ok;
}

// Standard input copied to a temporary file, since decoders seek; removed with the object.
class Spool {
 public:
  ~Spool() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // False (after printing why) when it cannot be made. Without `ext` the copy has no
  // extension, and the player tells its type from the content.
  bool Fill(const std::string& ext) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string suffix = ext.empty() ? "" : "." + ext;
    std::string t = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/QuillonPlay-XXXXXX" + suffix;
    const int fd = ::mkstemps(t.data(), static_cast<int>(suffix.size()));
    if (fd < 0) {
      std::fprintf(stderr, "QuillonPlay: -: cannot make a temporary file for standard input (%s)\n", std::strerror(errno));
      return false;
    }
    path_ = t;
    char buf[1 << 16];
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        std::fprintf(stderr, "QuillonPlay: -: cannot read standard input (%s)\n", std::strerror(errno));
        ::close(fd);
        return false;
      }
      if (n == 0) break;
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(fd, buf + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          std::fprintf(stderr, "QuillonPlay: -: cannot spool standard input to %s (%s)\n", path_.c_str(), std::strerror(errno));
          ::close(fd);
          return false;
        }
        done += w;
      }
    }
    ::close(fd);
    return true;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// ---- Playing ----

// A file to play: its name as the user gave it, and the path it is opened by.
struct Item {
  std::string name;
  std::string path;
};

struct Run {
  cPlayer* player = nullptr;
  Options options;
  Device device;
  bool progress = false;  // drawn on stderr
  // The file playing and what happened to it.
  std::string name;  // as the user gave it
  std::string path;  // as opened
  bool done = false;
  bool failed = false;
  bool stopped = false;  // by a key or a signal: no end to check
  bool redraw = false;
  bool quit = false;
  bool interrupted = false;
  double duration = 0;
  int32_t position = 0;  // the last read position seen while playing
  // The queue: files after the playing one, each following it without a gap. `next` gives the
  // file after the last one queued (nothing at the end); queued holds the files queued and not
  // yet heard, in order. A queued file that failed counts into chainFailed.
  bool queueing = false;
  std::function<std::optional<Item>()> next;
  std::deque<Item> queued;
  bool chainFailed = false;
};

Run* g_run = nullptr;

void ClearProgress(Run& r) {
  if (r.progress) std::fputs("\r\033[K", stderr);
}

void DrawProgress(Run& r) {
  if (!r.progress || r.done) return;
  cPlayer& p = *r.player;
  // What is heard now, not the read position, which runs ahead by the queued buffers.
  const double at = std::max(0.0, p.PositionHeard());
  constexpr int kBar = 30;
  int fill = 0;
  if (r.duration > 0) fill = static_cast<int>(std::clamp(at / r.duration, 0.0, 1.0) * kBar);
  std::string bar(size_t(fill), '#');
  bar.resize(kBar, '-');
  // The volume shows once it is not the full, unchanged one.
  std::string sound;
  if (p.Volume() != 100) sound += " volume " + std::to_string(p.Volume());
  if (p.Mute()) sound += " muted";
  std::fprintf(stderr, "\r%s / %s [%s]%s%s\033[K", TimeText(static_cast<int64_t>(at)).c_str(),
               TimeText(std::llround(r.duration)).c_str(), bar.c_str(), p.IsPausedOut() ? " paused" : "",
               sound.c_str());
  std::fflush(stderr);
}

void Say(Run& r, const std::string& text) {
  ClearProgress(r);
  std::fprintf(stderr, "QuillonPlay: %s\n", text.c_str());
}

void OnErr(Run& r, const std::string& fn, int32_t number, const std::string& text) {
  r.failed = true;
  std::string what = r.name + ": ";
  if (fn.empty()) {
    // The opening of the file: the player's text, then the system's reason where there is one.
    what += text;
    std::string reason;
    if (text == "Format not supported") {
      const std::string ext = Extension(r.path);
      reason = ext.empty() ? "the name has no extension" : "no decoder takes ." + ext + " files";
    } else {
      reason = SystemReason(r.path);
    }
    if (!reason.empty()) what += " (" + reason + ")";
  } else if (fn == "InitConversion") {
    what += text + " (its audio cannot be converted for playback)";
  } else if (const size_t colon = fn.find(':');
             colon != std::string::npos && fn.compare(colon + 1, 7, "waveOut") == 0) {
    // A wave device call: its result in words, and the call.
    const std::string call = fn.substr(colon + 1, fn.find(' ', colon) - colon - 1);
    what += "playing on " + r.device.name + " failed: " + DeviceResultText(number) + " (" + call + ")";
  } else {
    // Anything else, a read error of the file among them: its text, and where it came from.
    what += text.empty() ? "error " + std::to_string(number) + " (" + fn + ")" : text;
  }
  Say(r, what);
}

pf::LRESULT HostWindowProc(pf::HWND, pf::UINT m, pf::WPARAM w, pf::LPARAM) {
  Run* r = g_run;
  if (r == nullptr) return 0;
  cPlayer& p = *r->player;
  const bool playing = !r->done && p.IsPlaying();
  switch (m) {
    case kMsgInterrupt:
      r->interrupted = true;
      r->quit = true;
      if (playing) {
        r->stopped = true;
        p.PlayStop();
      }
      break;
    case kMsgTick:
      r->redraw = true;
      break;
    case kMsgKey: {
      const auto k = static_cast<Key>(w);
      // The volume belongs to the player and carries over to the next file, so it changes
      // between files too.
      if (k == Key::VolumeUp || k == Key::VolumeDown) {
        p.Volume(std::clamp(p.Volume() + (k == Key::VolumeUp ? 10 : -10), 0, 100));
        r->redraw = true;
        break;
      }
      if (k == Key::Mute) {
        p.Mute(!p.Mute());
        r->redraw = true;
        break;
      }
      if (!playing) break;
      // Whole-second steps from what is heard, dropping the queued audio so the jump is heard
      // at once.
      const auto seekBy = [&](int32_t delta) {
        const auto heard = static_cast<int64_t>(std::llround(std::max(0.0, p.PositionHeard()) * 1000));
        const int64_t last = static_cast<int64_t>(std::floor(r->duration)) * 1000;
        const int64_t to = std::clamp<int64_t>(heard + int64_t{delta} * 1000, 0, std::clamp<int64_t>(last, 0, INT32_MAX));
        p.PositionSetMs(static_cast<int32_t>(to));
      };
      switch (k) {
        case Key::Pause:
          if (p.IsPausedOut()) p.PlayUnPause();
          else p.PlayPause();
          break;
        case Key::Back5: seekBy(-5); break;
        case Key::Forward5: seekBy(5); break;
        case Key::Back30: seekBy(-30); break;
        case Key::Forward30: seekBy(30); break;
        case Key::Next:
        case Key::Quit:
          r->quit = r->quit || k == Key::Quit;
          r->stopped = true;
          if (p.IsPausedOut()) p.PlayUnPause();
          p.PlayStop();
          break;
        default:
          break;
      }
      r->redraw = true;
      break;
    }
    default:
      break;
  }
  return 0;
}

// The now-playing line: name, format in words, duration, artist and title where tagged.
void NowPlaying(Run& r) {
  cPlayer& p = *r.player;
  const std::string ext = Extension(r.path);
  std::string line = "Playing " + r.name + ": " + FormatName(ext);
  try {
    line += ", " + RateText(p.Info_Samplerate()) + ", " + ChannelsText(p.Info_Channels());
    if (IsCompressed(ext) && p.Info_Bitrate() > 0)
      line += ", " + std::to_string((p.Info_Bitrate() + 500) / 1000) + " kbit/s";
    else if (p.Info_BitsPerSample() > 0)
      line += ", " + std::to_string(p.Info_BitsPerSample()) + "-bit";
    line += ", " + TimeText(std::llround(r.duration));
  } catch (const quillon::Error&) {
  }
  const std::string& artist = p.Tag_Artist();
  const std::string& title = p.Tag_Title();
  if (!artist.empty() || !title.empty())
    line += ", " + (artist.empty() ? title : title.empty() ? artist : artist + " - " + title);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// What a file that ended early says, once it has been heard to its end: it played what it has.
void CheckEnd(Run& r, const std::string& name) {
  if (!r.failed && !r.stopped && r.duration > 0 && r.position + 1 < r.duration)
    Say(r, name + ": ended early, at " + TimeText(r.position) + " of " +
               TimeText(std::llround(r.duration)) + " (the file is shorter than its header says)");
}

// Files kept queued behind the one being heard. The event that says a file is heard comes as
// late as the device holds audio, so files far shorter than that need many successors queued
// for each to be there when the one before it has been fed; each queued file holds its file
// open.
constexpr size_t kQueuedAhead = 16;

// Queues up to `most` more files, keeping at most kQueuedAhead queued behind the playing one:
// one at a time between messages, so that no open keeps the messages waiting long. A file the
// player refuses is reported as a start would report it (its Err names it) and the one after
// it is tried.
void QueueAhead(Run& r, size_t most = 1) {
  if (!r.queueing || r.stopped) return;  // a stop ends the queue: nothing more joins it
  for (size_t opened = 0; r.queued.size() < kQueuedAhead && opened < most; ++opened) {
    const std::optional<Item> item = r.next();
    if (!item) return;
    // The Err of the queued file names that file, and does not fail the playing one.
    const std::string name = r.name, path = r.path;
    const bool failed = r.failed;
    r.name = item->name;
    r.path = item->path;
    r.failed = false;
    const int32_t queued = r.player->QueueNext(item->path);
    r.name = name;
    r.path = path;
    r.failed = failed;
    if (queued == 0)
      r.queued.push_back(*item);
    else
      r.chainFailed = true;
  }
}

// The next queued file is being heard: the file before it has played to its end, and the
// now-playing line names this one.
void OnTrackChanged(Run& r) {
  if (r.queued.empty()) return;
  CheckEnd(r, r.name);
  if (r.failed) r.chainFailed = true;
  const Item item = r.queued.front();
  r.queued.pop_front();
  cPlayer& p = *r.player;
  r.name = item.name;
  r.path = item.path;
  r.failed = false;
  r.position = 0;
  r.duration = 0;
  try {
    r.duration = p.Info_Duration();
    p.GetID3Tags(item.path);
  } catch (const quillon::Error&) {
  }
  ClearProgress(r);
  if (!r.options.quiet) NowPlaying(r);
  r.redraw = true;
  QueueAhead(r);
}

// Plays one file, and the files queued behind it, to its DonePlay. Answers false when it could
// not start, was skipped or an Err came (for any file of the queue). Files queued and not heard
// when the playback ended (a key that skips ends the queue) are left in r.queued.
bool PlayOne(Run& r, const std::string& name, const std::string& path) {
  cPlayer& p = *r.player;
  r.name = name;
  r.path = path;
  r.done = r.failed = r.stopped = r.chainFailed = false;
  r.duration = 0;
  r.position = 0;
  if (p.OpenAudioFile(path) != 0) return false;  // its Err has said why
  try {
    r.duration = p.Info_Duration();
  } catch (const quillon::Error&) {
  }
  if (r.options.seek && r.duration > 0 && *r.options.seek > r.duration) {
    Say(r, name + ": --seek " + r.options.seekText + " is past the end (" +
               TimeText(std::llround(r.duration)) + "); skipped");
    return false;
  }
  try {
    p.GetID3Tags(path);
  } catch (const quillon::Error&) {
  }
  if (!r.options.quiet) NowPlaying(r);

  // Each file starts on the device asked for; only the default falls back, for this file.
  int32_t started = p.PlayStart(path, r.device.index);
  Device used = r.device;
  if (started > 0 && !r.failed && r.device.index == -1) {
    const std::vector<quillon::AudioDeviceDetails> list = Devices(p);
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].DeviceName != "Null output") continue;
      Say(r, "the default output device did not open (" + DeviceResultText(started) +
                 "); playing " + name + " through \"Null output\"");
      used = Device{static_cast<int32_t>(i), list[i].DeviceName};
      started = p.PlayStart(path, used.index);
      break;
    }
  }
  if (started != 0) {
    if (!r.failed) {  // no Err described it: a device call's result
      if (started == 2 && used.index >= 0)
        Say(r, name + ": device " + std::to_string(used.index) + " does not exist; see --list-devices");
      else
        Say(r, name + ": " + used.name + " did not open: " + DeviceResultText(started));
    }
    return false;
  }
  const Device asked = r.device;
  r.device = used;  // for the messages of this playback
  // Heard from the position asked, not after the audio the start has queued.
  if (r.options.seek) {
    const int64_t ms = int64_t{*r.options.seek} * 1000;
    if (ms <= INT32_MAX) p.PositionSetMs(static_cast<int32_t>(ms));
    else p.PositionSet(*r.options.seek);
  }
  // The files after it follow without a gap; but each starts on the device asked for, so none
  // is queued behind a file that had to fall back to another device, and each starts at --seek.
  r.queueing = !r.options.seek && used.index == asked.index;
  QueueAhead(r);

  while (!r.done) {
    pf::RunMessageLoop([&] {
      if (!r.done && p.IsPlaying()) {
        r.position = p.PositionGet();
        QueueAhead(r);
      }
      return r.done || r.redraw;
    });
    if (r.redraw) {
      r.redraw = false;
      DrawProgress(r);
    }
  }
  ClearProgress(r);
  r.device = asked;
  r.queueing = false;
  // A file that ends before its header said plays what it has, and the user learns of it.
  CheckEnd(r, r.name);
  return !r.failed && !r.chainFailed;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, o)) {
    std::fprintf(stderr, "%sTry 'QuillonPlay --help' for more.\n", kUsage);
    return kExitUsage;
  }
  if (o.version) {
    std::printf("QuillonPlay %s\n", quillon::Version());
    return kExitOk;
  }
  // Playing, signals become messages of the UI thread (every thread started from here on
  // inherits the mask); the other modes keep their default actions, so Ctrl-C ends them.
  if (!o.files.empty()) BlockConsoleSignals();

  try {
    // Disc images become drives before the player's CD decoder looks for drives.
    for (const std::string& cue : o.virtualCds) {
      try {
        quillon::AttachDiscImage(cue);
      } catch (const quillon::Error& e) {
        std::fprintf(stderr, "QuillonPlay: %s: %s\n", cue.c_str(), e.description().c_str());
        return kExitFailed;
      }
    }
    if (o.cdBackend) quillon::UseCdBackend(*quillon::CdBackendNamed(*o.cdBackend));
    if (o.writeCda) {
      for (const std::string& path : quillon::WriteTrackFiles(*o.writeCda)) std::printf("%s\n", path.c_str());
      return kExitOk;
    }

    cPlayer player;
    Run run;
    run.player = &player;
    run.options = o;
    run.name = o.info ? *o.info : "";
    run.path = run.name;
    player.SetDonePlayHandler([&run] { run.done = true; });
    player.SetTrackChangedHandler([&run](std::string&) { OnTrackChanged(run); });
    player.SetErrHandler([&run](std::string& fn, int32_t& number, std::string& text) {
      if (run.name.empty()) {
        run.failed = true;
        std::fprintf(stderr, "QuillonPlay: %s%s%s\n", fn.c_str(), fn.empty() ? "" : ": ", text.c_str());
      } else {
        OnErr(run, fn, number, text);
      }
    });
    if (const int32_t r = player.Init(); r != 0) return kExitFailed;  // Err printed it
    if (o.volume) player.Volume(*o.volume);

    if (o.listDevices) return ListDevices(player);
    if (o.info) return Info(player, *o.info);

    const std::optional<Device> device = ResolveDevice(player, o.device);
    if (!device) return kExitFailed;
    run.device = *device;

    const bool readsStdin = std::find(o.files.begin(), o.files.end(), "-") != o.files.end();
    const bool keys = !readsStdin && isatty(STDIN_FILENO) == 1;
    run.progress = !o.quiet && isatty(STDERR_FILENO) == 1;
    const pf::HWND host = pf::CreateWindow(HostWindowProc);
    g_run = &run;
    Console console(host, keys, run.progress);
    console.Start();

    bool allOk = true;
    // The files in order, each argument expanded when its turn comes (a file may be asked for
    // while the one before it plays, to be queued behind it).
    size_t argIndex = 0;
    std::deque<Item> expanded;
    std::vector<std::unique_ptr<Spool>> spools;  // standard input, kept until the end
    const auto nextItem = [&]() -> std::optional<Item> {
      while (expanded.empty() && argIndex < o.files.size()) {
        const std::string& arg = o.files[argIndex++];
        struct stat st {};
        if (arg == "-") {
          auto spool = std::make_unique<Spool>();
          if (!spool->Fill(o.type.value_or(""))) {
            allOk = false;
            continue;
          }
          expanded.push_back({"-", spool->path()});
          spools.push_back(std::move(spool));
        } else if (::stat(arg.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
          std::vector<std::string> found;
          if (!ListDirectory(arg, o.recursive, found)) allOk = false;
          if (found.empty()) {
            std::fprintf(stderr, "QuillonPlay: %s: no audio files in the directory%s\n", arg.c_str(),
                         o.recursive ? "" : " (-r plays its subdirectories)");
            allOk = false;
          }
          for (const std::string& f : found) expanded.push_back({f, f});
        } else {
          expanded.push_back({arg, arg});
        }
      }
      if (expanded.empty()) return std::nullopt;
      Item item = expanded.front();
      expanded.pop_front();
      return item;
    };
    run.next = nextItem;
    while (!run.quit) {
      // Files that were queued but not heard when a playback ended (a key skipped the file
      // playing) come first, in their order.
      for (auto it = run.queued.rbegin(); it != run.queued.rend(); ++it) expanded.push_front(*it);
      run.queued.clear();
      const std::optional<Item> item = nextItem();
      if (!item) break;
      if (!PlayOne(run, item->name, item->path)) allOk = false;
    }
    console.Stop();
    g_run = nullptr;
    player.DeInit();
    pf::DestroyWindow(host);
    if (run.interrupted) return kExitInterrupted;
    return allOk ? kExitOk : kExitFailed;
  } catch (const quillon::Error& e) {
    std::fprintf(stderr, "QuillonPlay: %s (error %d)\n", e.description().c_str(), e.number());
    return kExitFailed;
  }
}
