// sweeps_recording FILE.abf [SWEEPS SAMPLES [CHANNELS]]: writes the benchmarks' episodic
// recording of many sweeps (bench/sweeps_recording.hpp); bench/jobs.py makes it afresh for every
// run. SWEEPS and SAMPLES (per sweep and channel) give another count and length, and CHANNELS
// another number of channels, such as the files whose cost the loader's admission is measured
// against (bench/sweep_overhead.py).
#include "sweeps_recording.hpp"

#include <cstdio>
#include <cstdlib>

#include "tool_args.hpp"

int main(int argc, char** argv) {
  constexpr std::string_view usage = "usage: sweeps_recording FILE.abf [SWEEPS SAMPLES [CHANNELS]]";
  if (const auto status = tools::options_exit(argc, argv, usage)) return *status;
  if (argc != 2 && argc != 4 && argc != 5) return tools::usage_error(usage);
  std::uint32_t sweeps = bench::sweeps_count;
  std::size_t samples = bench::sweep_samples;
  std::size_t channels = 2;
  if (argc == 5) {
    // A count of 1 to 16 and nothing else, or the command line is not one of ours.
    char* end = nullptr;
    channels = std::strtoull(argv[4], &end, 10);
    if (*end != '\0' || channels == 0 || channels > 16) return tools::usage_error(usage);
  }
  if (argc >= 4) {
    const unsigned long long s = std::strtoull(argv[2], nullptr, 10);
    samples = std::strtoull(argv[3], nullptr, 10);
    if (s < 2 || s > 0xFFFFFFFFull || samples == 0) {
      std::fprintf(stderr, "sweeps_recording: at least 2 sweeps of at least 1 sample\n");
      return 2;
    }
    sweeps = static_cast<std::uint32_t>(s);
  }
  if (const auto ec = abf::testing::write_abf2_file(
          bench::sweeps_recording(sweeps, samples, channels), argv[1])) {
    std::fprintf(stderr, "sweeps_recording: %s: %s\n", argv[1], ec.message().c_str());
    return 1;
  }
  return 0;
}
