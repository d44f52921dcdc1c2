#pragma once
// The matrix type of the analysis. The structural operations that belong to it (stacking,
// windows by column and by time, union and selection by unit) have headers of their own,
// included here; row statistics, extremes and the XY graph are in row_statistics.hpp,
// extremes.hpp and xy_graph.hpp.
#include <string>

#include "measurement/measurement2d.hpp"
#include "norvane/data/stack_rows.hpp"
#include "norvane/data/time_window.hpp"
#include "norvane/data/unit_groups.hpp"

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

}  // namespace norvane
