// SPDX-License-Identifier: MIT
#include <quillon/graph/clsFourier.hpp>

#include <chrono>
#include <cstring>
#include <new>

#include <quillon/platform/Error.hpp>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUILLON_FOURIER_AVX 1
#endif

namespace quillon {

namespace {

using Clock = std::chrono::steady_clock;

int64_t Now() noexcept { return Clock::now().time_since_epoch().count(); }

// Two doubles side by side; plain element-wise IEEE arithmetic, nothing fused.
typedef double V2 __attribute__((vector_size(16)));

inline V2 Load(const double* p) noexcept {
  V2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store(double* p, V2 v) noexcept { std::memcpy(p, &v, sizeof v); }

// One butterfly on two neighbouring pairs at once.
inline void Butterfly2(double* re, double* im, double* reB, double* imB, const double* wr,
                       const double* wi) noexcept {
  const V2 wRe = Load(wr), wIm = Load(wi);
  const V2 bRe = Load(reB), bIm = Load(imB);
  const V2 aRe = Load(re), aIm = Load(im);
  const V2 tRe = wRe * bRe - bIm * wIm;
  const V2 tIm = bIm * wRe + wIm * bRe;
  Store(reB, aRe - tRe);
  Store(imB, aIm - tIm);
  Store(re, aRe + tRe);
  Store(im, aIm + tIm);
}

// The butterflies of one group for m = 0 .. half - 1 (half even), two at a time:
//   t = w * B (t.re = w.re * B.re - B.im * w.im; t.im = B.im * w.re + w.im * B.re),
//   B = A - t, A = A + t.
inline void Butterflies(double* re, double* im, const double* wr, const double* wi,
                        int32_t half) noexcept {
  for (int32_t m = 0; m < half; m += 2)
    Butterfly2(re + m, im + m, re + half + m, im + half + m, wr + m, wi + m);
}

#ifdef QUILLON_FOURIER_AVX
// The same butterflies four at a time with 256-bit vectors (plain multiplies, adds and
// subtractions, no fused forms), so every result is the one of the plain loop. Lanes hold
// four points of one stage that use the same twiddle; for that the first two and the last
// two stages run on 4 x 4 blocks transposed in registers:
//  pass A: per block, points j with the same middle bits and all values of the two lowest
//          and two highest bits; transposed so that each register holds one value of the
//          low bits, the lanes running over the high bits; stages 0 and 1 in registers.
//  middle stages 2 .. bits - 3 on that transposed layout (a lane is a high-bits value).
//  pass B: transposed back to natural order; stages bits - 2 and bits - 1 in registers.
// Needs at least 16 points.
#define QUILLON_AVX __attribute__((target("avx")))

QUILLON_AVX inline void Transpose(__m256d& a, __m256d& b, __m256d& c, __m256d& d) noexcept {
  const __m256d t0 = _mm256_unpacklo_pd(a, b);  // a0 b0 a2 b2
  const __m256d t1 = _mm256_unpackhi_pd(a, b);  // a1 b1 a3 b3
  const __m256d t2 = _mm256_unpacklo_pd(c, d);
  const __m256d t3 = _mm256_unpackhi_pd(c, d);
  a = _mm256_permute2f128_pd(t0, t2, 0x20);  // a0 b0 c0 d0
  b = _mm256_permute2f128_pd(t1, t3, 0x20);  // a1 b1 c1 d1
  c = _mm256_permute2f128_pd(t0, t2, 0x31);  // a2 b2 c2 d2
  d = _mm256_permute2f128_pd(t1, t3, 0x31);  // a3 b3 c3 d3
}

QUILLON_AVX inline void Butterfly4(__m256d& aRe, __m256d& aIm, __m256d& bRe, __m256d& bIm,
                                   __m256d wRe, __m256d wIm) noexcept {
  const __m256d tRe = _mm256_sub_pd(_mm256_mul_pd(wRe, bRe), _mm256_mul_pd(bIm, wIm));
  const __m256d tIm = _mm256_add_pd(_mm256_mul_pd(bIm, wRe), _mm256_mul_pd(wIm, bRe));
  bRe = _mm256_sub_pd(aRe, tRe);
  bIm = _mm256_sub_pd(aIm, tIm);
  aRe = _mm256_add_pd(aRe, tRe);
  aIm = _mm256_add_pd(aIm, tIm);
}

QUILLON_AVX void TransformAvx(double* re, double* im, const double* twr, const double* twi,
                              int32_t bits) noexcept {
  const size_t n = size_t{1} << bits;
  const size_t quarter = n / 4;  // distance between the four rows of a block
  const size_t blocks = n / 16;

  // Pass A: stage 0 (twiddle 0) and stage 1 (twiddles 1 and 2).
  for (size_t mid = 0; mid < blocks; ++mid) {
    double* r = re + mid * 4;
    double* i = im + mid * 4;
    __m256d r0 = _mm256_loadu_pd(r), r1 = _mm256_loadu_pd(r + quarter),
            r2 = _mm256_loadu_pd(r + 2 * quarter), r3 = _mm256_loadu_pd(r + 3 * quarter);
    __m256d i0 = _mm256_loadu_pd(i), i1 = _mm256_loadu_pd(i + quarter),
            i2 = _mm256_loadu_pd(i + 2 * quarter), i3 = _mm256_loadu_pd(i + 3 * quarter);
    Transpose(r0, r1, r2, r3);
    Transpose(i0, i1, i2, i3);
    const __m256d w0r = _mm256_broadcast_sd(twr), w0i = _mm256_broadcast_sd(twi);
    Butterfly4(r0, i0, r1, i1, w0r, w0i);
    Butterfly4(r2, i2, r3, i3, w0r, w0i);
    Butterfly4(r0, i0, r2, i2, _mm256_broadcast_sd(twr + 1), _mm256_broadcast_sd(twi + 1));
    Butterfly4(r1, i1, r3, i3, _mm256_broadcast_sd(twr + 2), _mm256_broadcast_sd(twi + 2));
    _mm256_storeu_pd(r, r0);
    _mm256_storeu_pd(r + quarter, r1);
    _mm256_storeu_pd(r + 2 * quarter, r2);
    _mm256_storeu_pd(r + 3 * quarter, r3);
    _mm256_storeu_pd(i, i0);
    _mm256_storeu_pd(i + quarter, i1);
    _mm256_storeu_pd(i + 2 * quarter, i2);
    _mm256_storeu_pd(i + 3 * quarter, i3);
  }

  // Middle stages. Row l of the layout holds the points whose two lowest bits are l; in a
  // row, vector `mid` holds the points with middle bits mid. Stage s pairs vectors
  // 2^(s-2) apart; all four lanes use twiddle l + 4 * (mid mod 2^(s-2)). Two stages at a
  // time where they can: stage s on (A, B) and (C, D), then stage s + 1 on (A, C) and
  // (B, D), with A .. D vectors 2^(s-2) apart.
  int32_t s = 2;
  for (; s + 1 <= bits - 3; s += 2) {
    const size_t half = size_t{1} << s;
    const size_t dist = half / 4;  // in vectors
    const double* wr = twr + (half - 1);
    const double* wi = twi + (half - 1);
    const double* wr1 = twr + (2 * half - 1);
    const double* wi1 = twi + (2 * half - 1);
    for (size_t l = 0; l < 4; ++l) {
      double* rowRe = re + l * quarter;
      double* rowIm = im + l * quarter;
      for (size_t base = 0; base < blocks; base += 4 * dist) {
        for (size_t k = 0; k < dist; ++k) {
          const size_t a = (base + k) * 4, b = a + dist * 4, c = b + dist * 4, d = c + dist * 4;
          __m256d aRe = _mm256_loadu_pd(rowRe + a), aIm = _mm256_loadu_pd(rowIm + a);
          __m256d bRe = _mm256_loadu_pd(rowRe + b), bIm = _mm256_loadu_pd(rowIm + b);
          __m256d cRe = _mm256_loadu_pd(rowRe + c), cIm = _mm256_loadu_pd(rowIm + c);
          __m256d dRe = _mm256_loadu_pd(rowRe + d), dIm = _mm256_loadu_pd(rowIm + d);
          const size_t m = l + 4 * k;
          const __m256d w0r = _mm256_broadcast_sd(wr + m), w0i = _mm256_broadcast_sd(wi + m);
          Butterfly4(aRe, aIm, bRe, bIm, w0r, w0i);
          Butterfly4(cRe, cIm, dRe, dIm, w0r, w0i);
          const size_t m1 = l + 4 * k, m2 = l + 4 * (k + dist);
          Butterfly4(aRe, aIm, cRe, cIm, _mm256_broadcast_sd(wr1 + m1), _mm256_broadcast_sd(wi1 + m1));
          Butterfly4(bRe, bIm, dRe, dIm, _mm256_broadcast_sd(wr1 + m2), _mm256_broadcast_sd(wi1 + m2));
          _mm256_storeu_pd(rowRe + a, aRe);
          _mm256_storeu_pd(rowIm + a, aIm);
          _mm256_storeu_pd(rowRe + b, bRe);
          _mm256_storeu_pd(rowIm + b, bIm);
          _mm256_storeu_pd(rowRe + c, cRe);
          _mm256_storeu_pd(rowIm + c, cIm);
          _mm256_storeu_pd(rowRe + d, dRe);
          _mm256_storeu_pd(rowIm + d, dIm);
        }
      }
    }
  }
  for (; s <= bits - 3; ++s) {
    const size_t half = size_t{1} << s;
    const size_t dist = half / 4;
    const double* wr = twr + (half - 1);
    const double* wi = twi + (half - 1);
    for (size_t l = 0; l < 4; ++l) {
      double* rowRe = re + l * quarter;
      double* rowIm = im + l * quarter;
      for (size_t base = 0; base < blocks; base += 2 * dist) {
        for (size_t k = 0; k < dist; ++k) {
          const size_t a = (base + k) * 4, b = a + dist * 4;
          const size_t m = l + 4 * k;
          __m256d aRe = _mm256_loadu_pd(rowRe + a), aIm = _mm256_loadu_pd(rowIm + a);
          __m256d bRe = _mm256_loadu_pd(rowRe + b), bIm = _mm256_loadu_pd(rowIm + b);
          Butterfly4(aRe, aIm, bRe, bIm, _mm256_broadcast_sd(wr + m), _mm256_broadcast_sd(wi + m));
          _mm256_storeu_pd(rowRe + a, aRe);
          _mm256_storeu_pd(rowIm + a, aIm);
          _mm256_storeu_pd(rowRe + b, bRe);
          _mm256_storeu_pd(rowIm + b, bIm);
        }
      }
    }
  }

  // Pass B: back to natural order; stage bits - 2 (half = n / 4) and stage bits - 1
  // (half = n / 2), whose twiddles run along the lanes.
  const double* wr2 = twr + (quarter - 1);
  const double* wi2 = twi + (quarter - 1);
  const double* wr1 = twr + (n / 2 - 1);
  const double* wi1 = twi + (n / 2 - 1);
  for (size_t mid = 0; mid < blocks; ++mid) {
    double* r = re + mid * 4;
    double* i = im + mid * 4;
    __m256d r0 = _mm256_loadu_pd(r), r1 = _mm256_loadu_pd(r + quarter),
            r2 = _mm256_loadu_pd(r + 2 * quarter), r3 = _mm256_loadu_pd(r + 3 * quarter);
    __m256d i0 = _mm256_loadu_pd(i), i1 = _mm256_loadu_pd(i + quarter),
            i2 = _mm256_loadu_pd(i + 2 * quarter), i3 = _mm256_loadu_pd(i + 3 * quarter);
    Transpose(r0, r1, r2, r3);
    Transpose(i0, i1, i2, i3);
    const size_t m = mid * 4;
    const __m256d w2r = _mm256_loadu_pd(wr2 + m), w2i = _mm256_loadu_pd(wi2 + m);
    Butterfly4(r0, i0, r1, i1, w2r, w2i);
    Butterfly4(r2, i2, r3, i3, w2r, w2i);
    Butterfly4(r0, i0, r2, i2, _mm256_loadu_pd(wr1 + m), _mm256_loadu_pd(wi1 + m));
    Butterfly4(r1, i1, r3, i3, _mm256_loadu_pd(wr1 + quarter + m),
               _mm256_loadu_pd(wi1 + quarter + m));
    _mm256_storeu_pd(r, r0);
    _mm256_storeu_pd(r + quarter, r1);
    _mm256_storeu_pd(r + 2 * quarter, r2);
    _mm256_storeu_pd(r + 3 * quarter, r3);
    _mm256_storeu_pd(i, i0);
    _mm256_storeu_pd(i + quarter, i1);
    _mm256_storeu_pd(i + 2 * quarter, i2);
    _mm256_storeu_pd(i + 3 * quarter, i3);
  }
}

QUILLON_AVX void MagnitudesAvx(const double* re, const double* im, double* out, size_t n) noexcept {
  for (size_t k = 0; k < n; k += 4) {
    const __m256d r = _mm256_loadu_pd(re + k), i = _mm256_loadu_pd(im + k);
    _mm256_storeu_pd(out + k, _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(r, r), _mm256_mul_pd(i, i))));
  }
}

bool AvxAvailable() noexcept { return __builtin_cpu_supports("avx"); }
#else
bool AvxAvailable() noexcept { return false; }
#endif

}  // namespace

