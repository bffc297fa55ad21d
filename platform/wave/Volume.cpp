// SPDX-License-Identifier: MIT
#include "platform/wave/Volume.hpp"

#include <cstring>

namespace quillon::platform::wave {
namespace {

// s × v / 65535 rounded to the nearest integer. 2·s·v is even and 65535 odd, so the exact
// quotient is never halfway between two integers: a floor of (2·s·v + 65535) / 131070 is the
// nearest value for either sign. The magnitude never grows, so nothing needs clipping.
inline int64_t Scale(int64_t s, int64_t v) {
  // With s = -3 and v = 32768, num is -196608 + 65535 = -131073. The division gives -1 with
  // remainder -3, and the step down makes it -2, the nearest integer to -1.50002.
  const int64_t num = 2 * s * v + 65535;
  const int64_t q = num / 131070;
  // C++ division truncates toward zero, so a negative inexact quotient is one above the floor.
  return (num % 131070 != 0 && num < 0) ? q - 1 : q;
}

template <int Bytes>
int64_t Read(const unsigned char* p) {
  // Silence is 128 in 8-bit audio. Centring it on zero makes scaling shrink toward silence; Write
  // adds the 128 back.
  if constexpr (Bytes == 1) return static_cast<int64_t>(p[0]) - 128;
  if constexpr (Bytes == 2) return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
  if constexpr (Bytes == 3) {
    const int32_t u = p[0] | p[1] << 8 | p[2] << 16;
    // Bit 23 is the sign: 0xFFFFFF becomes 16777215 - 16777216 = -1.
    return (u & 0x800000) ? u - 0x1000000 : u;
  }
  if constexpr (Bytes == 4) {
    uint32_t u;
    // memcpy because p need not be aligned for a uint32_t.
    std::memcpy(&u, p, 4);
    return static_cast<int32_t>(u);
  }
  return 0;
}

template <int Bytes>
void Write(unsigned char* p, int64_t s) {
  if constexpr (Bytes == 1) {
    p[0] = static_cast<unsigned char>(s + 128);
  } else {
    const auto u = static_cast<uint32_t>(static_cast<int32_t>(s));
    // For 3 bytes the dropped top byte holds only copies of the sign, as scaling never leaves the
    // 24-bit range.
    for (int i = 0; i < Bytes; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
  }
}

template <int Bytes>
void ApplyWidth(const unsigned char* in, unsigned char* out, size_t bytes, unsigned channels,
                int64_t left, int64_t right) {
  // Rounds down: 10 bytes of 16-bit stereo make 2 frames, and the last 2 bytes of out stay
  // unwritten.
  const size_t frames = bytes / (Bytes * channels);
  for (size_t f = 0; f < frames; ++f) {
    for (unsigned c = 0; c < channels; ++c, in += Bytes, out += Bytes) {
      const int64_t v = c % 2 == 0 ? left : right;
      // Scale would return the same value at 65535; the test only saves the division.
      Write<Bytes>(out, v == 65535 ? Read<Bytes>(in) : Scale(Read<Bytes>(in), v));
    }
  }
}

}  // namespace

void ApplyVolume(const char* in, char* out, size_t bytes, const WAVEFORMATEX& format,
                 uint32_t volume) {
  const auto* from = reinterpret_cast<const unsigned char*>(in);
  auto* to = reinterpret_cast<unsigned char*>(out);
  // A zero channel count would make ApplyWidth divide by zero.
  const unsigned channels = format.nChannels == 0 ? 1 : format.nChannels;
  const int64_t left = volume & 0xFFFF, right = volume >> 16;
  switch (format.wBitsPerSample) {
    case 8: ApplyWidth<1>(from, to, bytes, channels, left, right); break;
    case 16: ApplyWidth<2>(from, to, bytes, channels, left, right); break;
    case 24: ApplyWidth<3>(from, to, bytes, channels, left, right); break;
    case 32: ApplyWidth<4>(from, to, bytes, channels, left, right); break;
    // Other sample widths pass through at their original level.
    default: std::memmove(out, in, bytes); break;
  }
}

}  // namespace quillon::platform::wave
