// SPDX-License-Identifier: MIT
#pragma once
// Wave output and input devices with the Windows calling protocol: a device opened with
// CALLBACK_WINDOW posts MM_WOM_DONE (wParam = the device handle, lParam = the header's
// address) for every header it has handed back, in the order written, and MM_WOM_CLOSE after
// waveOutClose. Devices are served by a backend: ALSA by default, or a test backend.
// Every call may be made from any thread; notifications arrive only through PostMessage.
// A successful open also posts MM_WOM_OPEN. MM_WOM_DONE means "handed to the device": the
// device may still hold up to a fraction of a second of audio, which is played out after
// waveOutClose has returned (MM_WOM_CLOSE follows once it has been heard) unless the device
// was reset or is paused. A failing call also sets the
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

#include <quillon/platform/mmreg.hpp>
#include <quillon/platform/win/win.hpp>

namespace quillon::platform {

using HWAVEOUT = std::uintptr_t;  // 0 is never a device

inline constexpr UINT WAVE_MAPPER = static_cast<UINT>(-1);  // the device id of the default output (the PCM "default")
inline constexpr uint32_t WAVE_FORMAT_QUERY = 0x0001;  // waveOutOpen flag: only asks whether the format would open
inline constexpr uint32_t WAVE_MAPPED = 0x0004;  // waveOutOpen flag kept for its value; it changes nothing here
inline constexpr uint32_t CALLBACK_WINDOW = 0x00010000;  // waveOutOpen flag: notifications are posted to a window

inline constexpr uint32_t WHDR_DONE = 0x01;  // header flag: the device has handed the header back
inline constexpr uint32_t WHDR_PREPARED = 0x02;  // header flag: waveOutPrepareHeader has prepared it
inline constexpr uint32_t WHDR_BEGINLOOP = 0x04;  // header flag kept for its value: headers are not looped here
inline constexpr uint32_t WHDR_ENDLOOP = 0x08;  // header flag kept for its value: headers are not looped here
inline constexpr uint32_t WHDR_INQUEUE = 0x10;  // header flag: written and not yet handed back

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

// A buffer of audio handed to a device by waveOutWrite, and back with MM_WOM_DONE.
struct WAVEHDR {
  char* lpData;  // the audio, in the device's format
  uint32_t dwBufferLength;  // bytes of lpData to play
  uint32_t dwBytesRecorded;  // not used for output
  std::uintptr_t dwUser;  // the host's own value, left as it is
  uint32_t dwFlags;  // WHDR_* flags, kept by the device
  uint32_t dwLoops;  // not used: headers are not looped here
  WAVEHDR* lpNext;  // reserved; not used here
  std::uintptr_t reserved;  // reserved; not used here
};

// MMTIME types. The wave devices give the position in bytes and in samples; asked for any
// other type, they answer in bytes and set wType so.
inline constexpr UINT TIME_MS = 0x0001, TIME_SAMPLES = 0x0002, TIME_BYTES = 0x0004,
                      TIME_SMPTE = 0x0008, TIME_MIDI = 0x0010, TIME_TICKS = 0x0020;

// A device position, in the unit wType names (see waveOutGetPosition).
struct MMTIME {
  UINT wType;  // TIME_* unit asked for; set to the unit answered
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
  } u;  // the position, in the member wType names (sample or cb here)
};

// What an output device offers (waveOutGetDevCapsA).
struct WAVEOUTCAPS {
  uint16_t wMid;  // maker id: always 0 here
  uint16_t wPid;  // product id: always 0 here
  uint32_t vDriverVersion;  // driver version, major in the high byte, minor in the low byte
  char szPname[32];  // readable device name, NUL-terminated, at most 31 bytes
  uint32_t dwFormats;  // WAVE_FORMAT_* bits of the standard formats the device plays
  uint16_t wChannels;  // most channels the device plays
  uint16_t wReserved1;  // always 0
  uint32_t dwSupport;  // optional features: always 0 here
};

// What an input device offers (waveInGetDevCapsA).
struct WAVEINCAPS {
  uint16_t wMid;  // maker id: always 0 here
  uint16_t wPid;  // product id: always 0 here
  uint32_t vDriverVersion;  // driver version, major in the high byte, minor in the low byte
  char szPname[32];  // readable device name, NUL-terminated, at most 31 bytes
  uint32_t dwFormats;  // WAVE_FORMAT_* bits of the standard formats the device records
  uint16_t wChannels;  // most channels the device records
  uint16_t wReserved1;  // always 0
};

// Number of output devices (the ids 0..count-1). Any thread.
// Fills `caps` (at most cbCaps bytes of it) for an output device id or WAVE_MAPPER;
// MMSYSERR_BADDEVICEID for an unknown id, MMSYSERR_INVALPARAM for a null `caps` or cbCaps 0.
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
// An addition: sets the device's output volume, the left channel's in the low word and the
// right's in the high word, each from 0 (silence) to 0xFFFF (unity: the audio passes bit for
// bit). Between them each sample is scaled by the word / 0xFFFF, rounded to the nearest value;
// a device of more than two channels scales its even channels by the low word and its odd
// ones by the high word, a mono device by the low word. Applied to the audio as it is handed
// to the device, never to the caller's buffers. A change is heard at once: what the device
// holds and has not played yet is handed over again at the new volume (at most every 100 ms;
// a change sooner after the last one follows within a fraction of a second, leaving a short
// gap in the sound each time). A device opens at 0xFFFFFFFF.
MMRESULT waveOutSetVolume(HWAVEOUT h, uint32_t volume);
// An addition: the volume last set, as waveOutSetVolume takes it. MMSYSERR_INVALPARAM for a
// null `volume`.
MMRESULT waveOutGetVolume(HWAVEOUT h, uint32_t* volume);
// WAVERR_STILLPLAYING while headers are queued; otherwise closes the handle and answers at
// once. The audio the device still holds plays out afterwards, off the calling thread, and
// MM_WOM_CLOSE follows once it has been heard; its lParam (an addition) is 0, or
// MMSYSERR_NODRIVER when the device failed (or stopped answering) while it played out that
// audio or closed. A device that had no audio left to play closes within the call, and
// answers MMSYSERR_NODRIVER itself when it failed only in the close (it is closed all the
// same and MM_WOM_CLOSE follows).
MMRESULT waveOutClose(HWAVEOUT h);

// Number of input devices, and an input device's capabilities, answered as for outputs.
UINT waveInGetNumDevs();
MMRESULT waveInGetDevCapsA(UINT deviceId, WAVEINCAPS* caps, UINT cbCaps);

}  // namespace quillon::platform
