#pragma once
// Windows of samples: a range of columns cut out of every row, by index or by time.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "measurement/measurement.hpp"
#include "measurement/measurement2d.hpp"
#include "norvane/data/data_kind/two_uom.hpp"
#include "norvane/data/sweep.hpp"

namespace norvane {

// Columns [begin, end) of every row of a matrix, or of one sweep's samples.
struct ColumnWindow {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - begin; }
};

// [from, to) clamped to a row of n columns: begin at most n, end from begin up to n, so the
// window is empty when to ≤ from. The one clamp of every column window.
ColumnWindow clamp_columns(std::uint64_t from, std::uint64_t to, std::uint64_t n);
// w, counted from the start of `within`, clamped to it: the same columns of the whole row.
ColumnWindow clamp_within(ColumnWindow w, ColumnWindow within);

// Columns [start, end) of every row, clamped to the data; empty when end ≤ start.
measurement::Measurement2D slice_samples(measurement::Measurement2D m, std::uint64_t start,
                                         std::uint64_t end);

// time / (1 / rate), both read without prefix, truncated and saturated (NaN, negative → 0).
std::uint64_t rate_time_to_index(const measurement::Measurement& rate,
                                 const measurement::Measurement& time);
std::uint64_t one_uom_time_to_index(const OneUom<measurement::Measurement2D>& data,
                                    const measurement::Measurement& time);
std::uint64_t one_uom_time_to_index(const Sweep& data, const measurement::Measurement& time);
std::uint64_t two_uom_time_to_index(const TwoUom<measurement::Measurement2D>& data,
                                    const measurement::Measurement& time);

using TimeBound = std::optional<measurement::Measurement>;
// The columns [start, end) that a time span keeps of a row of `columns` samples at `rate`:
// the bounds' indices clamped to the row, end never before start. An absent bound means the
// first / past the last sample.
std::pair<std::uint64_t, std::uint64_t> roi_columns(const measurement::Measurement& rate,
                                                    std::uint64_t columns, const TimeBound& from,
                                                    const TimeBound& to);

// The same time span cut out of every row; an absent bound means the first / past the last
// sample. Never removes a row or a sweep; a window that selects nothing leaves no columns.
OneUom<measurement::Measurement2D> roi_gapfree_one(OneUom<measurement::Measurement2D> data,
                                                   TimeBound from, TimeBound to);
TwoUom<measurement::Measurement2D> roi_gapfree_two(TwoUom<measurement::Measurement2D> data,
                                                   TimeBound from, TimeBound to);
Sweep roi_sweep(Sweep data, TimeBound from, TimeBound to);
// Each sweep with its own rate, in parallel, in sweep order.
SweepSet roi_sweeps_one(SweepSet data, TimeBound from, TimeBound to);
TwoUom<SweepSet> roi_sweeps_two(TwoUom<SweepSet> data, TimeBound from, TimeBound to);

}  // namespace norvane
