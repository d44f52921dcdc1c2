// sweeps_recording FILE.abf [SWEEPS SAMPLES]: writes the benchmarks' episodic recording of many
// sweeps (bench/sweeps_recording.hpp); bench/jobs.py makes it afresh for every run. SWEEPS and
// SAMPLES (per sweep and channel) give another count and length, such as the 960,000 sweeps of
// one sample whose per-sweep cost the loader's admission is measured against.
#include "sweeps_recording.hpp"

#include <cstdio>
#include <cstdlib>

#include "tool_args.hpp"

int main(int argc, char** argv) {
  constexpr std::string_view usage = "usage: sweeps_recording FILE.abf [SWEEPS SAMPLES]";
  if (const auto status = tools::options_exit(argc, argv, usage)) return *status;
  if (argc != 2 && argc != 4) return tools::usage_error(usage);
  std::uint32_t sweeps = bench::sweeps_count;
  std::size_t samples = bench::sweep_samples;
  if (argc == 4) {
    const unsigned long long s = std::strtoull(argv[2], nullptr, 10);
    samples = std::strtoull(argv[3], nullptr, 10);
    if (s < 2 || s > 0xFFFFFFFFull || samples == 0) {
      std::fprintf(stderr, "sweeps_recording: at least 2 sweeps of at least 1 sample\n");
      return 2;
    }
    sweeps = static_cast<std::uint32_t>(s);
  }
  if (const auto ec =
          abf::testing::write_abf2_file(bench::sweeps_recording(sweeps, samples), argv[1])) {
    std::fprintf(stderr, "sweeps_recording: %s: %s\n", argv[1], ec.message().c_str());
    return 1;
  }
  return 0;
}
