// SPDX-License-Identifier: MIT
#include "platform/version.hpp"

namespace quillon {
const char* Version() noexcept { return QUILLON_VERSION; }
}  // namespace quillon
