// demo_recording FILE.abf: a synthetic gap-free recording of 4 s at 10 kHz, a membrane
// potential in mV (a slow oscillation with a few spikes) and a clamp current in pA (steps
// with noise), written by the project's own ABF2 test writer.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "abf/testing/abf_writer.hpp"
#include "tool_args.hpp"

int main(int argc, char** argv) {
  constexpr std::string_view usage = "usage: demo_recording FILE.abf";
  if (const auto status = tools::options_exit(argc, argv, usage)) return *status;
  if (argc != 2) return tools::usage_error(usage);
  constexpr int rate = 10000;
  constexpr int samples = 4 * rate;
  // Raw counts scale to ±10 V over ±32768 at unit gains; the gains below give ±1000 mV and
  // ±2000 pA of full range.
  std::vector<std::int16_t> voltage(samples), current(samples);
  std::mt19937 noise(7);
  std::normal_distribution<double> jitter(0.0, 1.0);
  const double pi = std::acos(-1.0);
  for (int i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / rate;
    double mv = -65.0 + 8.0 * std::sin(2 * pi * 1.5 * t) + 0.5 * jitter(noise);
    const double phase = std::fmod(t, 0.5);
    if (phase > 0.2 && phase < 0.203) mv += 90.0 * std::sin(pi * (phase - 0.2) / 0.003);
    const double pa = (std::fmod(t, 1.0) < 0.5 ? -50.0 : 150.0) + 10.0 * jitter(noise);
    voltage[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(std::lround(mv * 32.768));
    current[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(std::lround(pa * 16.384));
  }
  abf::testing::AbfSpec spec;
  spec.sequence_interval_us = 1e6f / rate;
  spec.channels.push_back(
      {.name = "Vm", .units = "mV", .samples = voltage, .instrument_scale_factor = 0.01f});
  spec.channels.push_back(
      {.name = "Im", .units = "pA", .samples = current, .instrument_scale_factor = 0.005f});
  if (auto ec = abf::testing::write_abf2_file(spec, argv[1])) {
    std::fprintf(stderr, "demo_recording: %s: %s\n", argv[1], ec.message().c_str());
    return 1;
  }
  return 0;
}
