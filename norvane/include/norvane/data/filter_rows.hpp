#pragma once
// Filtering of matrices and sweeps: every row is its own signal, run forward through a fresh
// copy of the filter reset to the row's first sample. The given filter is never run.
#include <optional>
#include <vector>

#include "iir/filter.hpp"
#include "measurement/measurement2d.hpp"
#include "norvane/data/sweep.hpp"

namespace norvane {

// The filtered rows, in row order.
std::vector<std::vector<double>> filter_rows(const measurement::Measurement2D& matrix,
                                             const iir::Filter& filter);

// Same rows, prefix and unit, filtered values. None for a matrix without rows.
std::optional<measurement::Measurement2D> filter_measurement2d(measurement::Measurement2D matrix,
                                                               iir::Filter filter);

// The filtered sweeps in sweep order, each with the set's sampling rate; a sweep that gives no
// matrix is left out.
std::vector<Sweep> filter_sweeps(SweepSet set, const iir::Filter& filter);

}  // namespace norvane
