// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include <quillon/graph/clsFourier.hpp>
#include <quillon/platform/Error.hpp>

using quillon::clsFourier;

namespace quillon {
// The kernel choice clsFourier leaves to a test: off runs the portable kernel even where the
// vector one is available.
struct FourierKernelChoice {
  static void UseAvx(clsFourier& f, bool on) noexcept { f.avx_ = f.avx_ && on; }
};
}  // namespace quillon
using quillon::FourierKernelChoice;

namespace {

// x[n] for each index n + 1 as the transform weighs it.
double Weighted(double x, int n, int count, bool window) {
  if (!window) return x / 2;
  const double a = 2 * M_PI * n / (count - 1);
  return x * (0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2 * a));
}

// Direct O(N^2) sum X[k] = sum x[n] e^(+2 pi i k n / N), in long double.
std::vector<std::complex<long double>> DirectDft(const std::vector<std::complex<long double>>& x) {
  const size_t n = x.size();
  std::vector<std::complex<long double>> out(n);
  for (size_t k = 0; k < n; ++k) {
    std::complex<long double> sum = 0;
    for (size_t j = 0; j < n; ++j) {
      const long double angle = 2.0L * 3.14159265358979323846264338327950288L *
                                static_cast<long double>((k * j) % n) / static_cast<long double>(n);
      sum += x[j] * std::complex<long double>(std::cos(angle), std::sin(angle));
    }
    out[k] = sum;
  }
  return out;
}

void ExpectError381(const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "no error";
  } catch (const quillon::Error& e) {
    EXPECT_EQ(e.number(), 381);
    EXPECT_EQ(e.description(), "Index out of range or number of samples unknown");
  }
}

}  // namespace

TEST(clsFourier, MatchesDirectTransformWithWindowOffAndOn) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> sample(-32768, 32767);
  for (const int count : {2, 16, 1024}) {
    for (const bool window : {false, true}) {
      clsFourier f;
      f.NumberOfSamples(count);
      f.WithTimeWindow(window ? 1 : 0);
      std::vector<std::complex<long double>> x(static_cast<size_t>(count));
      for (int n = 0; n < count; ++n) {
        const double v = sample(rng);
        f.RealIn(n + 1, v);
        x[static_cast<size_t>(n)] = Weighted(v, n, count, window);
      }
      if (!window) {  // complex input too: the imaginary parts go in unweighted
        for (int n = 0; n < count; n += 3) {
          const double v = sample(rng);
          f.ImagIn(n + 1, v);
          x[static_cast<size_t>(n)].imag(v);
        }
      }
      const auto expected = DirectDft(x);
      long double scale = 0;
      for (const auto& c : expected) scale = std::max(scale, std::abs(c));
      for (int k = 0; k < count; ++k) {
        const auto& e = expected[static_cast<size_t>(k)];
        const long double tol = 1e-9L * scale;
        ASSERT_NEAR(f.RealOut(k + 1), e.real(), tol) << count << " " << window << " " << k;
        ASSERT_NEAR(f.ImagOut(k + 1), e.imag(), tol) << count << " " << window << " " << k;
        ASSERT_NEAR(f.ComplexOut(k + 1), std::abs(e), tol) << count << " " << window << " " << k;
      }
    }
  }
}

