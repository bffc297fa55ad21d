// SPDX-License-Identifier: MIT
#pragma once
// Radix-2 fast Fourier transform over a power-of-two number of points, the spectrum engine
// of the graph control. Inputs go in one 1-based index at a time and are stored at once in
// bit-reversed order; the in-place transform runs lazily on the first output read after an
// input changed. Real inputs may be weighted with a Blackman window on the way in.
//
// The outputs are X[k] = sum over n of x[n] * e^(+2*pi*i*k*n/N), unscaled, where x[n] is the
// value given for index n + 1 (halved, or windowed). The arithmetic of every butterfly and of
// the twiddle recurrence is fixed, so results are reproducible to the last bit.
//
// One thread: the owner's.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillon {

// The transform. Threads: the owner's only; nothing is locked. Errors: quillon::Error 381
// (kIndexErrorText) from ImagIn, RealOut and ImagOut for an invalid index, Error 7 when
// NumberOfSamples cannot allocate; RealIn ignores an invalid index.
class clsFourier {
 public:
  // Error raised by ImagIn, RealOut and ImagOut for an invalid index.
  static constexpr int32_t kIndexError = 381;
  static constexpr const char* kIndexErrorText = "Index out of range or number of samples unknown";

  clsFourier();

  // Point count. Accepted when n >= 2 and a power of two: all data is discarded and n zeroed
  // points are ready. Any other n is ignored. Throws Error 7 (out of memory) when n points
  // cannot be allocated; the previous state then stays.
  void NumberOfSamples(int32_t nuNumSam);
  // Window switch for later RealIn calls: any value but 0 applies the Blackman window.
  void WithTimeWindow(int32_t nuTimeWindow) noexcept { window_ = nuTimeWindow; }

  // Real part of input index - 1: x * w(index - 1) with the window on, x / 2 with it off;
  // the imaginary part of that point becomes 0. Ignored for an index outside 1..N or before
  // a point count is set.
  void RealIn(int32_t index, double nuValueIn) noexcept {
    if (!Valid(index)) return;
    const uint32_t n = static_cast<uint32_t>(index - 1);
    const uint32_t p = reversed_[n];
    re_[p] = window_ != 0 ? nuValueIn * blackman_[n] : nuValueIn / 2;
    im_[p] = 0;
    dirty_ = true;
  }
  // Imaginary part of input index - 1, unweighted; its real part is kept.
  // Throws Error 381 for an index outside 1..N or before a point count is set.
  void ImagIn(int32_t index, double nuValueIn);

  // Output index - 1 (real part, imaginary part). Runs the transform first when an input
  // changed. Throw Error 381 for an index outside 1..N or before a point count is set.
  double RealOut(int32_t index) const;
  double ImagOut(int32_t index) const;
  // Magnitude sqrt(re^2 + im^2) of output index - 1; 0 for an invalid index (no error).
  double ComplexOut(int32_t index) const noexcept {
    if (!Valid(index)) return 0;
    if (dirty_) ComputeTransform();
    if (!magnitudesValid_) ComputeMagnitudes();
    return magnitude_[static_cast<size_t>(index - 1)];
  }

  // Duration of the last transform in milliseconds; 0 before the first.
  float Timing() const noexcept;

  // The lowest `bits` bits of v in reverse order (bits = 10: 1 gives 512, 3 gives 768).
  static int32_t BitReverse(int32_t v, int32_t bits) noexcept;

 private:
  // A test may run the portable kernel where 256-bit vectors are available too (both give
  // the same results to the last bit); nothing else reaches the choice.
  friend struct FourierKernelChoice;

  bool Valid(int32_t index) const noexcept {
    return countSet_ && index >= 1 && index <= count_;
  }
  void RequireValid(int32_t index) const;
  void ComputeTransform() const noexcept;
  void ComputeMagnitudes() const noexcept;

  double pi_;
  double twoPi_;
  int32_t count_ = 1;
  int32_t bits_ = 0;
  bool countSet_ = false;
  int32_t window_ = 0;

  // The working array, split into real and imaginary parts so that butterflies of one
  // stage run side by side.
  mutable std::vector<double> re_;
  mutable std::vector<double> im_;
  mutable bool dirty_ = false;
  // sqrt(re^2 + im^2) of every output, made on the first ComplexOut after a transform.
  mutable std::vector<double> magnitude_;
  mutable bool magnitudesValid_ = false;

  // Per point count: where each input goes, its window weight, and the twiddles of every
  // stage (stage with half-span h at offset h - 1), made once by the same recurrence the
  // transform is defined with, so a table entry is bit for bit the twiddle the recurrence
  // reaches at that offset.
  std::vector<uint32_t> reversed_;
  std::vector<double> blackman_;
  std::vector<double> twiddleRe_;
  std::vector<double> twiddleIm_;

  mutable int64_t startCount_ = 0;
  mutable int64_t endCount_ = 0;
  int64_t frequency_;
  bool avx_;
};

}  // namespace quillon
