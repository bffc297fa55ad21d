// SPDX-License-Identifier: MIT
#pragma once
// Wave output and input devices with the Windows calling protocol: a device opened with
// CALLBACK_WINDOW posts MM_WOM_DONE (wParam = the device handle, lParam = the header's
// address) for every header it has handed back, in the order written, and MM_WOM_CLOSE after
// waveOutClose. Devices are served by a backend: ALSA by default, or a test backend.
// Every call may be made from any thread; notifications arrive only through PostMessage.
// A successful open also posts MM_WOM_OPEN. MM_WOM_DONE means "handed to the device": the
// device may still hold up to a fraction of a second of audio, which waveOutClose plays out
// (blocking that long) unless the device was reset or is paused. A failing call also sets the
// thread's last error (GetLastError) to its result code. Handles are never reused, so a stale
// or made-up handle answers MMSYSERR_INVALHANDLE. A device that fails or vanishes hands back
// its queued headers and answers MMSYSERR_NODRIVER to every later call except waveOutClose.
// No call waits for a device for long: a device call that does not return within the stall
// time (AlsaSink::kStallMs, which also leaves the play-out at the close time enough for the
// device's buffer) is given up on, and the device fails; an open or a capability query that does not return in as long
// answers MMSYSERR_NODRIVER, or capabilities with no formats.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/mmreg.hpp"
#include "platform/win/win.hpp"

namespace quillon::platform {

using HWAVEOUT = std::uintptr_t;  // 0 is never a device

inline constexpr UINT WAVE_MAPPER = static_cast<UINT>(-1);
inline constexpr uint32_t WAVE_FORMAT_QUERY = 0x0001;
inline constexpr uint32_t WAVE_MAPPED = 0x0004;
inline constexpr uint32_t CALLBACK_WINDOW = 0x00010000;

inline constexpr uint32_t WHDR_DONE = 0x01;
inline constexpr uint32_t WHDR_PREPARED = 0x02;
inline constexpr uint32_t WHDR_BEGINLOOP = 0x04;
inline constexpr uint32_t WHDR_ENDLOOP = 0x08;
inline constexpr uint32_t WHDR_INQUEUE = 0x10;

// Standard format bits of dwFormats: rate (1 = 11.025 kHz, 2 = 22.05, 4 = 44.1, 48 = 48,
// 96 = 96), M/S = mono/stereo, 08/16 = bits.
inline constexpr uint32_t WAVE_FORMAT_1M08 = 0x00000001, WAVE_FORMAT_1S08 = 0x00000002,
                          WAVE_FORMAT_1M16 = 0x00000004, WAVE_FORMAT_1S16 = 0x00000008,
                          WAVE_FORMAT_2M08 = 0x00000010, WAVE_FORMAT_2S08 = 0x00000020,
                          WAVE_FORMAT_2M16 = 0x00000040, WAVE_FORMAT_2S16 = 0x00000080,
                          WAVE_FORMAT_4M08 = 0x00000100, WAVE_FORMAT_4S08 = 0x00000200,
                          WAVE_FORMAT_4M16 = 0x00000400, WAVE_FORMAT_4S16 = 0x00000800,
                          WAVE_FORMAT_48M08 = 0x00001000, WAVE_FORMAT_48S08 = 0x00002000,
                          WAVE_FORMAT_48M16 = 0x00004000, WAVE_FORMAT_48S16 = 0x00008000,
                          WAVE_FORMAT_96M08 = 0x00010000, WAVE_FORMAT_96S08 = 0x00020000,
                          WAVE_FORMAT_96M16 = 0x00040000, WAVE_FORMAT_96S16 = 0x00080000;

struct WAVEHDR {
  char* lpData;
  uint32_t dwBufferLength;
  uint32_t dwBytesRecorded;
  std::uintptr_t dwUser;
  uint32_t dwFlags;
  uint32_t dwLoops;
  WAVEHDR* lpNext;
  std::uintptr_t reserved;
};

// MMTIME types. The wave devices give the position in bytes and in samples; asked for any
// other type, they answer in bytes and set wType so.
inline constexpr UINT TIME_MS = 0x0001, TIME_SAMPLES = 0x0002, TIME_BYTES = 0x0004,
                      TIME_SMPTE = 0x0008, TIME_MIDI = 0x0010, TIME_TICKS = 0x0020;

struct MMTIME {
  UINT wType;
  union {
    uint32_t ms;
    uint32_t sample;
    uint32_t cb;
    uint32_t ticks;
    struct {
      uint8_t hour, min, sec, frame, fps, dummy;
      uint8_t pad[2];
    } smpte;
    struct {
      uint32_t songptrpos;
    } midi;
  } u;
};

struct WAVEOUTCAPS {
  uint16_t wMid;
  uint16_t wPid;
  uint32_t vDriverVersion;
  char szPname[32];
  uint32_t dwFormats;
  uint16_t wChannels;
  uint16_t wReserved1;
  uint32_t dwSupport;
};

struct WAVEINCAPS {
  uint16_t wMid;
  uint16_t wPid;
  uint32_t vDriverVersion;
  char szPname[32];
  uint32_t dwFormats;
  uint16_t wChannels;
  uint16_t wReserved1;
};

UINT waveOutGetNumDevs();
MMRESULT waveOutGetDevCapsA(UINT deviceId, WAVEOUTCAPS* caps, UINT cbCaps);
// deviceId: WAVE_MAPPER or 0..waveOutGetNumDevs()-1. callback: the window handle when
// flags hold CALLBACK_WINDOW. The format must be PCM; it is copied.
MMRESULT waveOutOpen(HWAVEOUT* out, UINT deviceId, const WAVEFORMATEX* format,
                     std::uintptr_t callback, std::uintptr_t instance, uint32_t flags);
MMRESULT waveOutPrepareHeader(HWAVEOUT h, WAVEHDR* hdr, UINT cbHdr);
// WAVERR_STILLPLAYING while the header is queued.
MMRESULT waveOutUnprepareHeader(HWAVEOUT h, WAVEHDR* hdr, UINT cbHdr);
// WAVERR_UNPREPARED for a header that is not prepared.
MMRESULT waveOutWrite(HWAVEOUT h, WAVEHDR* hdr, UINT cbHdr);
// Hands back every queued header at once (each with its MM_WOM_DONE).
MMRESULT waveOutReset(HWAVEOUT h);
MMRESULT waveOutPause(HWAVEOUT h);
MMRESULT waveOutRestart(HWAVEOUT h);
// The position of the audio being heard now, counted since the open or the last reset: the
// audio handed to the device less what the device (a sound server included) still holds. It
// never goes back, stands still while the device is paused and restarts from 0 after
// waveOutReset. TIME_SAMPLES counts frames; any other wType is answered in TIME_BYTES.
// MMSYSERR_INVALPARAM when `time` is null or cbTime smaller than MMTIME. (An addition.)
MMRESULT waveOutGetPosition(HWAVEOUT h, MMTIME* time, UINT cbTime);
// WAVERR_STILLPLAYING while headers are queued; otherwise closes and posts MM_WOM_CLOSE, also
// when it answers MMSYSERR_NODRIVER: the device failed (or stopped answering) only while it
// played out its last audio or closed.
MMRESULT waveOutClose(HWAVEOUT h);

UINT waveInGetNumDevs();
MMRESULT waveInGetDevCapsA(UINT deviceId, WAVEINCAPS* caps, UINT cbCaps);

}  // namespace quillon::platform
