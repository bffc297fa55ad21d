// SPDX-License-Identifier: MIT
#pragma once
// One sample handed out by the reader: the bytes of a decoded block (or of a packet, for an
// output the reader does not decode). Owned by the caller; dropping it releases the sample.

#include <cstdint>
#include <vector>

#include "platform/media/wmtypes.hpp"

namespace quillon::platform {

class INSSBuffer {
 public:
  explicit INSSBuffer(std::vector<uint8_t> data) noexcept : data_(std::move(data)) {}

  // Address and byte count of the sample's data; the address stays valid while the buffer
  // lives. Returns S_OK. Any thread that owns the buffer.
  HRESULT GetBufferAndLength(uint8_t*& buffer, uint32_t& length) noexcept;
  // Byte count. Returns S_OK.
  HRESULT GetLength(uint32_t& length) const noexcept;

 private:
  std::vector<uint8_t> data_;
};

}  // namespace quillon::platform
