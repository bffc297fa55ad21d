// SPDX-License-Identifier: MIT
// Spectrum and graph timings. BM_Fourier1024 is one analysis of the frequency graph: 1,024
// windowed real inputs and 513 magnitudes out. BM_FFTW1024 and BM_KissFFT1024 do the same
// work (same window table, real-input transform, 513 magnitudes) through those libraries.
// BM_DisplayFrequency is one timer tick of a frequency graph: SetAudioData plus Display,
// 50 bands on a 169 x 41 pixel surface.

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kissfft/kiss_fftr.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include <quillon/graph/cAudioGraph.hpp>
#include <quillon/graph/clsFourier.hpp>

namespace {

constexpr int kPoints = 1024;
// A real-input transform of N points has N / 2 + 1 distinct bins, from zero frequency up to half
// the sample rate: 1024 / 2 + 1 = 513.
constexpr int kBins = kPoints / 2 + 1;

// A block of music-like samples: a few partials and some noise, fixed seed.
std::array<int16_t, kPoints> Block() {
  std::array<int16_t, kPoints> b{};
  uint32_t seed = 12345;
  for (int i = 0; i < kPoints; ++i) {
    // The multiplication wraps modulo 2^32, which is well defined for unsigned integers, so every
    // benchmark gets the same block. The upper 16 bits, scaled and shifted, give noise in [-0.5,
    // 0.5).
    seed = seed * 1664525u + 1013904223u;
    const double noise = static_cast<double>(seed >> 16) / 65536.0 - 0.5;
    // The amplitudes add up to at most 9000 + 5000 + 3000 + 4000 * 0.5 = 19000, so the cast to
    // int16_t cannot overflow.
    const double v = 9000 * std::sin(0.031 * i) + 5000 * std::sin(0.42 * i + 1) +
                     3000 * std::sin(1.7 * i) + 4000 * noise;
    b[static_cast<size_t>(i)] = static_cast<int16_t>(v);
  }
  return b;
}

template <typename T>
std::vector<T> BlackmanTable() {
  std::vector<T> w(kPoints);
  // atan(1) is a quarter of pi, so eight times it is a full turn. Dividing by kPoints - 1 makes
  // the window symmetric, with both ends at about 0.42 - 0.5 + 0.08 = 0.
  const double twoPi = 8 * std::atan(1.0);
  for (int n = 0; n < kPoints; ++n)
    w[static_cast<size_t>(n)] = static_cast<T>(0.42 - 0.5 * std::cos(twoPi * n / (kPoints - 1)) +
                                               0.08 * std::cos(2 * twoPi * n / (kPoints - 1)));
  return w;
}

void BM_Fourier1024(benchmark::State& state) {
  const auto block = Block();
  quillon::clsFourier f;
  f.NumberOfSamples(kPoints);
  f.WithTimeWindow(1);
  std::array<double, kBins> out{};
  for (auto _ : state) {
    // RealIn and ComplexOut count from 1 while the arrays count from 0, so out[0] comes from
    // ComplexOut(1) and out[512] from ComplexOut(513).
    for (int i = 0; i < kPoints; ++i) f.RealIn(i + 1, block[static_cast<size_t>(i)]);
    for (int k = 0; k < kBins; ++k) out[static_cast<size_t>(k)] = f.ComplexOut(k + 1);
    // These two calls make the results count as used, so the optimizer cannot drop the work that
    // fills the array.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Fourier1024);

// Memory from fftw_alloc_* must go back through fftw_free, not delete, hence a deleter of its own.
struct FftwFree {
  void operator()(void* p) const noexcept { fftw_free(p); }
};
struct FftwPlanDestroy {
  void operator()(fftw_plan p) const noexcept { fftw_destroy_plan(p); }
};

void BM_FFTW1024(benchmark::State& state) {
  const auto block = Block();
  const auto window = BlackmanTable<double>();
  std::unique_ptr<double, FftwFree> in(fftw_alloc_real(kPoints));
  std::unique_ptr<fftw_complex, FftwFree> bins(fftw_alloc_complex(kBins));
  // Planning with FFTW_MEASURE overwrites both buffers, so the plan is made before any input is
  // stored. It is tied to these two buffers, and being declared last it is destroyed before they
  // are freed.
  std::unique_ptr<fftw_plan_s, FftwPlanDestroy> plan(
      fftw_plan_dft_r2c_1d(kPoints, in.get(), bins.get(), FFTW_MEASURE));
  std::array<double, kBins> out{};
  for (auto _ : state) {
    for (int i = 0; i < kPoints; ++i)
      in.get()[i] = block[static_cast<size_t>(i)] * window[static_cast<size_t>(i)];
    fftw_execute(plan.get());
    for (int k = 0; k < kBins; ++k) {
      const double re = bins.get()[k][0], im = bins.get()[k][1];
      out[static_cast<size_t>(k)] = std::sqrt(re * re + im * im);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FFTW1024);

struct KissFree {
  void operator()(kiss_fftr_cfg p) const noexcept { kiss_fftr_free(p); }
};

void BM_KissFFT1024(benchmark::State& state) {
  const auto block = Block();
  const auto window = BlackmanTable<float>();
  // The 0 selects the forward transform, and the null arguments let the library allocate the state
  // itself. Samples, window and magnitudes are float here, whereas the FFTW run works in double.
  std::unique_ptr<kiss_fftr_state, KissFree> cfg(kiss_fftr_alloc(kPoints, 0, nullptr, nullptr));
  std::vector<float> in(kPoints);
  std::vector<kiss_fft_cpx> bins(kBins);
  std::array<float, kBins> out{};
  for (auto _ : state) {
    for (int i = 0; i < kPoints; ++i)
      in[static_cast<size_t>(i)] = block[static_cast<size_t>(i)] * window[static_cast<size_t>(i)];
    kiss_fftr(cfg.get(), in.data(), bins.data());
    for (int k = 0; k < kBins; ++k) {
      const float re = bins[static_cast<size_t>(k)].r, im = bins[static_cast<size_t>(k)].i;
      out[static_cast<size_t>(k)] = std::sqrt(re * re + im * im);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_KissFFT1024);

void BM_DisplayFrequency(benchmark::State& state) {
  const auto block = Block();
  quillon::cAudioGraph graph;
  graph.Resize(169, 41);
  graph.GraphStyle(quillon::FREQUENCY_STYLE);
  graph.Bands(50);
  // The graph takes the block as an integer address, so the block has to stay alive for the whole
  // loop. Sizing, style and band count are set before the loop and are not timed.
  const auto address = reinterpret_cast<std::intptr_t>(block.data());
  for (auto _ : state) {
    graph.SetAudioData(address);
    graph.Display();
    benchmark::DoNotOptimize(graph.picGraph().raster().data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DisplayFrequency);

}  // namespace

BENCHMARK_MAIN();
