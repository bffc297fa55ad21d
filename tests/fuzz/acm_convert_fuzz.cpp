// SPDX-License-Identifier: MIT
// Fuzzes the conversion layer the way the converter drives it: a format record with its extra
// bytes, opened to 16-bit PCM, sized for a destination buffer, then converted piece by piece
// from the start flag to the end flag (prepare, convert, unprepare) until nothing is left, and
// converted a second time after a new start flag, which must give the same output. The input
// holds, in order: a byte choosing the format tag (each compressed tag the layer knows, or the
// record's own), a byte choosing the destination size, the 18-byte record, its cbSize extra
// bytes and the data.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/acm/acm.hpp"
#include "tests/fuzz/FuzzCheck.hpp"

using namespace quillon::platform;

namespace {

constexpr uint16_t kCompressed[] = {WAVE_FORMAT_ADPCM,  WAVE_FORMAT_IMA_ADPCM, WAVE_FORMAT_ALAW,      WAVE_FORMAT_MULAW,
                                    WAVE_FORMAT_GSM610, WAVE_FORMAT_MPEG,      WAVE_FORMAT_MPEGLAYER3};
constexpr size_t kTags = sizeof kCompressed / sizeof kCompressed[0];
constexpr uint32_t kMaxDst = 64 * 1024;
constexpr uint32_t kMaxSrc = 256 * 1024;
// Far beyond what the largest input can make; reaching it means the conversion does not end.
constexpr int kMaxRounds = 1 << 22;

bool IsCompressed(uint16_t tag) { return std::find(kCompressed, kCompressed + kTags, tag) != kCompressed + kTags; }

WAVEFORMATEX Pcm(const WAVEFORMATEX& src, uint16_t bits) {
  WAVEFORMATEX d{};
  d.wFormatTag = WAVE_FORMAT_PCM;
  d.nChannels = src.nChannels;
  d.nSamplesPerSec = src.nSamplesPerSec;
  d.wBitsPerSample = bits;
  d.nBlockAlign = static_cast<uint16_t>(src.nChannels * (bits / 8u));
  d.nAvgBytesPerSec = static_cast<uint32_t>(static_cast<uint64_t>(d.nBlockAlign) * d.nSamplesPerSec);
  return d;
}

struct Stream {
  HACMSTREAM h;
  const WAVEFORMATEX& src;
  uint32_t frame;    // bytes of one output frame
  uint32_t src_len;  // source buffer, from acmStreamSize
  uint32_t dst_len;
  bool block_codec;  // source used in whole blocks: everything but MPEG
};

// One conversion from the start flag until a call with the end flag moves nothing. Answers the
// output; `used` is the source consumed.
std::vector<uint8_t> Pass(const Stream& s, const uint8_t* data, size_t size, uint64_t& used) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> in(s.src_len), dst(s.dst_len);
  size_t pos = 0;
  uint32_t held = 0;  // source bytes not yet used, at the front of `in`
  bool first = true;
  used = 0;
  for (int round = 0;; ++round) {
    Check(round < kMaxRounds);
    const size_t take = std::min<size_t>(s.src_len - held, size - pos);
    std::memcpy(in.data() + held, data + pos, take);
    pos += take;
    held += static_cast<uint32_t>(take);
    const bool end = pos == size;

    ACMSTREAMHEADER hdr{};
    hdr.cbStruct = sizeof hdr;
    hdr.pbSrc = in.data();
    hdr.cbSrcLength = held;
    hdr.pbDst = dst.data();
    hdr.cbDstLength = s.dst_len;
    Check(acmStreamPrepareHeader(s.h, &hdr, 0) == MMSYSERR_NOERROR);
    Check(hdr.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED);
    uint32_t flags = ACM_STREAMCONVERTF_BLOCKALIGN;
    if (first) flags |= ACM_STREAMCONVERTF_START;
    if (end) flags |= ACM_STREAMCONVERTF_END;
    first = false;
    Check(acmStreamConvert(s.h, &hdr, flags) == MMSYSERR_NOERROR);
    Check(hdr.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE);
    Check(hdr.cbSrcLengthUsed <= held && hdr.cbDstLengthUsed <= s.dst_len);
    Check(hdr.cbDstLengthUsed % s.frame == 0);
    if (s.block_codec) Check(hdr.cbSrcLengthUsed % s.src.nBlockAlign == 0);
    Check(acmStreamUnprepareHeader(s.h, &hdr, 0) == MMSYSERR_NOERROR);
    if (round == 0) {
      Check(acmStreamUnprepareHeader(s.h, &hdr, 0) == ACMERR_UNPREPARED);
      Check(acmStreamConvert(s.h, &hdr, 0) == ACMERR_UNPREPARED);
    }

    // A destination with room for a frame and a whole block of source always move something.
    if (!end && held >= s.src.nBlockAlign) Check(hdr.cbSrcLengthUsed > 0 || hdr.cbDstLengthUsed > 0);
    out.insert(out.end(), dst.begin(), dst.begin() + hdr.cbDstLengthUsed);
    used += hdr.cbSrcLengthUsed;
    held -= hdr.cbSrcLengthUsed;
    std::memmove(in.data(), in.data() + hdr.cbSrcLengthUsed, held);
    if (end && hdr.cbSrcLengthUsed == 0 && hdr.cbDstLengthUsed == 0) {
      // What is left of the source cannot make a block (MPEG: nothing is left).
      Check(held < (s.block_codec ? s.src.nBlockAlign : 1u));
      return out;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 + sizeof(WAVEFORMATEX)) return 0;
  const uint8_t pick_tag = data[0], pick_size = data[1];
  data += 2;
  size -= 2;

  // The record and its extra bytes, as a reader of the record finds them in memory.
  WAVEFORMATEX head;
  std::memcpy(&head, data, sizeof head);
  if (pick_tag % (kTags + 1) < kTags) head.wFormatTag = kCompressed[pick_tag % (kTags + 1)];
  std::vector<uint8_t> record(sizeof head + head.cbSize, 0);
  const size_t extra = std::min<size_t>(head.cbSize, size - sizeof head);
  std::memcpy(record.data(), &head, sizeof head);
  std::memcpy(record.data() + sizeof head, data + sizeof head, extra);
  data += sizeof head + extra;
  size -= sizeof head + extra;
  const auto& src = *reinterpret_cast<const WAVEFORMATEX*>(record.data());

  // Compressed formats decode to 16 bits only.
  const WAVEFORMATEX dst8 = Pcm(src, 8), dst16 = Pcm(src, 16);
  HACMSTREAM h = nullptr;
  if (IsCompressed(src.wFormatTag)) {
    Check(acmStreamOpen(&h, nullptr, &src, &dst8, nullptr, 0, 0, 0) == ACMERR_NOTPOSSIBLE && h == nullptr);
  }
  const MMRESULT query = acmStreamOpen(nullptr, nullptr, &src, &dst16, nullptr, 0, 0, ACM_STREAMOPENF_QUERY);
  const MMRESULT r = acmStreamOpen(&h, nullptr, &src, &dst16, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME);
  Check(r == query);
  Check(r == MMSYSERR_NOERROR || r == ACMERR_NOTPOSSIBLE);
  Check((r == MMSYSERR_NOERROR) == (h != nullptr));
  if (!h) return 0;
  AcmStreamHandle stream(h);

  // The destination: half a second as the converter sizes it, a page, or a few frames, and
  // sometimes not a whole number of frames.
  const uint32_t frame = dst16.nBlockAlign;
  uint32_t dst_len;
  switch (pick_size % 3) {
    case 0: dst_len = std::min<uint32_t>(dst16.nAvgBytesPerSec / 2, kMaxDst); break;
    case 1: dst_len = 4096; break;
    default: dst_len = frame * (1u + pick_size / 3u % 32u); break;
  }
  dst_len = std::max(dst_len, std::max<uint32_t>(frame, 256));
  if (pick_size & 0x80) dst_len += 1;

  uint32_t src_len = 0;
  // Refused only when the source for that much output would not fit 32 bits (a stated byte
  // rate far beyond any real stream); the converter gives up on such a record as well.
  const MMRESULT sized = acmStreamSize(h, dst_len, &src_len, ACM_STREAMSIZEF_DESTINATION);
  if (sized == ACMERR_NOTPOSSIBLE) {
    uint32_t one = 0;
    Check(acmStreamSize(h, src.nBlockAlign, &one, ACM_STREAMSIZEF_SOURCE) == MMSYSERR_NOERROR);
    Check(static_cast<uint64_t>(dst_len) * src.nAvgBytesPerSec / src.nSamplesPerSec > UINT32_MAX / 4);
    return 0;
  }
  Check(sized == MMSYSERR_NOERROR);
  Check(src_len >= src.nBlockAlign && src_len % src.nBlockAlign == 0);
  if (src_len > kMaxSrc) src_len = kMaxSrc - kMaxSrc % src.nBlockAlign;
  uint32_t unused = 0;
  Check(acmStreamSize(h, dst_len, &unused, 0x7) == MMSYSERR_INVALFLAG);
  Check(acmStreamSize(h, dst_len, nullptr, ACM_STREAMSIZEF_SOURCE) == MMSYSERR_INVALPARAM);

  const bool mpeg = src.wFormatTag == WAVE_FORMAT_MPEG || src.wFormatTag == WAVE_FORMAT_MPEGLAYER3;
  const Stream s{h, src, frame, src_len, dst_len, !mpeg};
  uint64_t used = 0, again = 0;
  const std::vector<uint8_t> out = Pass(s, data, size, used);
  // A block codec's output never exceeds what the size query promises for the blocks used.
  if (s.block_codec && used > 0 && used <= UINT32_MAX) {
    uint32_t promised = 0;
    Check(acmStreamSize(h, static_cast<uint32_t>(used), &promised, ACM_STREAMSIZEF_SOURCE) == MMSYSERR_NOERROR);
    Check(out.size() <= promised);
  }
  // The start flag makes a new stream: the same data converts to the same output, also after
  // damaged frames (corpus/acm_convert_fuzz/ holds an MPEG case that once failed here).
  const Stream s2{stream.get(), src, frame, src_len, dst_len, !mpeg};
  Check(Pass(s2, data, size, again) == out && again == used);
  return 0;
}
