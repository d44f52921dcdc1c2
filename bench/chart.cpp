// Chart building and serialisation for a long recording. Compare:
//   ChartBuildAndSerialise  with  MinMaxRescaleRows  (goal: within 2×),
//   Serialise bytes_per_second (goal: at least 200 MB/s);
// and the batches of a chart of many sweeps' answer: SweepsAnswer bytes_per_second.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "norvane/rescaler/min_max_rescaler.hpp"
#include "voluk/chart_answer.hpp"
#include "voluk/implementations.hpp"

namespace {

constexpr std::size_t rows = 16;
constexpr std::size_t samples = 10'000'000;

const norvane::Recording& recording() {
  static const norvane::Recording r = [] {
    measurement::Matrix m(rows, samples);
    tbb::parallel_for(std::size_t{0}, rows, [&](std::size_t r) {
      double* row = m.data() + r * samples;
      for (std::size_t c = 0; c < samples; ++c) {
        row[c] = 60.0 * std::sin(1e-4 * static_cast<double>(c) + static_cast<double>(r)) +
                 static_cast<double>((c * 2654435761u) % 1000) * 1e-3;
      }
    });
    measurement::Measurement2D data{measurement::SharedMatrix(std::move(m)),
                                    measurement::Prefix::Milli,
                                    measurement::uom_of(measurement::BaseUnit::Volt)};
    return norvane::Recording(norvane::GapFreeOneUom{std::move(data), measurement::hertz(20000.0)});
  }();
  return r;
}

void ChartBuildAndSerialise(benchmark::State& state) {
  const norvane::Recording& r = recording();
  double build = 0.0;
  double serialise = 0.0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    voluk::Options chart = voluk::plot_recording(r, std::nullopt);
    const auto t1 = std::chrono::steady_clock::now();
    std::string text = voluk::to_json(chart);
    const auto t2 = std::chrono::steady_clock::now();
    build += std::chrono::duration<double>(t1 - t0).count();
    serialise += std::chrono::duration<double>(t2 - t1).count();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["build_ms"] = 1e3 * build / n;
  state.counters["serialise_ms"] = 1e3 * serialise / n;
  state.counters["serialise_share"] = serialise / (build + serialise);
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(ChartBuildAndSerialise)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: min-max rescaling of the same rows, in parallel over rows, as the chart does.
// The rescaler takes its row by value, so the copy it needs is made outside the timing (the
// release of the consumed copies stays inside).
void MinMaxRescaleRows(benchmark::State& state) {
  const measurement::Matrix& m = std::get<norvane::GapFreeOneUom>(recording()).data.data.read();
  std::vector<std::vector<double>> copies(rows);
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t r = 0; r < rows; ++r)
      copies[r].assign(m.data() + r * samples, m.data() + (r + 1) * samples);
    state.ResumeTiming();
    tbb::parallel_for(std::size_t{0}, rows, [&](std::size_t r) {
      benchmark::DoNotOptimize(
          norvane::min_max_rescale(std::move(copies[r]), voluk::chart_target_points).data());
    });
  }
}
BENCHMARK(MinMaxRescaleRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pool held to the benchmark's argument in threads while it lives; none for 0 (all).
std::optional<tbb::global_control> pool_limit(const benchmark::State& state) {
  if (state.range(0) <= 0) return std::nullopt;
  return std::optional<tbb::global_control>(std::in_place,
                                            tbb::global_control::max_allowed_parallelism,
                                            static_cast<std::size_t>(state.range(0)));
}

// The JSON writer alone, on the chart above (16 traces of 5000 points); the argument is the
// number of threads the pool may use (0: all).
void Serialise(benchmark::State& state) {
  const voluk::Options chart = voluk::plot_recording(recording(), std::nullopt);
  const auto limit = pool_limit(state);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = voluk::to_json(chart);
    bytes += text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(Serialise)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The chart of 2,000 sweeps on two channels as the sweeps chart draws it: 4,000 traces of 5,000
// points whose x values one shared column holds and whose y values are the extremes of runs of
// 8 of 20,000 16-bit samples, scaled as a recording's gains make them (long shortest forms).
std::shared_ptr<const voluk::Options> sweeps_chart() {
  constexpr std::size_t traces = 4000;
  constexpr std::size_t points = 5000;
  constexpr std::size_t run = 8;
  const std::vector<double> x = norvane::linspace(0.0, 1.9999, points);
  auto shared = std::make_shared<const voluk::NumberValues>(x.begin(), x.end());
  auto chart = std::make_shared<voluk::Options>();
  chart->series.resize(traces);
  tbb::parallel_for(std::size_t{0}, traces, [&](std::size_t t) {
    const double scale = 10.0 / 32768.0 / static_cast<double>(t % 2 == 0 ? 0.05f : 0.5f);
    const auto step = static_cast<std::int32_t>((t / 2 * 37 + t % 2 * 11) % 4000) - 2000;
    voluk::NumberValues y(points);
    for (std::size_t i = 0; i < points; i += 2) {
      std::int32_t low = INT32_MAX;
      std::int32_t high = INT32_MIN;
      for (std::size_t j = 0; j < run; ++j) {
        const std::size_t k = (t * points + i) * run / 2 + j;
        const auto noise = static_cast<std::int32_t>(((k * 2654435761u) >> 16) & 0x1FFF) - 4096;
        const std::int32_t level = i >= points / 4 && i < points / 2 ? step : 0;
        low = std::min(low, level + noise);
        high = std::max(high, level + noise);
      }
      y[i] = static_cast<double>(low) * scale;
      y[i + 1] = static_cast<double>(high) * scale;
    }
    chart->series[t] = voluk::serie_new(0, t % 2, voluk::SerieType::Line, std::nullopt,
                                        voluk::Points{voluk::NumberRows{2, std::move(y), shared}});
  });
  return chart;
}

// The answer of that chart made batch by batch as an answer stream asks for them, each batch
// let go once made; the argument is the number of threads the pool may use (0: all).
void SweepsAnswer(benchmark::State& state) {
  const std::shared_ptr<const voluk::Options> chart = sweeps_chart();
  const auto limit = pool_limit(state);
  std::size_t bytes = 0;
  for (auto _ : state) {
    voluk::AnswerText answer = voluk::chart_answer(chart, "{\"options\":", "}");
    bytes += answer.first.size();
    for (;;) {
      const std::vector<std::string> batch = answer.more();
      if (batch.empty()) break;
      for (const std::string& piece : batch) bytes += piece.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(SweepsAnswer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