// The transform written out plainly: bit-reversed placement, twiddles from the recurrence
// restarted in every group, the fixed butterfly. Both kernels of the class must give the
// same doubles to the last bit.
TEST(clsFourier, BitIdenticalToThePlainRecurrence) {
  const double pi = 4 * std::atan(1.0);
  for (const int bits : {1, 3, 4, 5, 10, 12}) {
    for (const bool wide : {false, true}) {
      const int count = 1 << bits;
      std::mt19937 rng(11);
      std::uniform_real_distribution<double> sample(-40000, 40000);
      std::vector<double> re(count), im(count);
      clsFourier f;
      FourierKernelChoice::UseAvx(f, wide);
      f.NumberOfSamples(count);
      f.WithTimeWindow(1);
      for (int n = 0; n < count; ++n) {
        const double v = sample(rng);
        f.RealIn(n + 1, v);
        const int p = clsFourier::BitReverse(n, bits);
        re[p] = v * (0.42 - 0.5 * std::cos(2 * pi * n / (count - 1)) +
                     0.08 * std::cos(4 * pi * n / (count - 1)));
        im[p] = 0;
      }
      for (int n = 0; n < count; n += 3) {
        const double v = sample(rng);
        f.ImagIn(n + 1, v);
        im[clsFourier::BitReverse(n, bits)] = v;
      }
      int span = 1;
      do {
        const int half = span;
        span *= 2;
        const double theta = pi / span;
        const double wpr = std::sin(theta) * (2 * std::sin(theta));
        const double wpi = std::sin(2 * theta);
        for (int group = 0; group <= count - 1; group += span) {
          double wr = 1, wi = 0;
          for (int j = group; j < group + half; ++j) {
            const int b = j + half;
            const double tr = wr * re[b] - im[b] * wi;
            const double ti = im[b] * wr + wi * re[b];
            re[b] = re[j] - tr;
            im[b] = im[j] - ti;
            re[j] = re[j] + tr;
            im[j] = im[j] + ti;
            const double q = wpr * wr + wi * wpi;
            wi = wr * wpi + wi - wpr * wi;
            wr = wr - q;
          }
        }
      } while (span <= count - 1);
      for (int k = 0; k < count; ++k) {
        const double r = f.RealOut(k + 1), i = f.ImagOut(k + 1);
        ASSERT_EQ(std::memcmp(&r, &re[k], sizeof r), 0) << count << " " << wide << " " << k;
        ASSERT_EQ(std::memcmp(&i, &im[k], sizeof i), 0) << count << " " << wide << " " << k;
        ASSERT_EQ(f.ComplexOut(k + 1), std::sqrt(re[k] * re[k] + im[k] * im[k])) << k;
      }
    }
  }
}

TEST(clsFourier, NumberOfSamplesAcceptsOnlyPowersOfTwoFromTwo) {
  clsFourier f;
  f.NumberOfSamples(8);
  for (int n = 1; n <= 8; ++n) f.RealIn(n, 4.0);
  for (const int bad : {0, 1, -8, 1000, 3, 6, INT_MIN, INT_MAX}) {
    f.NumberOfSamples(bad);
    // Ignored: the count stays 8 and the data stays.
    EXPECT_EQ(f.RealOut(1), 16.0) << bad;
    ExpectError381([&] { f.RealOut(9); });
  }
  f.NumberOfSamples(2);
  EXPECT_EQ(f.RealOut(1), 0.0);  // a valid count discards all data
  EXPECT_EQ(f.RealOut(2), 0.0);
  ExpectError381([&] { f.RealOut(3); });
  f.NumberOfSamples(1024);
  EXPECT_EQ(f.ComplexOut(1024), 0.0);
  ExpectError381([&] { f.ImagOut(1025); });
}

TEST(clsFourier, InvalidIndexRaises381ExceptComplexOutAndRealIn) {
  clsFourier unset;
  unset.RealIn(1, 5.0);  // ignored, no error
  EXPECT_EQ(unset.ComplexOut(1), 0.0);
  ExpectError381([&] { unset.RealOut(1); });
  ExpectError381([&] { unset.ImagOut(1); });
  ExpectError381([&] { unset.ImagIn(1, 1.0); });

  clsFourier f;
  f.NumberOfSamples(4);
  for (const int index : {0, -1, 5, INT_MAX, INT_MIN}) {
    f.RealIn(index, 1.0);
    EXPECT_EQ(f.ComplexOut(index), 0.0) << index;
    ExpectError381([&] { f.RealOut(index); });
    ExpectError381([&] { f.ImagOut(index); });
    ExpectError381([&] { f.ImagIn(index, 1.0); });
  }
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(f.ComplexOut(k), 0.0) << k;  // nothing got in
}