clsFourier::clsFourier()
    : pi_(4 * std::atan(1.0)),
      twoPi_(2 * pi_),
      re_(1, 0.0),
      im_(1, 0.0),
      frequency_(static_cast<int64_t>(Clock::period::den / Clock::period::num)),
      avx_(AvxAvailable()) {}

int32_t clsFourier::BitReverse(int32_t v, int32_t bits) noexcept {
  uint32_t u = static_cast<uint32_t>(v);
  uint32_t r = 0;
  for (int32_t b = 0; b < bits; ++b) {
    r = 2 * r + (u & 1);
    u >>= 1;
  }
  return static_cast<int32_t>(r);
}

void clsFourier::NumberOfSamples(int32_t n) {
  if (n < 2 || (n & (n - 1)) != 0) return;
  const size_t count = static_cast<size_t>(n);
  const int32_t bits = nearest(std::log(static_cast<double>(n)) / std::log(2.0));
  std::vector<double> re, im, blackman, twRe, twIm, magnitude;
  std::vector<uint32_t> reversed;
  try {
    re.assign(count, 0.0);
    im.assign(count, 0.0);
    reversed.resize(count);
    blackman.resize(count);
    twRe.resize(count);
    twIm.resize(count);
    magnitude.resize(count);
  } catch (const std::bad_alloc&) {
    throw Error(7, "Out of memory");
  }
  for (int32_t i = 0; i < n; ++i) {
    reversed[static_cast<size_t>(i)] = static_cast<uint32_t>(BitReverse(i, bits));
    // w(i) = 0.42 - 0.5 cos(2 pi i / (N - 1)) + 0.08 cos(4 pi i / (N - 1))
    blackman[static_cast<size_t>(i)] = 0.42 - 0.5 * std::cos(twoPi_ * i / (n - 1)) +
                                       0.08 * std::cos(2 * twoPi_ * i / (n - 1));
  }
  // Twiddles per stage: w starts at (1, 0) in every group and turns by 2 theta after each
  // butterfly, theta = pi / span, through the recurrence with wpr = 2 sin^2 theta and
  // wpi = sin 2 theta.
  for (int64_t span = 2; span <= n; span *= 2) {
    const int32_t half = static_cast<int32_t>(span / 2);
    const double theta = pi_ / span;
    const double s = std::sin(theta);
    const double wpr = s * (2 * s);
    const double wpi = std::sin(2 * theta);
    double wRe = 1, wIm = 0;
    for (int32_t m = 0; m < half; ++m) {
      twRe[static_cast<size_t>(half - 1 + m)] = wRe;
      twIm[static_cast<size_t>(half - 1 + m)] = wIm;
      const double q = wpr * wRe + wIm * wpi;
      wIm = wRe * wpi + wIm - wpr * wIm;
      wRe = wRe - q;
    }
  }
  re_ = std::move(re);
  im_ = std::move(im);
  reversed_ = std::move(reversed);
  blackman_ = std::move(blackman);
  twiddleRe_ = std::move(twRe);
  twiddleIm_ = std::move(twIm);
  magnitude_ = std::move(magnitude);
  magnitudesValid_ = false;
  count_ = n;
  bits_ = bits;
  countSet_ = true;
  dirty_ = true;
}

