// SPDX-License-Identifier: MIT
#pragma once
// The errors a late-bound call can meet before it reaches a member, with the runtime's
// standard numbers and texts. Errors raised by the member itself pass through unchanged.

#include <cstdint>

#include <quillon/platform/Error.hpp>
#include <quillon/platform/Export.hpp>

namespace quillon {

// No member of that id or name, or a property write to a member that cannot be written.
inline constexpr int32_t kMemberNotFound = 438;
// A required argument was left out (an Empty value in its place).
inline constexpr int32_t kArgumentNotOptional = 449;
// More or fewer arguments than the member takes, or a property write without exactly one value.
inline constexpr int32_t kWrongArgumentCount = 450;

// An Error with the standard text of one of the numbers above (or of a standard number).
QUILLON_API Error DispatchError(int32_t number);

}  // namespace quillon
