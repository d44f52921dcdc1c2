// bench_page_recordings DIR: writes the recordings of the page benchmark into DIR:
//   large.abf   the 256 MiB two-channel gap-free recording of the load benchmark;
//   sweeps.abf  100 sweeps of 5,000 samples on two channels (mV, pA) at 10 kHz.
#include <cstdint>
#include <cstdio>
#include <string>

#include "abf/testing/abf_writer.hpp"
#include "synthetic_recording.hpp"
#include "tool_args.hpp"

namespace {

abf::testing::AbfSpec sweep_recording(std::size_t sweeps, std::size_t samples_per_sweep) {
  abf::testing::AbfSpec spec;
  spec.episodes = static_cast<std::uint32_t>(sweeps);
  spec.channels.resize(2);
  spec.channels[0] = {.name = "Vm", .units = "mV", .samples = {}, .instrument_offset = 0.5f};
  spec.channels[1] = {.name = "Im", .units = "pA", .samples = {}, .signal_gain = 2.0f};
  const std::size_t n = sweeps * samples_per_sweep;
  for (auto& c : spec.channels) {
    c.samples.resize(n);
    for (std::size_t i = 0; i < n; ++i)
      c.samples[i] = static_cast<std::int16_t>((i * 2654435761u) >> 16);
  }
  return spec;
}

bool write(const abf::testing::AbfSpec& spec, const std::string& path) {
  if (const auto ec = abf::testing::write_abf2_file(spec, path)) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), ec.message().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view usage = "usage: bench_page_recordings DIR";
  if (const auto status = tools::options_exit(argc, argv, usage)) return *status;
  if (argc != 2) return tools::usage_error(usage);
  const std::string dir = argv[1];
  const bool ok = write(bench::two_channel_recording(), dir + "/large.abf") &&
                  write(sweep_recording(100, 5000), dir + "/sweeps.abf");
  return ok ? 0 : 1;
}
