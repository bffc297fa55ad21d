// SPDX-License-Identifier: MIT
#include "platform/wave/AlsaBackend.hpp"

#include <alsa/asoundlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/wave/AlsaSink.hpp"
#include "platform/wave/Bounded.hpp"
#include "platform/wave/Feeder.hpp"
#include "platform/wave/NullSink.hpp"
#include "platform/wave/alsa/Ctl.hpp"
#include "platform/wave/alsa/HwParams.hpp"
#include "platform/wave/alsa/Pcm.hpp"
#include "platform/wave/alsa/QuietErrors.hpp"

namespace quillon::platform::wave {
namespace {

constexpr const char* kNullOutput = "Null output";
constexpr uint32_t kNullDriverVersion = 0x0100;
// Every standard format bit: 11.025, 22.05, 44.1, 48 and 96 kHz, mono and stereo, 8 and 16 bits.
constexpr uint32_t kAllStandardFormats = 0x000FFFFF;

// The libasound version as major.minor in the Windows layout (0x0102 for 1.2).
uint32_t DriverVersion() {
  unsigned major = 0, minor = 0;
  std::sscanf(snd_asoundlib_version(), "%u.%u", &major, &minor);
  return ((major & 0xFF) << 8) | (minor & 0xFF);
}

// At most 31 bytes, cut at a character boundary so that UTF-8 names stay valid.
std::string Shorten(std::string name) {
  if (name.size() <= 31) return name;
  size_t cut = 31;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  name.resize(cut);
  return name;
}

void CopyName(const std::string& name, char (&to)[32]) {
  const std::string s = Shorten(name);
  std::memcpy(to, s.data(), s.size());
  to[s.size()] = '\0';
}

// Which standard formats and how many channels (1 or 2) the PCM accepts. False when it does
// not open.
bool Probe(const std::string& pcmName, snd_pcm_stream_t stream, uint32_t& formats, uint16_t& channels) {
  alsa::Pcm pcm;
  if (pcm.Open(pcmName, stream) < 0) return false;
  alsa::HwParams any, trial;
  if (any.Any(pcm.get()) < 0) return false;
  static constexpr unsigned rates[] = {11025, 22050, 44100, 48000, 96000};
  formats = 0;
  uint32_t bit = 1;
  for (unsigned rate : rates) {
    for (unsigned ch = 1; ch <= 2; ++ch) {
      for (snd_pcm_format_t f : {SND_PCM_FORMAT_U8, SND_PCM_FORMAT_S16_LE}) {
        // Bits in the order of the format constants: M08, S08, M16, S16 for each rate.
        const uint32_t mask = bit << ((ch - 1) + (f == SND_PCM_FORMAT_S16_LE ? 2 : 0));
        trial.CopyFrom(any);
        snd_pcm_t* p = pcm.get();
        if (snd_pcm_hw_params_set_access(p, trial.get(), SND_PCM_ACCESS_RW_INTERLEAVED) == 0 &&
            snd_pcm_hw_params_set_format(p, trial.get(), f) == 0 &&
            snd_pcm_hw_params_set_channels(p, trial.get(), ch) == 0 &&
            snd_pcm_hw_params_test_rate(p, trial.get(), rate, 0) == 0)
          formats |= mask;
      }
    }
    bit <<= 4;
  }
  channels = snd_pcm_hw_params_test_channels(pcm.get(), any.get(), 2) == 0 ? 2 : 1;
  return true;
}

// Whether ALSA's configuration defines a PCM of that name (a sound server's plugin installed).
bool PcmDefined(const std::string& name) {
  snd_config_t* top = nullptr;
  if (snd_config_update_ref(&top) < 0) return false;
  snd_config_t* node = nullptr;
  const bool found = snd_config_search(top, ("pcm." + name).c_str(), &node) == 0;
  snd_config_unref(top);
  return found;
}

// What a probe found.
struct Found {
  bool opened = false;
  uint32_t formats = 0;
  uint16_t channels = 0;
};

// Probe on a thread of its own: a sound server that does not answer keeps its plugin's open
// waiting for half a minute or more, so the caller waits for a limited time only.
BoundedCall<Found> StartProbe(const std::string& pcmName, snd_pcm_stream_t stream) {
  return BoundedCall<Found>([pcmName, stream] {
    alsa::QuietErrors quiet;
    Found f;
    f.opened = Probe(pcmName, stream, f.formats, f.channels);
    return f;
  });
}

std::chrono::steady_clock::time_point StallDeadline() {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(AlsaSink::kStallMs);
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool Exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::string RuntimeDir() {
  const std::string dir = Env("XDG_RUNTIME_DIR");
  return dir.empty() ? "/run/user/" + std::to_string(::getuid()) : dir;
}

// Whether a sound server answers where its clients look for it: a server named in the
// environment, or its socket in the runtime folder. Checked without connecting, which costs
// as much as the rest of a playback's start.
bool PulseServerRuns() {
  if (!Env("PULSE_SERVER").empty()) return true;
  const std::string dir = Env("PULSE_RUNTIME_PATH");
  return Exists((dir.empty() ? RuntimeDir() + "/pulse" : dir) + "/native");
}

bool PipeWireRuns() {
  const std::string remote = Env("PIPEWIRE_REMOTE");
  if (!remote.empty() && remote.front() == '/') return Exists(remote);
  const std::string dir = Env("PIPEWIRE_RUNTIME_DIR");
  return Exists((dir.empty() ? RuntimeDir() : dir) + "/" + (remote.empty() ? "pipewire-0" : remote));
}

}  // namespace

void AlsaBackend::EnsureProbed(std::vector<Device>& devices, size_t index, bool playback) {
  if (devices[index].probed) return;
  // Every device not probed yet is probed now, side by side: a host that lists the devices
  // asks for each, and while a sound server does not answer, the default and the server's own
  // PCM each wait for it. A device that does not open (or does not answer) is still listed,
  // with no known formats.
  const snd_pcm_stream_t stream = playback ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
  std::vector<std::pair<Device*, BoundedCall<Found>>> probes;
  for (Device& d : devices)
    if (!d.probed) probes.emplace_back(&d, StartProbe(d.pcm, stream));
  const auto deadline = StallDeadline();
  for (auto& [d, probe] : probes) {
    const std::optional<Found> found = probe.Wait(deadline);
    d->formats = found && found->opened ? found->formats : 0;
    d->channels = found && found->opened ? found->channels : 2;
    d->probed = true;
  }
}

void AlsaBackend::ScanOutputs() {
  alsa::QuietErrors quiet;
  std::vector<Device> found;
  Device def{"default", "Default output"};
  def.probed = false;
  found.push_back(def);
  // A sound server's PCM is listed where its plugin is installed and the server runs; like the
  // cards, it is opened for its formats only when they are asked for.
  struct Server {
    const char* pcm;
    const char* name;
    bool (*runs)();
  };
  for (const Server& server : {Server{"pulse", "PulseAudio", &PulseServerRuns},
                               Server{"pipewire", "PipeWire", &PipeWireRuns}}) {
    if (!server.runs() || !PcmDefined(server.pcm)) continue;
    Device d{server.pcm, server.name};
    d.probed = false;
    found.push_back(d);
  }
  for (int card : alsa::Cards()) {
    alsa::Ctl ctl;
    if (ctl.Open(card) < 0) continue;
    const std::string cardName = ctl.CardName();
    const auto devices = ctl.Devices(SND_PCM_STREAM_PLAYBACK);
    for (const auto& dev : devices) {
      Device d;
      d.pcm = "plughw:" + std::to_string(card) + "," + std::to_string(dev.device);
      d.name = devices.size() > 1 ? cardName + " " + dev.name : cardName;
      // A busy card is still listed: it may be free by the time it is opened.
      d.probed = false;
      found.push_back(d);
    }
  }
  found.push_back({"", kNullOutput, kAllStandardFormats, 2});
  outputs_ = std::move(found);
  outputsScanned_ = true;
}

void AlsaBackend::ScanInputs() {
  alsa::QuietErrors quiet;
  std::vector<Device> found;
  Device def{"default", "Default input"};
  if (const std::optional<Found> f = StartProbe(def.pcm, SND_PCM_STREAM_CAPTURE).Wait(StallDeadline()); f && f->opened) {
    def.formats = f->formats;
    def.channels = f->channels;
    found.push_back(def);
  }
  for (int card : alsa::Cards()) {
    alsa::Ctl ctl;
    if (ctl.Open(card) < 0) continue;
    const std::string cardName = ctl.CardName();
    const auto devices = ctl.Devices(SND_PCM_STREAM_CAPTURE);
    for (const auto& dev : devices) {
      Device d;
      d.pcm = "plughw:" + std::to_string(card) + "," + std::to_string(dev.device);
      d.name = devices.size() > 1 ? cardName + " " + dev.name : cardName;
      d.probed = false;
      found.push_back(d);
    }
  }
  inputs_ = std::move(found);
  inputsScanned_ = true;
}

UINT AlsaBackend::OutputCount() {
  std::lock_guard lock(mutex_);
  ScanOutputs();
  return static_cast<UINT>(outputs_.size());
}

MMRESULT AlsaBackend::OutputCaps(UINT deviceId, WAVEOUTCAPS& caps) {
  std::lock_guard lock(mutex_);
  if (!outputsScanned_) ScanOutputs();
  if (deviceId == WAVE_MAPPER) deviceId = 0;
  if (deviceId >= outputs_.size()) return MMSYSERR_BADDEVICEID;
  Device& d = outputs_[deviceId];
  EnsureProbed(outputs_, deviceId, true);
  caps = {};
  caps.vDriverVersion = d.pcm.empty() ? kNullDriverVersion : DriverVersion();
  CopyName(d.name, caps.szPname);
  caps.dwFormats = d.formats;
  caps.wChannels = d.channels;
  return MMSYSERR_NOERROR;
}

UINT AlsaBackend::InputCount() {
  std::lock_guard lock(mutex_);
  ScanInputs();
  return static_cast<UINT>(inputs_.size());
}

MMRESULT AlsaBackend::InputCaps(UINT deviceId, WAVEINCAPS& caps) {
  std::lock_guard lock(mutex_);
  if (!inputsScanned_) ScanInputs();
  if (deviceId == WAVE_MAPPER && !inputs_.empty()) deviceId = 0;
  if (deviceId >= inputs_.size()) return MMSYSERR_BADDEVICEID;
  Device& d = inputs_[deviceId];
  EnsureProbed(inputs_, deviceId, false);
  caps = {};
  caps.vDriverVersion = DriverVersion();
  CopyName(d.name, caps.szPname);
  caps.dwFormats = d.formats;
  caps.wChannels = d.channels;
  return MMSYSERR_NOERROR;
}

MMRESULT AlsaBackend::OpenOutput(UINT deviceId, const WAVEFORMATEX& format, bool queryOnly,
                                 std::unique_ptr<WaveOutput>& output) {
  std::string pcm = "default";
  if (deviceId != WAVE_MAPPER) {
    std::lock_guard lock(mutex_);
    if (!outputsScanned_) ScanOutputs();
    if (deviceId >= outputs_.size()) return MMSYSERR_BADDEVICEID;
    pcm = outputs_[deviceId].pcm;
  }
  if (pcm.empty()) {  // Null output takes every PCM format
    if (!queryOnly) output = std::make_unique<Feeder>(std::make_unique<NullSink>(format));
    return MMSYSERR_NOERROR;
  }
  struct Opened {
    MMRESULT result = MMSYSERR_NODRIVER;
    std::unique_ptr<AlsaSink> sink;
  };
  // Bounded like every other device call: a sound server that does not answer (stopped) would
  // keep its plugin's open waiting for its connection attempts, half a minute each.
  std::optional<Opened> opened =
      RunBounded<Opened>(std::chrono::milliseconds(AlsaSink::kStallMs), [pcm, format, queryOnly] {
        alsa::QuietErrors quiet;
        Opened o;
        o.result = AlsaSink::Open(pcm, format, queryOnly, o.sink);
        return o;
      });
  if (!opened) return MMSYSERR_NODRIVER;
  if (opened->result != MMSYSERR_NOERROR) return opened->result;
  if (!queryOnly) output = std::make_unique<Feeder>(std::move(opened->sink));
  return MMSYSERR_NOERROR;
}

}  // namespace quillon::platform::wave
