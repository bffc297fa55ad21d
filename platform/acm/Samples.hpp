// SPDX-License-Identifier: MIT
#pragma once
// Sample arithmetic of the conversion streams. 16-bit output of wider PCM keeps the high 16
// bits (truncated); float output is nearest(x * 32768) clipped to the 16-bit range, NaN as 0;
// 8-bit unsigned to 16 bits is (x - 128) * 256; 8-bit output of anything is the high byte of
// its 16-bit value + 128 (so 8-bit input is passed unchanged). Samples are little-endian.

#include <cstddef>
#include <cstdint>

namespace quillon::platform::acm {

enum class SampleKind : uint8_t { U8, S16, S24, S32, F32, F64 };

// Bytes of one sample of the kind.
size_t SampleBytes(SampleKind kind) noexcept;

int16_t FloatToS16(double x) noexcept;
int16_t ToS16(SampleKind kind, const uint8_t* sample) noexcept;
uint8_t S16ToU8(int16_t v) noexcept;
uint8_t ToU8(SampleKind kind, const uint8_t* sample) noexcept;

// Converts `count` samples of `kind` at src to 8-bit unsigned or 16-bit signed (dst_bits 8 or
// 16) at dst. The two buffers must not overlap.
void ConvertSamples(SampleKind kind, const uint8_t* src, size_t count, uint8_t* dst, int dst_bits) noexcept;

// Interleaves `frames` frames of `channels` planes of `kind` (planes[c] holds channel c) into
// 16-bit signed samples at dst, frame by frame. dst must not overlap any plane.
void InterleaveToS16(SampleKind kind, const uint8_t* const* planes, unsigned channels, size_t frames,
                     uint8_t* dst) noexcept;

}  // namespace quillon::platform::acm
