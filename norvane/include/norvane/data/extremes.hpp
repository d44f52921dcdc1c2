#pragma once
// The largest and the smallest sample of a matrix.
#include "measurement/measurement.hpp"
#include "norvane/data/amm.hpp"

namespace norvane {

// Largest / smallest sample that is not NaN, in the matrix's prefix and unit; −∞ / +∞ when
// there is none. Parallel; equals the row-major sequential scan.
measurement::Measurement max_value(const Amm& a);
measurement::Measurement min_value(const Amm& a);

}  // namespace norvane
