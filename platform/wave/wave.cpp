// SPDX-License-Identifier: MIT
// The waveOut*/waveIn* entry points: argument checks, the handle registry and the choice of
// backend. The rules for headers and result codes on an open device live in WaveDevice.

#include <algorithm>
#include <cstring>
#include <exception>

#include "platform/wave/DeviceRegistry.hpp"
#include "platform/wave/WaveBackend.hpp"
#include "platform/wave/WaveDevice.hpp"
#include <quillon/platform/wave/wave.hpp>

namespace quillon::platform {
namespace {

using wave::DeviceRegistry;
using wave::WaveDevice;

constexpr uint32_t CALLBACK_TYPEMASK = 0x00070000;
constexpr uint32_t CALLBACK_NULL = 0x00000000;

// Every failing call also leaves its code as the thread's last error.
MMRESULT Answer(MMRESULT r) {
  if (r != MMSYSERR_NOERROR) SetLastError(r);
  return r;
}

bool WellFormedPcm(const WAVEFORMATEX& f) {
  if (f.wFormatTag != WAVE_FORMAT_PCM) return false;
  if (f.nChannels < 1 || f.nChannels > 8) return false;
  if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16 && f.wBitsPerSample != 24 &&
      f.wBitsPerSample != 32)
    return false;
  if (f.nSamplesPerSec < 1000 || f.nSamplesPerSec > 768000) return false;
  const uint32_t align = f.nChannels * f.wBitsPerSample / 8u;
  return f.nBlockAlign == align && f.nAvgBytesPerSec == f.nSamplesPerSec * align;
}

template <typename Caps>
MMRESULT CopyCaps(const Caps& from, Caps* to, UINT cbCaps) {
  std::memcpy(to, &from, std::min<size_t>(cbCaps, sizeof(Caps)));
  return MMSYSERR_NOERROR;
}

// Runs `call` on the open device of `h`; MMSYSERR_INVALHANDLE when there is none.
template <typename F>
MMRESULT OnDevice(HWAVEOUT h, F&& call) {
  std::shared_ptr<WaveDevice> device = DeviceRegistry::Instance().Find(h);
  if (!device) return Answer(MMSYSERR_INVALHANDLE);
  return Answer(call(*device));
}

}  // namespace

UINT waveOutGetNumDevs() { return wave::CurrentBackend()->OutputCount(); }

MMRESULT waveOutGetDevCapsA(UINT deviceId, WAVEOUTCAPS* caps, UINT cbCaps) {
  if (caps == nullptr || cbCaps == 0) return Answer(MMSYSERR_INVALPARAM);
  WAVEOUTCAPS found{};
  if (MMRESULT r = wave::CurrentBackend()->OutputCaps(deviceId, found)) return Answer(r);
  return CopyCaps(found, caps, cbCaps);
}

MMRESULT waveOutOpen(HWAVEOUT* out, UINT deviceId, const WAVEFORMATEX* format,
                     std::uintptr_t callback, std::uintptr_t /*instance*/, uint32_t flags) {
  const bool query = (flags & WAVE_FORMAT_QUERY) != 0;
  if (out && !query) *out = 0;
  if (format == nullptr || (out == nullptr && !query)) return Answer(MMSYSERR_INVALPARAM);
  std::shared_ptr<wave::WaveBackend> backend = wave::CurrentBackend();
  if (auto r = backend->InterceptOpen()) return Answer(*r);

  HWND window = 0;
  switch (flags & CALLBACK_TYPEMASK) {
    case CALLBACK_NULL:
      break;
    case CALLBACK_WINDOW:
      if (callback != 0 && !IsWindow(callback)) return Answer(MMSYSERR_INVALPARAM);
      window = callback;
      break;
    default:  // functions, events and threads are not offered on this platform
      return Answer(MMSYSERR_INVALFLAG);
  }
  if (!WellFormedPcm(*format)) return Answer(WAVERR_BADFORMAT);

  // Threads and descriptors may run out: that is a failed open, not an exception.
  try {
    std::unique_ptr<wave::WaveOutput> output;
    if (MMRESULT r = backend->OpenOutput(deviceId, *format, query, output)) return Answer(r);
    if (query) return MMSYSERR_NOERROR;

    WAVEFORMATEX copy = *format;
    copy.cbSize = 0;
    DeviceRegistry& registry = DeviceRegistry::Instance();
    auto device = std::make_shared<WaveDevice>(registry.NewHandle(), window, copy, std::move(output));
    // Started before it is findable: no call can reach a device whose output is not running.
    device->Start();
    registry.Add(device);
    backend->Opened(deviceId, copy, callback, flags, device);
    *out = device->Handle();
    return MMSYSERR_NOERROR;
  } catch (const std::exception&) {
    return Answer(MMSYSERR_NOMEM);
  }
}

MMRESULT waveOutPrepareHeader(HWAVEOUT h, WAVEHDR* hdr, UINT cbHdr) {
  return OnDevice(h, [&](WaveDevice& d) { return d.Prepare(hdr, cbHdr); });
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT h, WAVEHDR* hdr, UINT cbHdr) {
  return OnDevice(h, [&](WaveDevice& d) { return d.Unprepare(hdr, cbHdr); });
}

MMRESULT waveOutWrite(HWAVEOUT h, WAVEHDR* hdr, UINT cbHdr) {
  return OnDevice(h, [&](WaveDevice& d) { return d.Write(hdr, cbHdr); });
}

MMRESULT waveOutReset(HWAVEOUT h) {
  return OnDevice(h, [](WaveDevice& d) { return d.Reset(); });
}

MMRESULT waveOutPause(HWAVEOUT h) {
  return OnDevice(h, [](WaveDevice& d) { return d.Pause(); });
}

MMRESULT waveOutRestart(HWAVEOUT h) {
  return OnDevice(h, [](WaveDevice& d) { return d.Restart(); });
}

MMRESULT waveOutGetPosition(HWAVEOUT h, MMTIME* time, UINT cbTime) {
  return OnDevice(h, [&](WaveDevice& d) {
    if (time == nullptr || cbTime < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
    return d.GetPosition(*time);
  });
}

MMRESULT waveOutSetVolume(HWAVEOUT h, uint32_t volume) {
  return OnDevice(h, [volume](WaveDevice& d) { return d.SetVolume(volume); });
}

MMRESULT waveOutGetVolume(HWAVEOUT h, uint32_t* volume) {
  return OnDevice(h, [volume](WaveDevice& d) {
    if (volume == nullptr) return MMSYSERR_INVALPARAM;
    return d.GetVolume(*volume);
  });
}

MMRESULT waveOutClose(HWAVEOUT h) {
  return OnDevice(h, [h](WaveDevice& d) {
    MMRESULT r = d.Close();
    // A close that reports a failed play-out has still closed the device: its handle goes too.
    if (r == MMSYSERR_NOERROR || d.IsClosed()) DeviceRegistry::Instance().Remove(h);
    return r;
  });
}

UINT waveInGetNumDevs() { return wave::CurrentBackend()->InputCount(); }

MMRESULT waveInGetDevCapsA(UINT deviceId, WAVEINCAPS* caps, UINT cbCaps) {
  if (caps == nullptr || cbCaps == 0) return Answer(MMSYSERR_INVALPARAM);
  WAVEINCAPS found{};
  if (MMRESULT r = wave::CurrentBackend()->InputCaps(deviceId, found)) return Answer(r);
  return CopyCaps(found, caps, cbCaps);
}

}  // namespace quillon::platform
