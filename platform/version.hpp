#pragma once

namespace quillon {
// The library's version, "major.minor.patch".
const char* Version() noexcept;
}  // namespace quillon
