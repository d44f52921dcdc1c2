// The analysis kernels on large inputs. With VOLUK_BENCH_DATA set to a folder holding
// rescale.f64 (100 M samples) and psd.f64 (4 × 10 M samples), raw little-endian doubles as
// bench/analysis.py writes them, the kernels run on exactly the data NumPy and SciPy see.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "measurement/measurement2d.hpp"
#include "norvane/data/histogram.hpp"
#include "norvane/data/spectrum.hpp"
#include "norvane/rescaler/min_max_rescaler.hpp"

namespace {

constexpr std::size_t big_samples = 100'000'000;
constexpr std::size_t psd_rows = 4;
constexpr std::size_t psd_cols = 10'000'000;

std::vector<double> load_or_make(const char* name, std::size_t n, unsigned seed) {
  std::vector<double> v(n);
  if (const char* dir = std::getenv("VOLUK_BENCH_DATA")) {
    const auto path = std::filesystem::path(dir) / name;
    std::ifstream in(path, std::ios::binary);
    if (in.read(reinterpret_cast<char*>(v.data()),
                static_cast<std::streamsize>(n * sizeof(double)))) {
      return v;
    }
    std::fprintf(stderr, "cannot read %zu doubles from %s\n", n, path.c_str());
    std::exit(1);
  }
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> d(0.0, 1.0);
  for (double& x : v) x = d(gen);
  return v;
}

const std::vector<double>& big() {
  static const std::vector<double> v = load_or_make("rescale.f64", big_samples, 1);
  return v;
}

measurement::Measurement2D as_matrix(const std::vector<double>& v, std::size_t rows) {
  const auto cols = static_cast<Eigen::Index>(v.size() / rows);
  measurement::Matrix m =
      Eigen::Map<const measurement::Matrix>(v.data(), static_cast<Eigen::Index>(rows), cols);
  return {measurement::SharedMatrix(std::move(m)), measurement::Prefix::Milli,
          measurement::uom_of(measurement::BaseUnit::Volt)};
}

void BM_MinMaxRescale(benchmark::State& state) {
  const std::vector<double>& row = big();
  for (auto _ : state) {
    auto out = norvane::min_max_rescale_copy(row, 5000);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * row.size() * sizeof(double)));
}
BENCHMARK(BM_MinMaxRescale)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_Psd1024(benchmark::State& state) {
  static const measurement::Measurement2D m =
      as_matrix(load_or_make("psd.f64", psd_rows * psd_cols, 2), psd_rows);
  const measurement::Measurement fs{10000.0, measurement::Prefix::None,
                                    measurement::uom_of(measurement::BaseUnit::Hertz)};
  for (auto _ : state) {
    auto s = norvane::psd_measurement2d(m, 1024, fs);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Psd1024)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_Histogram1000(benchmark::State& state) {
  static const measurement::Measurement2D m = as_matrix(big(), 1);
  for (auto _ : state) {
    auto h = norvane::row_histograms(m, {1000, -4.0, 4.0});
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_Histogram1000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
