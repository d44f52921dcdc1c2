// Opening and scaling a synthetic 2-channel gap-free recording of 256 MiB of samples, as
// bytes per second and as a ratio to a plain memcpy of the same bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "abf/abf_v2.hpp"
#include "synthetic_recording.hpp"

namespace {

constexpr std::size_t data_bytes = bench::recording_bytes;

std::string recording_path;
std::vector<std::uint8_t> file_bytes;

void write_recording() {
  const auto spec = bench::two_channel_recording(data_bytes);
  file_bytes = *abf::testing::write_abf2(spec);
  recording_path = (std::filesystem::temp_directory_path() /
                    ("abf_read_bench_" + std::to_string(getpid()) + ".abf"))
                       .string();
  std::ofstream(recording_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file_bytes.data()),
             static_cast<std::streamsize>(file_bytes.size()));
}

void BM_OpenAndScale(benchmark::State& state) {
  for (auto _ : state) {
    auto file = abf::abf_open(recording_path);
    if (!file) {
      state.SkipWithError(abf::message(file.error()).c_str());
      return;
    }
    for (const auto& [index, channel] : file->channels) {
      auto values = abf::channel_sweep(channel, 0);
      benchmark::DoNotOptimize(values->data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_bytes.size()));
}

// Opening alone: mapping and gathering both channels' raw samples.
void BM_Open(benchmark::State& state) {
  for (auto _ : state) {
    auto file = abf::abf_open(recording_path);
    if (!file) {
      state.SkipWithError(abf::message(file.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(file->channels.at(0).data->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_bytes.size()));
}

// The floor of any reader that returns new arrays: a fresh, zeroed allocation of the same
// size, whose first touch costs page faults that the memcpy into a reused buffer does not.
void BM_FreshPages(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::uint8_t> fresh(file_bytes.size());
    benchmark::DoNotOptimize(fresh.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_bytes.size()));
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<std::uint8_t> dst(file_bytes.size(), 1);
  for (auto _ : state) {
    std::memcpy(dst.data(), file_bytes.data(), file_bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_bytes.size()));
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FreshPages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenAndScale)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's time per iteration so that the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> real_time;  // per iteration, in the run's unit
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // With repetitions the median stands for the benchmark.
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if ((r.run_type == Run::RT_Iteration || median) && !r.error_occurred) {
        real_time[r.run_name.function_name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  write_recording();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::filesystem::remove(recording_path);
  const auto open = reporter.real_time.find("BM_OpenAndScale");
  const auto copy = reporter.real_time.find("BM_Memcpy");
  if (copy != reporter.real_time.end()) {
    for (const char* name : {"BM_FreshPages", "BM_Open", "BM_OpenAndScale"}) {
      const auto it = reporter.real_time.find(name);
      if (it != reporter.real_time.end()) {
        std::printf("%s / memcpy: %.2fx\n", name, it->second / copy->second);
      }
    }
    if (open != reporter.real_time.end()) {
      std::printf("goal: BM_OpenAndScale within 3x of memcpy\n");
    }
  }
  benchmark::Shutdown();
  return 0;
}
