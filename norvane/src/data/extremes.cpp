// The extremes of a matrix, scanned in parallel runs.
#include "norvane/data/extremes.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <cstddef>

#include "norvane/rescaler/min_max_rescaler.hpp"

namespace norvane {

using measurement::Matrix;
using measurement::Measurement;

namespace {

// Row-major scan in contiguous runs; a run's extremes replace those to their left only when
// strictly better, so NaN and ties keep the earlier sample, as a sequential scan does.
Extremes matrix_extremes(const Matrix& m) {
  const double* p = m.data();
  const std::size_t n = static_cast<std::size_t>(m.size());
  return tbb::parallel_deterministic_reduce(
      tbb::blocked_range<std::size_t>(0, n, 1 << 14), Extremes{},
      [&](const tbb::blocked_range<std::size_t>& r, Extremes left) {
        left.combine(sample_extremes({p + r.begin(), r.size()}));
        return left;
      },
      [](Extremes left, const Extremes& right) {
        left.combine(right);
        return left;
      });
}

}  // namespace

Measurement max_value(const Amm& a) {
  return Measurement{matrix_extremes(a.matrix.data.read()).max, a.matrix.prefix, a.matrix.uom};
}

Measurement min_value(const Amm& a) {
  return Measurement{matrix_extremes(a.matrix.data.read()).min, a.matrix.prefix, a.matrix.uom};
}

}  // namespace norvane
