// SPDX-License-Identifier: MIT
#pragma once
// The compression manager's conversion streams: any source WAVEFORMATEX to 8- or 16-bit PCM
// at the source's rate and channel count. PCM of 8, 16, 24 and 32 bits (and of fewer bits in
// as many whole bytes, left-justified), IEEE float of 32 and
// 64 bits and WAVE_FORMAT_EXTENSIBLE with a PCM or float subformat are converted by our own
// code; MS ADPCM, IMA ADPCM, A-law, mu-law, GSM 6.10 and MPEG layers 1-3 are decoded through
// libavcodec, to 16-bit output only. A stream may be used by one thread at a time; different
// streams are independent.

#include <cstdint>
#include <memory>

#include <quillon/platform/mmreg.hpp>

namespace quillon::platform {

struct AcmStream;
// An open conversion stream; nullptr = none.
using HACMSTREAM = AcmStream*;
using HACMDRIVER = void*;

inline constexpr MMRESULT ACMERR_BASE = 512;
inline constexpr MMRESULT ACMERR_NOTPOSSIBLE = ACMERR_BASE + 0;
inline constexpr MMRESULT ACMERR_BUSY = ACMERR_BASE + 1;
inline constexpr MMRESULT ACMERR_UNPREPARED = ACMERR_BASE + 2;
inline constexpr MMRESULT ACMERR_CANCELED = ACMERR_BASE + 3;

// acmStreamOpen
inline constexpr uint32_t ACM_STREAMOPENF_QUERY = 0x00000001;       // only ask whether it is possible
inline constexpr uint32_t ACM_STREAMOPENF_NONREALTIME = 0x00000004;  // accepted, changes nothing
// acmStreamSize
inline constexpr uint32_t ACM_STREAMSIZEF_SOURCE = 0x00000000;       // source bytes -> destination bytes
inline constexpr uint32_t ACM_STREAMSIZEF_DESTINATION = 0x00000001;  // destination bytes -> source bytes
// acmStreamConvert
inline constexpr uint32_t ACM_STREAMCONVERTF_BLOCKALIGN = 0x00000004;
inline constexpr uint32_t ACM_STREAMCONVERTF_START = 0x00000010;  // a new stream: codec state is reset
inline constexpr uint32_t ACM_STREAMCONVERTF_END = 0x00000020;    // the last data: the codec is flushed

// ACMSTREAMHEADER.fdwStatus
inline constexpr uint32_t ACMSTREAMHEADER_STATUSF_DONE = 0x00010000;
inline constexpr uint32_t ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000;

// The buffers of one conversion. cbStruct must be sizeof(ACMSTREAMHEADER).
struct ACMSTREAMHEADER {
  uint32_t cbStruct;
  uint32_t fdwStatus;
  uintptr_t dwUser;
  uint8_t* pbSrc;
  uint32_t cbSrcLength;
  uint32_t cbSrcLengthUsed;
  uintptr_t dwSrcUser;
  uint8_t* pbDst;
  uint32_t cbDstLength;
  uint32_t cbDstLengthUsed;
  uintptr_t dwDstUser;
  uint32_t dwReservedDriver[10];
};

// Opens a stream from *pwfxSrc (18 bytes plus its cbSize bytes, read now) to *pwfxDst, which
// must be PCM of 8 or 16 bits at the source's rate and channel count with consistent block
// align and byte rate. had, pwfltr, dwCallback and dwInstance must be null/0. With
// ACM_STREAMOPENF_QUERY only the answer is given and phas may be null. Returns 0,
// ACMERR_NOTPOSSIBLE (a source or destination that cannot be converted), MMSYSERR_INVALPARAM,
// MMSYSERR_INVALFLAG or MMSYSERR_NOMEM.
MMRESULT acmStreamOpen(HACMSTREAM* phas, HACMDRIVER had, const WAVEFORMATEX* pwfxSrc, const WAVEFORMATEX* pwfxDst,
                       void* pwfltr, uintptr_t dwCallback, uintptr_t dwInstance, uint32_t fdwOpen) noexcept;

// ACM_STREAMSIZEF_DESTINATION: the source bytes, in whole source blocks, whose output fits
// cbInput destination bytes. ACM_STREAMSIZEF_SOURCE: the destination bytes that cbInput
// source bytes (whole blocks) need. ACMERR_NOTPOSSIBLE when the answer would be no block at
// all. For MPEG the answer is an estimate from the stated byte rate (taken as at most
// 640 kbit/s, the fastest MPEG audio there is).
MMRESULT acmStreamSize(HACMSTREAM has, uint32_t cbInput, uint32_t* pdwOutputBytes, uint32_t fdwSize) noexcept;

// Marks the header prepared (flags 0). MMSYSERR_INVALPARAM for a wrong cbStruct or null buffers.
MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, uint32_t fdwPrepare) noexcept;

// Converts whole source blocks of pbSrc into pbDst as far as both allow and reports
// cbSrcLengthUsed and cbDstLengthUsed; the unconverted rest of the source is for the caller to
// pass again. Compressed data that the codec rejects is used up without output (blocks
// converted together with it may go too), so a stream with damaged blocks goes on.
// ACMERR_UNPREPARED when the header is not prepared.
MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER* pash, uint32_t fdwConvert) noexcept;

MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, uint32_t fdwUnprepare) noexcept;

// Frees the stream. MMSYSERR_INVALHANDLE for nullptr.
MMRESULT acmStreamClose(HACMSTREAM has, uint32_t fdwClose) noexcept;

// Owning holder of an open stream: closes it with acmStreamClose.
struct AcmStreamCloser {
  void operator()(AcmStream* s) const noexcept { acmStreamClose(s, 0); }
};
using AcmStreamHandle = std::unique_ptr<AcmStream, AcmStreamCloser>;

}  // namespace quillon::platform
