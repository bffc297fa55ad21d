// SPDX-License-Identifier: MIT
#include "platform/acm/acm.hpp"

#include <cstring>
#include <new>

#include "platform/acm/PcmConverter.hpp"
#include "platform/media/FFmpegModule.hpp"

namespace quillon::platform {

struct AcmStream {
  std::unique_ptr<acm::Converter> converter;
};

namespace {

// The subformat GUIDs of WAVE_FORMAT_EXTENSIBLE share these last 14 bytes; the first two
// are the format tag.
constexpr uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr size_t kExtensibleExtra = 22;  // valid bits, channel mask, subformat

bool is_pcm_destination(const WAVEFORMATEX& src, const WAVEFORMATEX& dst) {
  if (dst.wFormatTag != WAVE_FORMAT_PCM) return false;
  if (dst.wBitsPerSample != 8 && dst.wBitsPerSample != 16) return false;
  if (dst.nChannels != src.nChannels || dst.nSamplesPerSec != src.nSamplesPerSec) return false;
  const uint32_t block = static_cast<uint32_t>(dst.nChannels) * (dst.wBitsPerSample / 8u);
  return dst.nBlockAlign == block &&
         static_cast<uint64_t>(dst.nAvgBytesPerSec) == static_cast<uint64_t>(dst.nSamplesPerSec) * block;
}

// The tag that decides the conversion: the subformat of an extensible record, else its tag.
// 0 when an extensible record is too short or its subformat is not a plain tag.
uint16_t effective_tag(const WAVEFORMATEX& src) {
  if (src.wFormatTag != WAVE_FORMAT_EXTENSIBLE) return src.wFormatTag;
  if (src.cbSize < kExtensibleExtra) return 0;
  const uint8_t* guid = reinterpret_cast<const uint8_t*>(&src) + sizeof(WAVEFORMATEX) + 6;
  if (std::memcmp(guid + 2, kGuidTail, sizeof kGuidTail) != 0) return 0;
  return static_cast<uint16_t>(guid[0] | guid[1] << 8);
}

// Integer samples sit left-justified in whole bytes (12 bits in 2, 20 in 3), so their high
// bits are all a narrower output needs.
bool pcm_kind(uint16_t tag, uint16_t bits, acm::SampleKind& kind) {
  using acm::SampleKind;
  if (tag == WAVE_FORMAT_PCM) {
    if (bits == 0 || bits > 32) return false;
    static constexpr SampleKind kByBytes[] = {SampleKind::U8, SampleKind::S16, SampleKind::S24, SampleKind::S32};
    kind = kByBytes[(bits + 7) / 8 - 1];
    return true;
  }
  if (tag == WAVE_FORMAT_IEEE_FLOAT) {
    if (bits == 32) kind = SampleKind::F32;
    else if (bits == 64) kind = SampleKind::F64;
    else return false;
    return true;
  }
  return false;
}

// The converter for src -> dst, or nullptr with the reason in `why`.
std::unique_ptr<acm::Converter> make_converter(const WAVEFORMATEX& src, const WAVEFORMATEX& dst, MMRESULT& why) {
  why = ACMERR_NOTPOSSIBLE;
  if (src.nChannels == 0 || src.nSamplesPerSec == 0 || src.nBlockAlign == 0) return nullptr;
  if (!is_pcm_destination(src, dst)) return nullptr;
  const uint16_t tag = effective_tag(src);
  acm::SampleKind kind{};
  if (pcm_kind(tag, src.wBitsPerSample, kind)) {
    if (src.nBlockAlign != src.nChannels * acm::SampleBytes(kind)) return nullptr;
    return std::make_unique<acm::PcmConverter>(kind, src.nChannels, src.nBlockAlign, dst.wBitsPerSample);
  }
  // Compressed formats decode to 16 bits only, and only from their own tag.
  if (src.wFormatTag == WAVE_FORMAT_EXTENSIBLE || dst.wBitsPerSample != 16) return nullptr;
  // The codecs live in the FFmpeg module, loaded on the first compressed source; without it
  // they are refused like any other tag.
  const FFmpegEntry* ffmpeg = FFmpegModule::Entry();
  return ffmpeg != nullptr ? ffmpeg->createCodecConverter(src) : nullptr;
}

}  // namespace

MMRESULT acmStreamOpen(HACMSTREAM* phas, HACMDRIVER had, const WAVEFORMATEX* pwfxSrc, const WAVEFORMATEX* pwfxDst,
                       void* pwfltr, uintptr_t dwCallback, uintptr_t dwInstance, uint32_t fdwOpen) noexcept {
  const bool query = (fdwOpen & ACM_STREAMOPENF_QUERY) != 0;
  if (phas) *phas = nullptr;
  if ((!query && !phas) || !pwfxSrc || !pwfxDst || had || pwfltr || dwCallback || dwInstance)
    return MMSYSERR_INVALPARAM;
  if (fdwOpen & ~(ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_NONREALTIME)) return MMSYSERR_INVALFLAG;
  try {
    MMRESULT why = MMSYSERR_NOERROR;
    auto converter = make_converter(*pwfxSrc, *pwfxDst, why);
    if (!converter) return why;
    if (query) return MMSYSERR_NOERROR;
    *phas = new AcmStream{std::move(converter)};
    return MMSYSERR_NOERROR;
  } catch (const std::bad_alloc&) {
    return MMSYSERR_NOMEM;
  }
}

MMRESULT acmStreamSize(HACMSTREAM has, uint32_t cbInput, uint32_t* pdwOutputBytes, uint32_t fdwSize) noexcept {
  if (!has) return MMSYSERR_INVALHANDLE;
  if (!pdwOutputBytes) return MMSYSERR_INVALPARAM;
  if (fdwSize != ACM_STREAMSIZEF_SOURCE && fdwSize != ACM_STREAMSIZEF_DESTINATION) return MMSYSERR_INVALFLAG;
  return has->converter->Size(cbInput, *pdwOutputBytes, fdwSize == ACM_STREAMSIZEF_DESTINATION);
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, uint32_t fdwPrepare) noexcept {
  if (!has) return MMSYSERR_INVALHANDLE;
  if (!pash || pash->cbStruct != sizeof(ACMSTREAMHEADER) || !pash->pbSrc || !pash->pbDst) return MMSYSERR_INVALPARAM;
  if (fdwPrepare != 0) return MMSYSERR_INVALFLAG;
  pash->fdwStatus = ACMSTREAMHEADER_STATUSF_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER* pash, uint32_t fdwConvert) noexcept {
  if (!has) return MMSYSERR_INVALHANDLE;
  if (!pash || pash->cbStruct != sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
  if (fdwConvert & ~(ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END))
    return MMSYSERR_INVALFLAG;
  if (!(pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
  pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
  pash->cbSrcLengthUsed = 0;
  pash->cbDstLengthUsed = 0;
  MMRESULT r;
  try {
    r = has->converter->Convert(pash->pbSrc, pash->cbSrcLength, pash->cbSrcLengthUsed, pash->pbDst,
                                pash->cbDstLength, pash->cbDstLengthUsed, fdwConvert);
  } catch (const std::bad_alloc&) {
    r = MMSYSERR_NOMEM;
  }
  pash->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
  return r;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, uint32_t fdwUnprepare) noexcept {
  if (!has) return MMSYSERR_INVALHANDLE;
  if (!pash || pash->cbStruct != sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
  if (fdwUnprepare != 0) return MMSYSERR_INVALFLAG;
  if (!(pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
  pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM has, uint32_t /*fdwClose*/) noexcept {
  if (!has) return MMSYSERR_INVALHANDLE;
  delete has;
  return MMSYSERR_NOERROR;
}

}  // namespace quillon::platform
