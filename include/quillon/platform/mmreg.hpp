// SPDX-License-Identifier: MIT
#pragma once
// Fixed-layout audio records shared by the wave device, the compression manager and the
// decoders. Field order, widths and little-endian meaning are those of the Windows records;
// addresses are pointer-sized.

#include <cstdint>

namespace quillon::platform {

using MMRESULT = uint32_t;  // result code of the multimedia calls: MMSYSERR_NOERROR (0) or one of the codes below

// Format tags of WAVEFORMATEX::wFormatTag: integer PCM, MS ADPCM, IEEE float, A-law, µ-law,
// IMA ADPCM, GSM 6.10, MPEG layers 1-2, MPEG layer 3, and the extensible record (its subformat
// says which).
inline constexpr uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr uint16_t WAVE_FORMAT_ADPCM = 2;
inline constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
inline constexpr uint16_t WAVE_FORMAT_ALAW = 6;
inline constexpr uint16_t WAVE_FORMAT_MULAW = 7;
inline constexpr uint16_t WAVE_FORMAT_IMA_ADPCM = 0x11;
inline constexpr uint16_t WAVE_FORMAT_GSM610 = 0x31;
inline constexpr uint16_t WAVE_FORMAT_MPEG = 0x50;
inline constexpr uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x55;
inline constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

#pragma pack(push, 1)
// The format of a PCM or compressed stream, as a device, the converter and the decoders read it.
// 18 bytes, followed in memory by cbSize format-specific bytes.
struct WAVEFORMATEX {
  uint16_t wFormatTag;  // WAVE_FORMAT_* tag
  uint16_t nChannels;  // channels, interleaved
  uint32_t nSamplesPerSec;  // frames per second
  uint32_t nAvgBytesPerSec;  // bytes per second (PCM: nSamplesPerSec × nBlockAlign)
  uint16_t nBlockAlign;  // bytes of one frame (or one compressed block)
  uint16_t wBitsPerSample;  // bits of one sample of one channel
  uint16_t cbSize;  // bytes of format-specific data that follow the record
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

// Result codes of the multimedia calls (Windows values).
inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;

}  // namespace quillon::platform

namespace quillon::platform {
// Notifications the wave devices post to their callback window.
inline constexpr uint32_t MM_WOM_OPEN = 0x3BB;   // 955
inline constexpr uint32_t MM_WOM_CLOSE = 0x3BC;  // 956
inline constexpr uint32_t MM_WOM_DONE = 0x3BD;   // 957
inline constexpr uint32_t MM_WIM_OPEN = 0x3BE;   // 958
inline constexpr uint32_t MM_WIM_CLOSE = 0x3BF;  // 959
inline constexpr uint32_t MM_WIM_DATA = 0x3C0;   // 960
}  // namespace quillon::platform