void clsFourier::RequireValid(int32_t index) const {
  if (!Valid(index)) throw Error(kIndexError, kIndexErrorText);
}

void clsFourier::ImagIn(int32_t index, double nuValueIn) {
  RequireValid(index);
  im_[reversed_[static_cast<size_t>(index - 1)]] = nuValueIn;
  dirty_ = true;
}

double clsFourier::RealOut(int32_t index) const {
  RequireValid(index);
  if (dirty_) ComputeTransform();
  return re_[static_cast<size_t>(index - 1)];
}

double clsFourier::ImagOut(int32_t index) const {
  RequireValid(index);
  if (dirty_) ComputeTransform();
  return im_[static_cast<size_t>(index - 1)];
}

float clsFourier::Timing() const noexcept {
  return static_cast<float>(static_cast<double>(endCount_ - startCount_) /
                            static_cast<double>(frequency_) * 1000.0);
}

// Decimation in time over the bit-reversed working array, one stage per doubling of the
// span (the last has span = N); in each group of a stage the butterfly at offset m pairs
// j = group + m with j + half and uses the stage's twiddle m.
void clsFourier::ComputeMagnitudes() const noexcept {
  const size_t n = static_cast<size_t>(count_);
#ifdef QUILLON_FOURIER_AVX
  if (avx_ && n >= 4) {
    MagnitudesAvx(re_.data(), im_.data(), magnitude_.data(), n);
    magnitudesValid_ = true;
    return;
  }
#endif
  for (size_t k = 0; k < n; ++k) magnitude_[k] = std::sqrt(re_[k] * re_[k] + im_[k] * im_[k]);
  magnitudesValid_ = true;
}

