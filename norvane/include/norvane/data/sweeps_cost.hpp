#pragma once
// What loading a recording of sweeps costs, from its header alone: for refusing one that cannot
// fit before any of it is read.
#include <cstdint>

#include "abf/abf_v2.hpp"

namespace norvane {

// What loading a recording of sweeps whose header is `head` (the file's first block; the file
// is `file_size` bytes long) costs at most up to its chart: its samples as the file's, as kept
// and as doubles, each sweep's matrix in each unit group with its Sweep and statistics, and each
// channel's chart series of each sweep. 0 for a gap-free header and for one that the reader or
// the loader refuses before any sweep is made (sections past the end, more sweeps than a channel
// has samples).
std::uint64_t sweeps_cost_estimate(abf::Bytes head, std::uint64_t file_size);

// Its parts, in bytes, fitted to the peaks that bench/sweep_overhead.py --table measures over
// files of 1 to 16 channels and sweeps of 1 to 671,000 samples (the figures are in
// norvane/tests/sweeps_cost_test.cpp). The header does not name the channels' units: each sweep
// is taken to make a set for current and one for voltage when there are two channels or more.
// Each sample: 16-bit as read, and a double in its sweep's matrix.
inline constexpr std::uint64_t sweep_sample_bytes = 10;
// Each sweep of a unit group: the Sweep, its matrix's head, its statistics and table labels.
inline constexpr std::uint64_t sweep_overhead_bytes = 720;
// Each channel of each sweep: its chart series and its row's statistics and labels.
inline constexpr std::uint64_t sweep_row_bytes = 640;
// Each of the first sweep_short_row_samples samples of a channel's sweep besides: the heap's
// headers and rounding weigh on short rows' arrays.
inline constexpr std::uint64_t sweep_short_row_bytes = 15;
inline constexpr std::uint64_t sweep_short_row_samples = 100;
// Each point that a channel's sweep is drawn with; the chart reduces each row towards
// sweep_chart_target points, twice, as it draws it.
inline constexpr std::uint64_t sweep_point_bytes = 4;
inline constexpr std::uint64_t sweep_chart_target = 5000;

}  // namespace norvane
