// SPDX-License-Identifier: MIT
#include "platform/media/IWMOutputMediaProps.hpp"

#include <cstring>

namespace quillon::platform {

// Holds a media type record together with the format block it points to. Construction and
// SetMediaType both aim pbFormat at the object's own bytes, never at the caller's, and
// GetMediaType aims it again at the copy it writes behind the record.
IWMOutputMediaProps::IWMOutputMediaProps(const WM_MEDIA_TYPE& type, std::vector<uint8_t> format)
    : type_(type), format_(std::move(format)) {
  type_.pUnk = nullptr;
  type_.cbFormat = static_cast<uint32_t>(format_.size());
  type_.pbFormat = format_.empty() ? nullptr : format_.data();
}

HRESULT IWMOutputMediaProps::GetMediaType(WM_MEDIA_TYPE* type, uint32_t& size) const noexcept {
  const auto need = static_cast<uint32_t>(sizeof(WM_MEDIA_TYPE) + format_.size());
  if (type == nullptr) {
    size = need;
    return S_OK;
  }
  if (size < need) {
    size = need;
    return E_NOT_SUFFICIENT_BUFFER;
  }
  auto* bytes = reinterpret_cast<uint8_t*>(type);
  // Pointers are changed in a local copy, because the stored pbFormat leads into this object and
  // not into the caller's buffer.
  WM_MEDIA_TYPE out = type_;
  out.pUnk = nullptr;
  out.pbFormat = format_.empty() ? nullptr : bytes + sizeof(WM_MEDIA_TYPE);
  std::memcpy(bytes, &out, sizeof out);
  if (!format_.empty()) std::memcpy(bytes + sizeof(WM_MEDIA_TYPE), format_.data(), format_.size());
  size = need;
  return S_OK;
}

HRESULT IWMOutputMediaProps::SetMediaType(const WM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  if (type->cbFormat != 0 && type->pbFormat == nullptr) return E_INVALIDARG;
  // Copied before any member changes: running out of memory leaves the old type intact, and
  // passing this object's own type() still works.
  std::vector<uint8_t> format(type->pbFormat, type->pbFormat + type->cbFormat);
  type_ = *type;
  format_ = std::move(format);
  type_.pUnk = nullptr;
  type_.pbFormat = format_.empty() ? nullptr : format_.data();
  return S_OK;
}

}  // namespace quillon::platform
