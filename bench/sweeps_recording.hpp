#pragma once
// The episodic recording of the benchmarks: 2,000 sweeps of 20,000 samples on two channels (mV
// and pA, scaled as the gap-free one), 152.6 MiB of samples, written by the ABF2 test writer.
// Each sweep is a step of its own height plus pseudo-random noise, so that no two sweeps have
// the same statistics.
#include <cstddef>
#include <cstdint>
#include <string>

#include "abf/testing/abf_writer.hpp"

namespace bench {

inline constexpr std::uint32_t sweeps_count = 2000;
inline constexpr std::size_t sweep_samples = 20000;

// `channels` other than two alternate between mV and pA, starting with mV.
inline abf::testing::AbfSpec sweeps_recording(std::uint32_t sweeps = sweeps_count,
                                              std::size_t samples = sweep_samples,
                                              std::size_t channels = 2) {
  abf::testing::AbfSpec spec;
  spec.episodes = sweeps;
  spec.channels.resize(channels);
  for (std::size_t c = 0; c < channels; ++c) {
    const std::string n = std::to_string(c / 2);
    if (c % 2 == 0) {
      spec.channels[c] = {
          .name = "Vm" + n, .units = "mV", .samples = {}, .instrument_offset = 0.5f};
    } else {
      spec.channels[c] = {.name = "Im" + n, .units = "pA", .samples = {}, .signal_gain = 2.0f};
    }
  }
  if (channels == 2) {
    spec.channels[0].name = "Vm";
    spec.channels[1].name = "Im";
  }
  for (std::size_t c = 0; c < spec.channels.size(); ++c) {
    auto& out = spec.channels[c].samples;
    out.resize(sweeps * samples);
    for (std::size_t s = 0; s < sweeps; ++s) {
      const auto step = static_cast<std::int32_t>((s * 37 + c * 11) % 4000) - 2000;
      for (std::size_t i = 0; i < samples; ++i) {
        const std::size_t k = s * samples + i;
        const auto noise = static_cast<std::int32_t>(((k * 2654435761u) >> 16) & 0x1FFF) - 4096;
        const std::int32_t level = i >= samples / 4 && i < samples / 2 ? step : 0;
        out[k] = static_cast<std::int16_t>(level + noise);
      }
    }
  }
  return spec;
}

}  // namespace bench
