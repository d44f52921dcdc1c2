#pragma once
// Filtering of matrices and sweeps: every row is its own signal, run forward through a fresh
// copy of the filter reset to the row's first sample. The given filter is never run.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "iir/filter.hpp"
#include "measurement/measurement2d.hpp"
#include "norvane/data/sweep.hpp"

namespace norvane {

// One step over the rows: `row` run forward through a fresh copy of the filter reset to the
// row's first sample (0 for an empty row), written to `out`, which is as long and may be `row`.
void filter_row_next(std::span<const double> row, const iir::Filter& filter, std::span<double> out);
// Writes samples [from, from + part.size()) of a row into `part`.
using RowWriter = std::function<void(std::size_t from, std::span<double> part)>;
// Reads block `index` of a filtered row: samples [index·block, …) of it, the last one shorter.
using BlockReader = std::function<void(std::size_t index, std::span<const double> filtered)>;
// filter_row_next of a row that `write` writes into `out` a run of at most `run` samples at a
// time, each run filtered in place once it is written: the same values, and no other array of
// the row. Runs ahead of the filter are written on other threads of the pool as it goes, so
// `write` is called concurrently, for each run once. With a block size, `filtered` is called on
// the pool for each block of the row once it is filtered, while the filter goes on, and every
// call has returned when this one does. An exception from either ends the call.
void filter_row_in_runs(std::span<double> out, const iir::Filter& filter, std::size_t run,
                        const RowWriter& write, std::size_t block = 0,
                        const BlockReader& filtered = {});

// Writes every filtered row of `in` into the same row of `out`, which must have in's shape and
// may be `in` itself. Rows run in parallel; the result equals filtering one row after another.
void filter_rows(const measurement::Matrix& in, const iir::Filter& filter,
                 measurement::Matrix& out);
// The filtered rows of the matrix, each its own vector, in row order: filter_row_next once per
// row, one row after another.
std::vector<std::vector<double>> filter_rows(const measurement::Measurement2D& matrix,
                                             const iir::Filter& filter);

// Same rows, prefix and unit, filtered values; in place when the matrix is not shared. None for
// a matrix without rows.
[[nodiscard]] std::optional<measurement::Measurement2D> filter_measurement2d(
    measurement::Measurement2D matrix, iir::Filter filter);

// One step over the sweeps: the sweep's matrix filtered (filter_measurement2d) and carrying the
// set's `sampling_rate`; none for a sweep that gives no matrix.
[[nodiscard]] std::optional<Sweep> filter_sweep_next(Sweep sweep, const iir::Filter& filter,
                                                     const measurement::Measurement& sampling_rate);

// The filtered sweeps in sweep order, each with the set's sampling rate; a sweep that gives no
// matrix is left out. Sweeps run in parallel, each through filter_sweep_next.
std::vector<Sweep> filter_sweeps(SweepSet set, const iir::Filter& filter);

}  // namespace norvane
