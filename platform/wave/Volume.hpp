// SPDX-License-Identifier: MIT
#pragma once
// A device's output volume, applied to a copy of the audio as the feeder hands it over.

#include <cstddef>
#include <cstdint>

#include <quillon/platform/mmreg.hpp>

namespace quillon::platform::wave {

// Left channel in the low word, right in the high word: 0xFFFF each is unity.
inline constexpr uint32_t kUnityVolume = 0xFFFFFFFFu;

// Writes `bytes` (whole frames of PCM `format`: 8-bit unsigned, 16-, 24- or 32-bit signed,
// little-endian) from `in` to `out`, each sample scaled by its channel's word / 0xFFFF and
// rounded to the nearest value. Even channels (a mono device's one) take the low word, odd
// channels the high word. A word of 0xFFFF leaves its samples as they are.
void ApplyVolume(const char* in, char* out, size_t bytes, const WAVEFORMATEX& format,
                 uint32_t volume);

}  // namespace quillon::platform::wave
