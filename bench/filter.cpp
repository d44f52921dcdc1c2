// Throughput of a designed 4th-order Butterworth low-pass over one long signal, the shape of
// filtering one row of a long gap-free recording. bench/filter.py runs SciPy beside it.
#include "iir/filter.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

constexpr std::size_t kSamples = 10'000'000;
constexpr double kFs = 20000.0;
constexpr double kFc = 1000.0;

// Two tones and a little noise; filter.py builds the same signal for SciPy.
std::vector<double> test_signal() {
  std::vector<double> x(kSamples);
  std::uint64_t state = 1;
  for (std::size_t i = 0; i < x.size(); ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const double noise = static_cast<double>(state >> 11) * 0x1.0p-53 - 0.5;
    const double t = static_cast<double>(i) / kFs;
    x[i] = std::sin(2 * std::numbers::pi * 50 * t) +
           0.5 * std::sin(2 * std::numbers::pi * 3000 * t) + 0.1 * noise;
  }
  return x;
}

void BM_butterworth_lowpass_order4(benchmark::State& state) {
  const std::vector<double> x = test_signal();
  const iir::Filter design = iir::filter_new(4, kFs, kFc, iir::FilterKind::LowPass);
  for (auto _ : state) {
    iir::Filter f = design;
    std::vector<double> y = iir::filter_process(f, x);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSamples));
}
BENCHMARK(BM_butterworth_lowpass_order4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
