// QuillonPlay: a command-line host of the player control. It uses only cPlayer's public
// members and the window runtime's message loop, as any host would.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cdaudio/CdBackend.hpp"
#include "cdaudio/TrackFiles.hpp"
#include "platform/Error.hpp"
#include "platform/version.hpp"
#include "platform/win/win.hpp"
#include "player/cPlayer.hpp"

namespace {

namespace pf = quillon::platform;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

constexpr pf::UINT kMsgInterrupt = pf::WM_USER + 1;

const char* const kUsage =
    "usage: QuillonPlay [--device N] [--seek S] FILE...\n"
    "       QuillonPlay --list-devices\n"
    "       QuillonPlay --info FILE\n"
    "       QuillonPlay --write-cda DIR\n"
    "       QuillonPlay --version\n"
    "Plays each FILE to its end on output device N (default -1: the system default),\n"
    "starting S seconds in when --seek is given.\n"
    "--write-cda writes TrackNN.cda for each audio track of the first drive holding an\n"
    "audio disc; play those files to play the tracks.\n"
    "--virtual-cd IMAGE.cue (repeatable, with any mode) first attaches a disc image as a\n"
    "CD drive. --cd-backend spti|ioctl|aspi makes the CD drive access try only that method.\n";

struct Options {
  int32_t device = -1;
  bool deviceGiven = false;
  std::optional<int32_t> seek;
  bool listDevices = false;
  bool version = false;
  std::optional<std::string> info;
  std::optional<std::string> writeCda;
  std::vector<std::string> virtualCds;
  std::optional<std::string> cdBackend;
  std::vector<std::string> files;
};

bool ParseInt(const char* text, int32_t& out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// Answers false (after printing why) on a usage error.
bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "QuillonPlay: %s needs a value\n", name);
        return nullptr;
      }
      return argv[++i];
    };
    if (a == "--device") {
      const char* v = value("--device");
      if (!v || !ParseInt(v, o.device)) return v ? (std::fprintf(stderr, "QuillonPlay: bad device number: %s\n", v), false) : false;
      o.deviceGiven = true;
    } else if (a == "--seek") {
      const char* v = value("--seek");
      int32_t s = 0;
      if (!v || !ParseInt(v, s) || s < 0) return v ? (std::fprintf(stderr, "QuillonPlay: bad seek position: %s\n", v), false) : false;
      o.seek = s;
    } else if (a == "--list-devices") {
      o.listDevices = true;
    } else if (a == "--info") {
      const char* v = value("--info");
      if (!v) return false;
      o.info = v;
    } else if (a == "--write-cda") {
      const char* v = value("--write-cda");
      if (!v) return false;
      o.writeCda = v;
    } else if (a == "--virtual-cd") {
      const char* v = value("--virtual-cd");
      if (!v) return false;
      o.virtualCds.emplace_back(v);
    } else if (a == "--cd-backend") {
      const char* v = value("--cd-backend");
      if (!v) return false;
      if (!quillon::CdBackendNamed(v)) {
        std::fprintf(stderr, "QuillonPlay: unknown CD backend %s (spti, ioctl or aspi)\n", v);
        return false;
      }
      o.cdBackend = v;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(kExitOk);
    } else if (a == "--") {
      for (++i; i < argc; ++i) o.files.emplace_back(argv[i]);
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "QuillonPlay: unknown option %s\n", a.c_str());
      return false;
    } else {
      o.files.push_back(a);
    }
  }
  const int modes = (o.listDevices ? 1 : 0) + (o.info ? 1 : 0) + (o.writeCda ? 1 : 0) + (o.version ? 1 : 0) + (o.files.empty() ? 0 : 1);
  if (modes != 1) {
    std::fputs(modes == 0 ? "QuillonPlay: nothing to do\n" : "QuillonPlay: choose one of FILE..., --list-devices, --info, --write-cda, --version\n", stderr);
    return false;
  }
  if ((o.deviceGiven || o.seek) && o.files.empty()) {
    std::fputs("QuillonPlay: --device and --seek go with files to play\n", stderr);
    return false;
  }
  return true;
}

// Ctrl-C reaches the UI thread as a message: a signal thread waits for SIGINT and posts it to
// a window of ours, whose procedure stops the playback.
quillon::cPlayer* g_player = nullptr;
bool g_interrupted = false;

pf::LRESULT ControlWindowProc(pf::HWND, pf::UINT m, pf::WPARAM, pf::LPARAM) {
  if (m == kMsgInterrupt && !g_interrupted) {
    g_interrupted = true;
    if (g_player && g_player->IsPlaying()) g_player->PlayStop();
  }
  return 0;
}

void StartSignalThread(pf::HWND target) {
  std::thread([target] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    int sig = 0;
    while (sigwait(&set, &sig) == 0)
      if (sig == SIGINT) pf::PostMessage(target, kMsgInterrupt, 0, 0);
  }).detach();
}