TEST(clsFourier, ConstantInputAndWindowEnds) {
  const int count = 1024;
  const double v = 1000;
  clsFourier f;
  f.NumberOfSamples(count);
  for (int n = 1; n <= count; ++n) f.RealIn(n, v);
  EXPECT_EQ(f.RealOut(1), count * v / 2);
  for (int k = 2; k <= count; ++k) ASSERT_LT(f.ComplexOut(k), 1e-9 * count * v) << k;

  f.WithTimeWindow(1);
  double sumW = 0;
  for (int n = 1; n <= count; ++n) {
    f.RealIn(n, v);
    sumW += Weighted(1.0, n - 1, count, true);
  }
  EXPECT_NEAR(f.RealOut(1), v * sumW, 1e-9 * v * sumW);
  EXPECT_GT(f.ComplexOut(2), 1.0);                       // leakage into the neighbours
  EXPECT_LT(f.ComplexOut(5), 1e-3 * f.ComplexOut(1));  // and little beyond

  // Window ends: indexes 1 and N weigh (almost) nothing.
  clsFourier ends;
  ends.NumberOfSamples(count);
  ends.WithTimeWindow(1);
  ends.RealIn(1, 1e6);
  ends.RealIn(count, 1e6);
  for (int k = 1; k <= count; k += 97) ASSERT_LT(ends.ComplexOut(k), 1e-6) << k;
}

TEST(clsFourier, InputRulesAndWindowSwitch) {
  clsFourier lost;
  lost.NumberOfSamples(4);
  lost.ImagIn(2, 3.0);
  lost.RealIn(2, 2.0);  // RealIn clears the imaginary part ImagIn gave
  EXPECT_EQ(lost.RealOut(1), 1.0);
  EXPECT_EQ(lost.ImagOut(1), 0.0);

  clsFourier kept;
  kept.NumberOfSamples(4);
  kept.RealIn(2, 2.0);
  kept.ImagIn(2, 3.0);  // ImagIn keeps the real part
  EXPECT_EQ(kept.RealOut(1), 1.0);
  EXPECT_EQ(kept.ImagOut(1), 3.0);
  // The positive exponent: X[1] = x[1] * e^(+i pi / 2) = i * (1 + 3i).
  EXPECT_NEAR(kept.RealOut(2), -3.0, 1e-12);
  EXPECT_NEAR(kept.ImagOut(2), 1.0, 1e-12);

  // The window switch weighs only the RealIn calls made after it.
  clsFourier mixed;
  mixed.NumberOfSamples(4);
  mixed.RealIn(2, 2.0);   // halved: 1
  mixed.WithTimeWindow(1);
  mixed.RealIn(3, 2.0);   // weighted: 2 * w(2) = 2 * 0.63
  EXPECT_NEAR(mixed.RealOut(1), 1.0 + 2 * 0.63, 1e-12);
}

TEST(clsFourier, BitReverseAndTiming) {
  const struct { int32_t v, bits, out; } cases[] = {
      {1, 10, 512}, {3, 10, 768}, {0, 10, 0}, {1023, 10, 1023}, {6, 3, 3}, {1, 1, 1}, {5, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(clsFourier::BitReverse(c.v, c.bits), c.out) << c.v;

  clsFourier f;
  EXPECT_EQ(f.Timing(), 0.0f);
  f.NumberOfSamples(1 << 16);
  EXPECT_EQ(f.Timing(), 0.0f);
  for (int n = 1; n <= (1 << 16); ++n) f.RealIn(n, n % 7);
  f.ComplexOut(1);
  EXPECT_GT(f.Timing(), 0.0f);
  EXPECT_LT(f.Timing(), 60000.0f);
}
