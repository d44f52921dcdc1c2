#pragma once
// Filtering of matrices and sweeps: every row is its own signal, run forward through a fresh
// copy of the filter reset to the row's first sample. The given filter is never run.
#include <optional>
#include <vector>

#include "iir/filter.hpp"
#include "measurement/measurement2d.hpp"
#include "norvane/data/sweep.hpp"

namespace norvane {

// Writes every filtered row of `in` into the same row of `out`, which must have in's shape and
// may be `in` itself. Rows run in parallel; the result equals filtering one row after another.
void filter_rows(const measurement::Matrix& in, const iir::Filter& filter,
                 measurement::Matrix& out);

// Same rows, prefix and unit, filtered values; in place when the matrix is not shared. None for
// a matrix without rows.
[[nodiscard]] std::optional<measurement::Measurement2D> filter_measurement2d(measurement::Measurement2D matrix,
                                                               iir::Filter filter);

// The filtered sweeps in sweep order, each with the set's sampling rate; a sweep that gives no
// matrix is left out. Sweeps run in parallel.
std::vector<Sweep> filter_sweeps(SweepSet set, const iir::Filter& filter);

}  // namespace norvane
