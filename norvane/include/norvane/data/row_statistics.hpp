#pragma once
// Per-row mean and sample standard deviation of a matrix.
#include "measurement/measurement.hpp"
#include "norvane/data/amm.hpp"

namespace norvane {

// Per-row mean and sample standard deviation (n − 1), in the matrix's prefix and unit. A row
// without samples has mean and deviation NaN; a row of one sample has deviation NaN. The sums
// run in parallel and equal the same sums for any number of threads.
measurement::Measurement1D row_means(const Amm& a);
measurement::Measurement1D row_stds(const Amm& a);

}  // namespace norvane
