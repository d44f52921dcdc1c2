// Parsing time of long trelk expressions: a chain of data sources and operations, parsed with
// the expr rule. The time per KB should not grow with the length.
#include <benchmark/benchmark.h>

#include <string>

#include "norvane/trelk_parser.hpp"

namespace {

std::string chain(std::size_t bytes) {
  static constexpr const char* terms[] = {
      "ds<recordings/cell_0042.abf> | filter(4, 20000, 1000.5, l)",
      "ds< my data/2024 06 11/trace-7.abf > | roi(0.25 , 1.5e1)",
      "(ds<a.abf> U ds<b.abf>) | only(V)",
      "ds<c.abf> | hist(100, -2.5E-3, +4)",
      "ds<d.abf> | psd(1024)",
      "ds<e.abf> | xy(50)",
  };
  static constexpr const char* operators[] = {" + ", " - ", " * ", " / ", " U ", " | linear + "};
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    if (i > 0) text += operators[i % std::size(operators)];
    text += terms[i % std::size(terms)];
  }
  return text;
}

void BM_ParseChain(benchmark::State& state) {
  const auto kb = static_cast<std::size_t>(state.range(0));
  const std::string text = chain(kb * 1024);
  const auto check = norvane::TrelkParser::parse(norvane::Rule::expr, text);
  if (!check || check->front().end != text.size()) {
    state.SkipWithError("the generated expression does not parse as a whole");
    return;
  }
  for (auto _ : state) {
    auto pairs = norvane::TrelkParser::parse(norvane::Rule::expr, text);
    benchmark::DoNotOptimize(pairs);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["time_per_KB"] = benchmark::Counter(
      static_cast<double>(text.size()) / 1024.0,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ParseChain)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
