// Loading a synthetic 2-channel (mV, pA) gap-free recording of 256 MiB of samples into a
// Recording. bench/load.py runs it beside NumPy doing the same work and compares.
//
//   bench_load --write <path>            writes the recording and exits
//   bench_load --file <path> [gbench flags]
// Prints "peak_rss_bytes <n>" and "file_bytes <n>" after the benchmark.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "file_option.hpp"
#include "load_loop.hpp"
#include "norvane/data/data_source.hpp"

namespace {

constexpr std::size_t data_bytes = bench::recording_bytes;

std::string recording_path;

int write_recording(const std::string& path) {
  const auto spec = bench::two_channel_recording();
  const auto ec = abf::testing::write_abf2_file(spec, path);
  if (ec) std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), ec.message().c_str());
  return ec ? 1 : 0;
}

void BM_LoadRecording(benchmark::State& state) {
  bench::load_recording_loop(state, recording_path);
}

BENCHMARK(BM_LoadRecording)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--write") == 0) return write_recording(argv[i + 1]);
  }
  std::vector<char*> rest = bench::take_file_option(argc, argv, recording_path);
  if (recording_path.empty()) {
    std::fprintf(stderr, "usage: %s --write <path> | --file <path> [benchmark flags]\n", argv[0]);
    return 2;
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak_rss_bytes %lld\n", static_cast<long long>(usage.ru_maxrss) * 1024);
  std::printf("file_bytes %llu\n",
              static_cast<unsigned long long>(std::filesystem::file_size(recording_path)));
  return 0;
}
