// SPDX-License-Identifier: MIT
#pragma once

#include <quillon/platform/Export.hpp>

namespace quillon {
// The library's version, "major.minor.patch".
QUILLON_API const char* Version() noexcept;
}  // namespace quillon
