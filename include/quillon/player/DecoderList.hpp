// SPDX-License-Identifier: MIT
#pragma once
// The decoders the player registers, in the order it searches them by file extension.

#include <memory>
#include <vector>

#include <quillon/stream/cSoundSTRM.hpp>
#include <quillon/platform/Export.hpp>

namespace quillon {

using DecoderList = std::vector<std::unique_ptr<cSoundSTRM>>;  // the player's decoders, owned, in search order

// Appends one new instance of each decoder the library has, in search order. Creating a
// decoder may bind its outside library and throw Error; the decoders appended before the one
// that failed stay in the list. UI thread.
QUILLON_API void AppendDecoders(DecoderList& list);

}  // namespace quillon
