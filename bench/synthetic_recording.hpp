#pragma once
// The synthetic recording of the benchmarks: two gap-free channels (mV and pA) of pseudo-random
// samples, `data_bytes` of samples in all, written by the project's ABF2 test writer.
#include <cstddef>
#include <cstdint>

#include "abf/testing/abf_writer.hpp"

namespace bench {

inline constexpr std::size_t recording_bytes = std::size_t{256} << 20;

inline abf::testing::AbfSpec two_channel_recording(std::size_t data_bytes = recording_bytes) {
  const std::size_t per_channel = data_bytes / 2 / 2;
  abf::testing::AbfSpec spec;
  spec.channels.resize(2);
  spec.channels[0] = {.name = "Vm", .units = "mV", .samples = {}, .instrument_offset = 0.5f};
  spec.channels[1] = {.name = "Im", .units = "pA", .samples = {}, .signal_gain = 2.0f};
  for (auto& c : spec.channels) {
    c.samples.resize(per_channel);
    for (std::size_t i = 0; i < per_channel; ++i)
      c.samples[i] = static_cast<std::int16_t>((i * 2654435761u) >> 16);
  }
  return spec;
}

}  // namespace bench
