// SPDX-License-Identifier: MIT
#include "platform/media/INSSBuffer.hpp"

namespace quillon::platform {

// Lends out the sample's own storage instead of a copy, so writes through the returned pointer
// change the sample itself.
HRESULT INSSBuffer::GetBufferAndLength(uint8_t*& buffer, uint32_t& length) noexcept {
  buffer = data_.data();
  length = static_cast<uint32_t>(data_.size());
  return S_OK;
}

HRESULT INSSBuffer::GetLength(uint32_t& length) const noexcept {
  length = static_cast<uint32_t>(data_.size());
  return S_OK;
}

}  // namespace quillon::platform
