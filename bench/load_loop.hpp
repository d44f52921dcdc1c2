#pragma once
// The loop that loads the synthetic recording, measured by the load and eval benchmarks alike.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "norvane/data/data_source.hpp"
#include "synthetic_recording.hpp"

namespace bench {

// Loads the recording at `path` once per iteration, as an eval of ds<path> does.
inline void load_recording_loop(benchmark::State& state, const std::string& path,
                                std::size_t data_bytes = recording_bytes) {
  for (auto _ : state) {
    auto r = norvane::load_data_source(path);
    if (!r || !std::holds_alternative<norvane::GapFreeTwoUom>(*r)) {
      state.SkipWithError("the recording did not load as two unit groups");
      return;
    }
    benchmark::DoNotOptimize(std::get<norvane::GapFreeTwoUom>(*r).first.data->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data_bytes));
}

}  // namespace bench
