// SPDX-License-Identifier: MIT
#pragma once
// Uncompressed sources (integer PCM of 8 to 32 bits, float of 32 or 64 bits) to 8- or 16-bit
// PCM, frame by frame; it keeps no state between conversions.

#include "platform/acm/Converter.hpp"
#include "platform/acm/Samples.hpp"

namespace quillon::platform::acm {

class PcmConverter final : public Converter {
 public:
  // channels >= 1; src_block = channels * sample bytes; dst_bits 8 or 16.
  PcmConverter(SampleKind kind, uint16_t channels, uint32_t src_block, int dst_bits) noexcept;
  MMRESULT Size(uint32_t input, uint32_t& output, bool from_destination) override;
  MMRESULT Convert(const uint8_t* src, uint32_t src_len, uint32_t& src_used, uint8_t* dst, uint32_t dst_len,
                   uint32_t& dst_used, uint32_t flags) override;

 private:
  SampleKind kind_;
  uint16_t channels_;
  uint32_t src_block_;
  uint32_t dst_block_;
  int dst_bits_;
};

}  // namespace quillon::platform::acm
