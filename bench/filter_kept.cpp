// The filter of the eval command over a recording kept as its 16-bit samples, as the eval makes
// it: `ds<FILE> | filter(4, 10000, 1000)` from the samples (kept_pipe), then its tables from the
// result, or with the tables summed as the rows are filtered (kept_pipe_with_tables).
//
//   bench_filter_kept --file <path> [gbench flags]
// (bench_load --write writes a 256 MiB two-group recording, bench_large_recording a larger one.)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "file_option.hpp"
#include "norvane/data/recording.hpp"
#include "norvane/evaluator.hpp"
#include "norvane/kept_pipe.hpp"
#include "norvane/kept_value.hpp"

namespace {

std::string recording_path;

struct Input {
  norvane::KeptRecording kept;
  norvane::Value step;
};

const Input& input() {
  static const Input in = [] {
    auto loaded =
        norvane::evaluate_keeping(*norvane::parse_expression("ds<" + recording_path + ">"));
    if (!loaded || !loaded->kept) {
      std::fprintf(stderr, "cannot read %s as kept samples\n", recording_path.c_str());
      std::exit(1);
    }
    auto tree = norvane::parse_expression("ds<x> | filter(4, 10000, 1000)");
    return Input{std::move(*loaded->kept), *tree->rhs->atom};
  }();
  return in;
}

void BM_KeptFilter(benchmark::State& state) {
  for (auto _ : state) {
    auto value = norvane::kept_pipe(input().kept, input().step);
    benchmark::DoNotOptimize(value);
  }
}

// The eval's work before this build: the filter, then both tables read from its doubles.
void BM_KeptFilterThenTables(benchmark::State& state) {
  for (auto _ : state) {
    auto value = norvane::kept_pipe(input().kept, input().step);
    const auto& r = std::get<norvane::Recording>(**value);
    auto means = norvane::recording_row_means(r);
    auto stds = norvane::recording_row_stds(r);
    benchmark::DoNotOptimize(means);
    benchmark::DoNotOptimize(stds);
  }
}

void BM_KeptFilterWithTables(benchmark::State& state) {
  for (auto _ : state) {
    auto step = norvane::kept_pipe_with_tables(input().kept, input().step);
    benchmark::DoNotOptimize(step);
  }
}

BENCHMARK(BM_KeptFilter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeptFilterThenTables)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeptFilterWithTables)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest = bench::take_file_option(argc, argv, recording_path);
  if (recording_path.empty()) {
    std::fprintf(stderr, "usage: %s --file <path> [benchmark flags]\n", argv[0]);
    return 2;
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