int ListDevices(quillon::cPlayer& player) {
  const int32_t n = player.NumOfAudioDevices(quillon::AUDIOOUT);
  for (int32_t i = 0; i < n; ++i) {
    quillon::AudioDeviceDetails d;
    player.GetDetailsDevice(i, quillon::AUDIOOUT, d);
    std::printf("%d - %s - %d\n", i, d.DeviceName.c_str(), d.DeviceFormat);
  }
  return kExitOk;
}

int Info(quillon::cPlayer& player, const std::string& file) {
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

// The index of our own real-time null device, or -1.
int32_t NullOutputIndex(quillon::cPlayer& player) {
  const int32_t n = player.NumOfAudioDevices(quillon::AUDIOOUT);
  for (int32_t i = 0; i < n; ++i) {
    quillon::AudioDeviceDetails d;
    if (player.GetDetailsDevice(i, quillon::AUDIOOUT, d) == 0 && d.DeviceName == "Null output")
      return i;
  }
  return -1;
}

struct PlayState {
  bool done = false;
  bool failed = false;
};

// Plays one file to its DonePlay. Answers false when it could not start or an Err came.
bool PlayFile(quillon::cPlayer& player, const std::string& file, const Options& o, PlayState& st,
              int32_t& device) {
  st = PlayState{};
  int32_t r = player.PlayStart(file, device);
  if (r > 0 && !st.failed && !o.deviceGiven) {
    // A device call failed (the file's own failures raise Err): no device opened, as on a
    // machine without sound. Say so and keep real time on the null output.
    const int32_t null = NullOutputIndex(player);
    if (null >= 0) {
      std::fprintf(stderr, "QuillonPlay: the default output device did not open (code %d); playing through \"Null output\"\n", r);
      device = null;
      st = PlayState{};
      r = player.PlayStart(file, device);
    }
  }
  if (r != 0) {
    const std::string text = player.ErrorTextOut(r);
    if (!text.empty())
      std::fprintf(stderr, "QuillonPlay: %s: %s\n", file.c_str(), text.c_str());
    else if (!st.failed)  // no Err described it: a device call's result
      std::fprintf(stderr, "QuillonPlay: %s: could not start playback (code %d)\n", file.c_str(), r);
    return false;
  }
  if (o.seek) player.PositionSet(*o.seek);

  const bool terminal = isatty(STDERR_FILENO) == 1;
  int32_t total = 0;
  if (terminal) {
    try {
      total = static_cast<int32_t>(player.Info_Duration());
    } catch (const quillon::Error&) {
    }
  }
  const std::string totalText = player.GetSecondsAsTimeString(total);
  while (!st.done) {
    if (terminal) {
      // Refresh the elapsed time four times a second while messages keep the playback going.
      pf::WaitMessage(std::chrono::milliseconds(250));
      pf::PumpMessages();
      if (!st.done)
        std::fprintf(stderr, "\r%s / %s ", player.GetSecondsAsTimeString(player.PositionGet()).c_str(), totalText.c_str());
    } else {
      pf::RunMessageLoop([&] { return st.done; });
    }
  }
  if (terminal) std::fputs("\r\033[K", stderr);
  return !st.failed;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, o)) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  if (o.version) {
    std::printf("QuillonPlay %s\n", quillon::Version());
    return kExitOk;
  }

  // Every thread started from here on (the wave devices' feeders included) inherits a blocked
  // SIGINT, so only the signal thread receives it.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  try {
    // Disc images become drives before the player's CD decoder looks for drives.
    for (const std::string& cue : o.virtualCds) quillon::AttachDiscImage(cue);
    if (o.cdBackend) quillon::UseCdBackend(*quillon::CdBackendNamed(*o.cdBackend));
    if (o.writeCda) {
      for (const std::string& path : quillon::WriteTrackFiles(*o.writeCda)) std::printf("%s\n", path.c_str());
      return kExitOk;
    }

    quillon::cPlayer player;
    PlayState st;
    player.SetDonePlayHandler([&st] { st.done = true; });
    player.SetErrHandler([&st](std::string& fn, int32_t& number, std::string& text) {
      st.failed = true;
      if (!fn.empty())
        std::fprintf(stderr, "QuillonPlay: %s failed (%d)%s%s\n", fn.c_str(), number, text.empty() ? "" : ": ", text.c_str());
      else
        std::fprintf(stderr, "QuillonPlay: %s\n", text.c_str());
    });
    if (const int32_t r = player.Init(); r != 0) return kExitFailed;  // Err printed it

    if (o.listDevices) return ListDevices(player);
    if (o.info) return Info(player, *o.info);

    const pf::HWND control = pf::CreateWindow(ControlWindowProc);
    g_player = &player;
    StartSignalThread(control);

    bool allOk = true;
    int32_t device = o.device;
    for (const std::string& file : o.files) {
      if (g_interrupted) break;
      if (!PlayFile(player, file, o, st, device)) allOk = false;
    }
    g_player = nullptr;
    player.DeInit();
    pf::DestroyWindow(control);
    if (g_interrupted) return kExitInterrupted;
    return allOk ? kExitOk : kExitFailed;
  } catch (const quillon::Error& e) {
    std::fprintf(stderr, "QuillonPlay: error %d: %s\n", e.number(), e.description().c_str());
    return kExitFailed;
  }
}
