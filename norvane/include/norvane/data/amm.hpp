#pragma once
// The matrix type of the analysis and its structural operations: row statistics, extremes,
// the XY graph, stacking, slicing, time windows, union and selection by unit.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measurement/measurement.hpp"
#include "measurement/measurement2d.hpp"
#include "measurement/prefix.hpp"
#include "norvane/data/data_kind/two_uom.hpp"
#include "norvane/data/sweep.hpp"
#include "norvane/data/xy_graph.hpp"

namespace norvane {

// Exactly one matrix; wrapping and unwrapping move it.
struct Amm {
  measurement::Measurement2D matrix;
};

// A shared copy of the array (values not copied).
inline measurement::SharedMatrix data_array(const Amm& a) {
  return a.matrix.data;
}

// Amm(Measurement2D(...))
std::string debug_string(const Amm& a);

// Per-row mean and sample standard deviation (n − 1), in the matrix's prefix and unit. A row
// without samples has mean and deviation NaN; a row of one sample has deviation NaN.
measurement::Measurement1D row_means(const Amm& a);
measurement::Measurement1D row_stds(const Amm& a);

// Largest / smallest sample that is not NaN, in the matrix's prefix and unit; −∞ / +∞ when
// there is none. Parallel; equals the row-major sequential scan.
measurement::Measurement max_value(const Amm& a);
measurement::Measurement min_value(const Amm& a);

// y binned by x into `bins` bins, row pair by row pair. None for 0 bins or more than
// max_xy_bins.
[[nodiscard]] std::optional<XyGraph> build_xy_graph(Amm x, Amm y, std::size_t bins);

// The rows of every part in order, each converted to the first part's prefix, joined in one
// copy; the first part's prefix and unit (the others' units are taken to be its). None for no
// parts, when the column counts differ, or when the joined matrix would not fit in memory.
[[nodiscard]] std::optional<measurement::Measurement2D> stack_rows(std::vector<measurement::Measurement2D> parts);
// Rows of a, then rows of b converted to a's prefix.
[[nodiscard]] std::optional<measurement::Measurement2D> stack_rows(measurement::Measurement2D a,
                                                     measurement::Measurement2D b);
// Columns [start, end) of every row, clamped to the data; empty when end ≤ start.
measurement::Measurement2D slice_samples(measurement::Measurement2D m, std::uint64_t start,
                                         std::uint64_t end);

// time / (1 / rate), both read without prefix, truncated and saturated (NaN, negative → 0).
std::uint64_t one_uom_time_to_index(const OneUom<measurement::Measurement2D>& data,
                                    const measurement::Measurement& time);
std::uint64_t one_uom_time_to_index(const Sweep& data, const measurement::Measurement& time);
std::uint64_t two_uom_time_to_index(const TwoUom<measurement::Measurement2D>& data,
                                    const measurement::Measurement& time);

// The same time span cut out of every row; an absent bound means the first / past the last
// sample. Never removes a row or a sweep; a window that selects nothing leaves no columns.
using TimeBound = std::optional<measurement::Measurement>;
OneUom<measurement::Measurement2D> roi_gapfree_one(OneUom<measurement::Measurement2D> data,
                                                   TimeBound from, TimeBound to);
TwoUom<measurement::Measurement2D> roi_gapfree_two(TwoUom<measurement::Measurement2D> data,
                                                   TimeBound from, TimeBound to);
Sweep roi_sweep(Sweep data, TimeBound from, TimeBound to);
// Each sweep with its own rate, in parallel, in sweep order.
SweepSet roi_sweeps_one(SweepSet data, TimeBound from, TimeBound to);
TwoUom<SweepSet> roi_sweeps_two(TwoUom<SweepSet> data, TimeBound from, TimeBound to);

// first = a, second = b when the shapes pair (two_uom_new); none otherwise.
[[nodiscard]] std::optional<TwoUom<measurement::Measurement2D>> unite(measurement::Measurement2D a,
                                                        measurement::Measurement2D b,
                                                        measurement::Measurement sampling_rate);
// The last matrix whose unit is made of `unit` only, else `start`.
[[nodiscard]] std::optional<measurement::Measurement2D> last_with_only_unit(
    std::vector<measurement::Measurement2D> list, measurement::BaseUnit unit,
    std::optional<measurement::Measurement2D> start);

}  // namespace norvane
