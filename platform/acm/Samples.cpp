// SPDX-License-Identifier: MIT
#include "platform/acm/Samples.hpp"

#include <cmath>
#include <cstring>

#include <quillon/platform/Error.hpp>

namespace quillon::platform::acm {

namespace {
// Brings samples of each kind to 16 bits through ToS16, and derives 8-bit output from that value
// unless the input is already 8-bit. ConvertSamples walks samples that are already interleaved,
// while InterleaveToS16 takes one plane at a time and spreads it over the slots of its channel.
// Multi-byte values are put together and taken apart byte by byte, so buffers need no alignment.
uint32_t le(const uint8_t* p, size_t n) noexcept {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}
// The top two bytes of a little-endian sample of `bytes` bytes, as a signed 16-bit value.
int16_t high16(const uint8_t* p, size_t bytes) noexcept {
  // The 24-bit bytes 56 34 12 (hex) give 0x1234. Dropping the low byte rounds negative values
  // down, not toward zero.
  return static_cast<int16_t>(static_cast<uint16_t>(p[bytes - 2] | p[bytes - 1] << 8));
}
}  // namespace

size_t SampleBytes(SampleKind kind) noexcept {
  switch (kind) {
    case SampleKind::U8: return 1;
    case SampleKind::S16: return 2;
    case SampleKind::S24: return 3;
    case SampleKind::S32: return 4;
    case SampleKind::F32: return 4;
    case SampleKind::F64: return 8;
  }
  return 1;
}

int16_t FloatToS16(double x) noexcept {
  // NaN would fail both range tests below and reach the rounding, so it is caught first.
  if (std::isnan(x)) return 0;
  const double scaled = x * 32768.0;
  // Clipping comes before the cast: 1.0 scales to 32768, one more than 16 bits can hold, and
  // becomes 32767.
  if (scaled >= 32767.0) return 32767;
  if (scaled <= -32768.0) return -32768;
  return static_cast<int16_t>(nearest(scaled));  // in range: cannot throw
}

int16_t ToS16(SampleKind kind, const uint8_t* p) noexcept {
  switch (kind) {
    // 0 gives -32768, 128 gives 0 and 255 gives 32512.
    case SampleKind::U8: return static_cast<int16_t>((static_cast<int>(p[0]) - 128) * 256);
    case SampleKind::S16: return high16(p, 2);
    case SampleKind::S24: return high16(p, 3);
    case SampleKind::S32: return high16(p, 4);
    case SampleKind::F32: {
      const uint32_t bits = le(p, 4);
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return FloatToS16(f);
    }
    case SampleKind::F64: {
      // le returns 32 bits at most, so the double is joined from two halves, the low one first.
      const uint64_t bits = static_cast<uint64_t>(le(p, 4)) | static_cast<uint64_t>(le(p + 4, 4)) << 32;
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return FloatToS16(d);
    }
  }
  return 0;
}

// The shift keeps the sign: -32768 gives -128 and then 0, while 32767 gives 127 and then 255.
uint8_t S16ToU8(int16_t v) noexcept { return static_cast<uint8_t>((v >> 8) + 128); }

uint8_t ToU8(SampleKind kind, const uint8_t* p) noexcept {
  return kind == SampleKind::U8 ? p[0] : S16ToU8(ToS16(kind, p));
}

void ConvertSamples(SampleKind kind, const uint8_t* src, size_t count, uint8_t* dst, int dst_bits) noexcept {
  // The count covers the samples of all channels together, so the source is read for count * step
  // bytes.
  const size_t step = SampleBytes(kind);
  if (dst_bits == 8) {
    if (kind == SampleKind::U8) {
      std::memcpy(dst, src, count);
      return;
    }
    for (size_t i = 0; i < count; ++i) dst[i] = ToU8(kind, src + i * step);
    return;
  }
  if (kind == SampleKind::S16) {
    std::memcpy(dst, src, count * 2);
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    const auto v = static_cast<uint16_t>(ToS16(kind, src + i * step));
    dst[2 * i] = static_cast<uint8_t>(v & 0xFF);
    dst[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
}

namespace {
// One channel of `kind` into every `stride`-th 16-bit slot of dst. The kind is a template
// argument so that each loop is compiled without a per-sample switch.
template <SampleKind K>
void channel_to_s16(const uint8_t* src, size_t frames, uint8_t* dst, size_t stride) noexcept {
  constexpr size_t step = K == SampleKind::U8 ? 1 : K == SampleKind::S16 ? 2 : K == SampleKind::S24 ? 3
                        : K == SampleKind::F64 ? 8 : 4;
  for (size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<uint16_t>(ToS16(K, src + i * step));
    // With two channels, successive samples of one plane land 4 bytes apart, leaving the 2 bytes
    // between them to the other plane.
    uint8_t* out = dst + i * stride * 2;
    out[0] = static_cast<uint8_t>(v & 0xFF);
    out[1] = static_cast<uint8_t>(v >> 8);
  }
}
}  // namespace

void InterleaveToS16(SampleKind kind, const uint8_t* const* planes, unsigned channels, size_t frames,
                     uint8_t* dst) noexcept {
  for (unsigned c = 0; c < channels; ++c) {
    uint8_t* out = dst + 2 * static_cast<size_t>(c);
    switch (kind) {
      case SampleKind::U8: channel_to_s16<SampleKind::U8>(planes[c], frames, out, channels); break;
      case SampleKind::S16: channel_to_s16<SampleKind::S16>(planes[c], frames, out, channels); break;
      case SampleKind::S24: channel_to_s16<SampleKind::S24>(planes[c], frames, out, channels); break;
      case SampleKind::S32: channel_to_s16<SampleKind::S32>(planes[c], frames, out, channels); break;
      case SampleKind::F32: channel_to_s16<SampleKind::F32>(planes[c], frames, out, channels); break;
      case SampleKind::F64: channel_to_s16<SampleKind::F64>(planes[c], frames, out, channels); break;
    }
  }
}

}  // namespace quillon::platform::acm
