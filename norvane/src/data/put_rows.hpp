#pragma once
// The one way stacked matrices are copied: each part's rows converted to the prefix of the
// first part, written below the rows before them.
#include "measurement/measurement2d.hpp"

namespace norvane {

// The rows of m, times the prefix ratio k (untouched when k is 1), into the rows of out from
// `at` on.
inline void put_rows(measurement::Matrix& out, Eigen::Index at, const measurement::Matrix& m,
                     double k) {
  if (k == 1.0)
    out.middleRows(at, m.rows()) = m;
  else
    out.middleRows(at, m.rows()) = m * k;
}

}  // namespace norvane
