// SPDX-License-Identifier: MIT
#include "platform/media/IWMHeaderInfo3.hpp"

#include <algorithm>

namespace quillon::platform {

namespace {
// Answers attribute queries by filtering one flat list on the stream number, and packs values into
// the byte form that list holds. An index counts matching entries only, so it has meaning just
// together with the stream number it was counted for. A caller can take the count, ask with null
// buffers for the lengths, then ask again to copy.
bool InStream(const IWMHeaderInfo3::Attribute& a, uint16_t stream) {
  return stream == WM_ALL_STREAMS || a.stream == stream;
}
}  // namespace

HRESULT IWMHeaderInfo3::GetAttributeCountEx(uint16_t stream, uint16_t& count) const noexcept {
  const auto n = std::count_if(attributes_.begin(), attributes_.end(),
                               [&](const Attribute& a) { return InStream(a, stream); });
  // Capped rather than wrapped: 65536 matches report 65535, not 0.
  count = static_cast<uint16_t>(std::min<std::ptrdiff_t>(n, 0xFFFF));
  return S_OK;
}

// With entries of streams 0, 1, 0, stream 0 and index 1 give the third entry. The pointer leads
// into attributes_, so it lives no longer than this object.
const IWMHeaderInfo3::Attribute* IWMHeaderInfo3::Find(uint16_t stream, uint16_t index) const noexcept {
  uint16_t seen = 0;
  for (const auto& a : attributes_) {
    if (!InStream(a, stream)) continue;
    if (seen == index) return &a;
    ++seen;
  }
  return nullptr;
}

HRESULT IWMHeaderInfo3::GetAttributeByIndexEx(uint16_t stream, uint16_t index, char16_t* name,
                                              uint16_t& nameLen, WMT_ATTR_DATATYPE& type,
                                              uint16_t* language, uint8_t* value,
                                              uint32_t& valueLen) const noexcept {
  const Attribute* a = Find(stream, index);
  if (a == nullptr) return E_INVALIDARG;
  // The length includes the terminating zero; a name of 65535 or more characters is cut to 65534
  // plus the zero.
  const auto nameNeed = static_cast<uint16_t>(std::min<size_t>(a->name.size() + 1, 0xFFFF));
  const auto valueNeed = static_cast<uint32_t>(a->value.size());
  HRESULT hr = S_OK;
  if (name != nullptr) {
    if (nameLen < nameNeed) {
      hr = E_NOT_SUFFICIENT_BUFFER;
    } else {
      std::copy_n(a->name.data(), nameNeed - 1, name);
      name[nameNeed - 1] = u'\0';
    }
  }
  // Set only after the capacity check has read it, and on failure too, so the caller can enlarge
  // the buffer and retry.
  nameLen = nameNeed;
  // Judged apart from the name: the value is still copied when the name buffer was too short.
  if (value != nullptr) {
    if (valueLen < valueNeed)
      hr = E_NOT_SUFFICIENT_BUFFER;
    else
      std::copy(a->value.begin(), a->value.end(), value);
  }
  valueLen = valueNeed;
  type = a->type;
  if (language != nullptr) *language = 0;
  return hr;
}

std::vector<uint8_t> IWMHeaderInfo3::StringValue(const std::u16string& text) {
  std::vector<uint8_t> out;
  out.reserve((text.size() + 1) * 2);
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::vector<uint8_t> IWMHeaderInfo3::DwordValue(uint32_t v) {
  std::vector<uint8_t> out(4);
  // Shifting gives the same order on any host: 0x12345678 becomes 78 56 34 12.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
  return out;
}

std::vector<uint8_t> IWMHeaderInfo3::QwordValue(uint64_t v) {
  std::vector<uint8_t> out(8);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
  return out;
}

}  // namespace quillon::platform
