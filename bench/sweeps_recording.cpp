// sweeps_recording FILE.abf: writes the benchmarks' episodic recording of many sweeps
// (bench/sweeps_recording.hpp); bench/jobs.py makes it afresh for every run.
#include "sweeps_recording.hpp"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sweeps_recording FILE.abf\n");
    return 2;
  }
  if (const auto ec = abf::testing::write_abf2_file(bench::sweeps_recording(), argv[1])) {
    std::fprintf(stderr, "sweeps_recording: %s: %s\n", argv[1], ec.message().c_str());
    return 1;
  }
  return 0;
}
