// The cost of a recording of sweeps, from its header.
#include "norvane/data/sweeps_cost.hpp"

#include <algorithm>

#include "norvane/rescaler/min_max_rescaler.hpp"

namespace norvane {

std::uint64_t sweeps_cost_estimate(abf::Bytes head, std::uint64_t file_size) {
  const auto sizes = abf::read_header_sizes(head);
  if (!sizes || sizes->episodes <= 1 || sizes->adc.num_entries == 0) return 0;
  const abf::SectionInfo& data = sizes->data;
  std::uint64_t extent = 0;
  if (data.entry_size < 2 ||
      __builtin_mul_overflow(std::uint64_t{data.entry_size}, data.num_entries, &extent) ||
      __builtin_add_overflow(extent, data.start(), &extent) || extent > file_size)
    return 0;
  const std::uint64_t samples = data.num_entries;
  const std::uint64_t channels = sizes->adc.num_entries;
  const std::uint64_t sweeps = sizes->episodes;
  // The shortest channel must hold a sample per sweep, or no sweep is made.
  if (samples / channels < sweeps) return 0;
  // A set of sweeps per unit letter (A, V): at most two, at most one per channel.
  const std::uint64_t sets = std::min<std::uint64_t>(channels, 2);
  const std::uint64_t length = samples / channels / sweeps;
  const std::uint64_t points = min_max_rescaled_length(
      min_max_rescaled_length(static_cast<std::size_t>(length), sweep_chart_target),
      sweep_chart_target);
  const std::uint64_t row = sweep_row_bytes +
                            std::min(length, sweep_short_row_samples) * sweep_short_row_bytes +
                            points * sweep_point_bytes;
  // Sweeps are at most 2^32, channels at most 2^32, samples fit in the file and a row's points
  // are at most its samples: the products stay far below 2^64.
  return samples * sweep_sample_bytes + sweeps * sets * sweep_overhead_bytes +
         sweeps * channels * row;
}

}  // namespace norvane
