// SPDX-License-Identifier: MIT
#pragma once
// The header attributes of an open file: name, type and value of each, the file's own
// (stream 0) and per stream. The object is a snapshot taken when it was obtained; it stays
// valid after the reader closes the file.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/media/wmtypes.hpp"

namespace quillon::platform {

class IWMHeaderInfo3 {
 public:
  struct Attribute {
    uint16_t stream;             // 0 = the file
    std::u16string name;
    WMT_ATTR_DATATYPE type;
    std::vector<uint8_t> value;  // little-endian; strings as UTF-16 with a terminating zero
  };

  explicit IWMHeaderInfo3(std::vector<Attribute> attributes) noexcept
      : attributes_(std::move(attributes)) {}

  // Number of attributes of `stream` (WM_ALL_STREAMS: of the file and every stream). S_OK.
  HRESULT GetAttributeCountEx(uint16_t stream, uint16_t& count) const noexcept;
  // The index-th attribute of `stream`. With a null name buffer, nameLen receives the name's
  // length in characters with its terminating zero; otherwise the name is copied when nameLen
  // is large enough. Likewise value and valueLen (bytes). type and, when not null, language
  // (always 0) are set. E_INVALIDARG for an index out of range, E_NOT_SUFFICIENT_BUFFER (the
  // length set to the need) for a short buffer. Does not throw.
  HRESULT GetAttributeByIndexEx(uint16_t stream, uint16_t index, char16_t* name, uint16_t& nameLen,
                                WMT_ATTR_DATATYPE& type, uint16_t* language, uint8_t* value,
                                uint32_t& valueLen) const noexcept;

  // Building values (for the reader and for test readers).
  static std::vector<uint8_t> StringValue(const std::u16string& text);
  static std::vector<uint8_t> DwordValue(uint32_t v);
  static std::vector<uint8_t> QwordValue(uint64_t v);

 private:
  const Attribute* Find(uint16_t stream, uint16_t index) const noexcept;
  std::vector<Attribute> attributes_;
};

}  // namespace quillon::platform
