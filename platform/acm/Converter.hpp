// SPDX-License-Identifier: MIT
#pragma once
// What an open conversion stream does; one implementation for PCM and float sources, one for
// the codecs of libavcodec.

#include <cstdint>

#include <quillon/platform/mmreg.hpp>

namespace quillon::platform::acm {

class Converter {
 public:
  virtual ~Converter() = default;
  // acmStreamSize: bytes on the other side for `input` bytes (see acm.hpp); an MMRESULT.
  virtual MMRESULT Size(uint32_t input, uint32_t& output, bool from_destination) = 0;
  // One acmStreamConvert over validated buffers; flags are the ACM_STREAMCONVERTF_* bits.
  virtual MMRESULT Convert(const uint8_t* src, uint32_t src_len, uint32_t& src_used, uint8_t* dst, uint32_t dst_len,
                           uint32_t& dst_used, uint32_t flags) = 0;
};

}  // namespace quillon::platform::acm
