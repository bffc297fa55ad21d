// SPDX-License-Identifier: MIT
#pragma once
// UTF-8 <-> UTF-16 for header text: the media attributes carry UTF-16, the system UTF-8.
// Malformed input (bad UTF-8 bytes, unpaired surrogates) becomes U+FFFD; nothing is dropped.

#include <string>
#include <string_view>

namespace quillon::platform {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace quillon::platform