void clsFourier::ComputeTransform() const noexcept {
  dirty_ = false;
  magnitudesValid_ = false;
  startCount_ = Now();
  double* re = re_.data();
  double* im = im_.data();
  const int32_t n = count_;
#ifdef QUILLON_FOURIER_AVX
  if (avx_ && bits_ >= 4) {
    TransformAvx(re, im, twiddleRe_.data(), twiddleIm_.data(), bits_);
    endCount_ = Now();
    return;
  }
#endif
  for (int64_t span = 2; span <= n; span *= 2) {
    const int32_t half = static_cast<int32_t>(span / 2);
    const double* wr = twiddleRe_.data() + (half - 1);
    const double* wi = twiddleIm_.data() + (half - 1);
    for (int64_t group = 0; group < n; group += span) {
      double* gre = re + group;
      double* gim = im + group;
      if (half >= 2) {
        Butterflies(gre, gim, wr, wi, half);
      } else {
        const double tRe = wr[0] * gre[1] - gim[1] * wi[0];
        const double tIm = gim[1] * wr[0] + wi[0] * gre[1];
        gre[1] = gre[0] - tRe;
        gim[1] = gim[0] - tIm;
        gre[0] = gre[0] + tRe;
        gim[0] = gim[0] + tIm;
      }
    }
  }
  endCount_ = Now();
}

}  // namespace quillon
