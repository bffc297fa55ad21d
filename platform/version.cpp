// SPDX-License-Identifier: MIT
#include <quillon/platform/version.hpp>

// The number is written here alone, so that this file compiles on its own; the build takes its
// project version from this line (CMakeLists.txt).
#define QUILLON_VERSION "0.1.0"

namespace quillon {
const char* Version() noexcept { return QUILLON_VERSION; }
}  // namespace quillon
