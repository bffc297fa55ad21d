// SPDX-License-Identifier: MIT
#pragma once
// The published enumerations of the graph control. Both have a 32-bit underlying type and
// properties of these types store any 32-bit value given to them.

#include <cstdint>

namespace quillon {

// What Display draws: the wave, or the spectrum's bars.
enum AudioGraphStyle : int32_t {
  AMPLITUDE_STYLE = 0,
  FREQUENCY_STYLE = 1,
};

// Whether the graph surface has a one-pixel frame.
enum BorderStyle : int32_t {
  StyleNone = 0,
  StyleFixed = 1,
};

}  // namespace quillon
