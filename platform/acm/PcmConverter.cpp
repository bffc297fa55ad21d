// SPDX-License-Identifier: MIT
#include "platform/acm/PcmConverter.hpp"

#include <algorithm>

#include "platform/acm/acm.hpp"

namespace quillon::platform::acm {

// Works in whole blocks only: the destination block is derived here from the channel count and
// output width, and Size and Convert divide by both block sizes, so neither may be zero.
PcmConverter::PcmConverter(SampleKind kind, uint16_t channels, uint32_t src_block, int dst_bits) noexcept
    : kind_(kind),
      channels_(channels),
      src_block_(src_block),
      dst_block_(static_cast<uint32_t>(channels) * static_cast<uint32_t>(dst_bits / 8)),
      dst_bits_(dst_bits) {}

MMRESULT PcmConverter::Size(uint32_t input, uint32_t& output, bool from_destination) {
  // A partial block is dropped: for 16-bit stereo to 8-bit, 10 source bytes are 2 blocks of 4 and
  // need 2 * 2 = 4 destination bytes.
  const uint64_t blocks = from_destination ? input / dst_block_ : input / src_block_;
  const uint64_t bytes = blocks * (from_destination ? src_block_ : dst_block_);
  if (blocks == 0 || bytes > UINT32_MAX) return ACMERR_NOTPOSSIBLE;
  output = static_cast<uint32_t>(bytes);
  return MMSYSERR_NOERROR;
}

MMRESULT PcmConverter::Convert(const uint8_t* src, uint32_t src_len, uint32_t& src_used, uint8_t* dst,
                               uint32_t dst_len, uint32_t& dst_used, uint32_t /*flags*/) {
  // The tighter buffer decides; if either holds no whole block, both used counts are 0 and the
  // call still succeeds.
  const uint32_t frames = std::min(src_len / src_block_, dst_len / dst_block_);
  ConvertSamples(kind_, src, static_cast<size_t>(frames) * channels_, dst, dst_bits_);
  src_used = frames * src_block_;
  dst_used = frames * dst_block_;
  return MMSYSERR_NOERROR;
}

}  // namespace quillon::platform::acm
