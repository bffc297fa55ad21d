// SPDX-License-Identifier: MIT
#pragma once
// The properties of one output format: its media type and format block. The reader hands out
// one object per GetOutputFormat call; the caller owns it.

#include <cstdint>
#include <vector>

#include "platform/media/wmtypes.hpp"

namespace quillon::platform {

class IWMOutputMediaProps {
 public:
  // A media type; `format` is its format block (cbFormat and pbFormat are taken from it).
  IWMOutputMediaProps(const WM_MEDIA_TYPE& type, std::vector<uint8_t> format);

  // With type null: stores in `size` the bytes the media type needs (the record plus its
  // format block) and returns S_OK. Otherwise `type` must point to `size` bytes, suitably
  // aligned: the record is written there, the format block right behind it, pbFormat points to
  // that copy and pUnk is null; a smaller `size` is set to the need and answers
  // E_NOT_SUFFICIENT_BUFFER. Does not throw.
  HRESULT GetMediaType(WM_MEDIA_TYPE* type, uint32_t& size) const noexcept;
  // Replaces the media type with *type and a copy of its format block. E_POINTER for a null
  // type, E_INVALIDARG when cbFormat is non-zero and pbFormat null. Does not throw except
  // std::bad_alloc.
  HRESULT SetMediaType(const WM_MEDIA_TYPE* type);

  // The stored media type (pbFormat and cbFormat describe format()).
  const WM_MEDIA_TYPE& type() const noexcept { return type_; }
  const std::vector<uint8_t>& format() const noexcept { return format_; }

 private:
  WM_MEDIA_TYPE type_{};
  std::vector<uint8_t> format_;
};

}  // namespace quillon::platform
