// Per-row means and sample standard deviations, summed in fixed blocks.
#include "norvane/data/row_statistics.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace norvane {

using measurement::Matrix;
using measurement::Measurement1D;
using measurement::SharedVector;
using measurement::Vector;

namespace {

// Row sums are taken in fixed blocks of sum_block samples, each block left to right, then the
// block sums left to right: the same bits for any number of threads (a row of one block sums
// exactly as a plain loop), and the blocks of all rows run in parallel.
constexpr Eigen::Index sum_block = Eigen::Index{1} << 15;

// For each row i, the sum over its samples v of term(i, v).
template <class Term>
Vector row_sums(const Matrix& m, Term term) {
  const Eigen::Index rows = m.rows();
  const Eigen::Index cols = m.cols();
  const Eigen::Index blocks = (cols + sum_block - 1) / sum_block;
  std::vector<double> partial(static_cast<std::size_t>(rows * blocks));
  tbb::parallel_for(tbb::blocked_range<Eigen::Index>(0, rows * blocks),
                    [&](const tbb::blocked_range<Eigen::Index>& r) {
                      for (Eigen::Index k = r.begin(); k != r.end(); ++k) {
                        const Eigen::Index i = k / blocks;
                        const Eigen::Index begin = (k % blocks) * sum_block;
                        const Eigen::Index end = std::min(cols, begin + sum_block);
                        const double* x = m.data() + i * cols;
                        double sum = 0.0;
                        for (Eigen::Index j = begin; j < end; ++j) sum += term(i, x[j]);
                        partial[static_cast<std::size_t>(k)] = sum;
                      }
                    });
  Vector sums(rows);
  for (Eigen::Index i = 0; i < rows; ++i) {
    double sum = 0.0;
    for (Eigen::Index b = 0; b < blocks; ++b)
      sum += partial[static_cast<std::size_t>(i * blocks + b)];
    sums[i] = sum;
  }
  return sums;
}

Vector means_of(const Matrix& m) {
  Vector means = row_sums(m, [](Eigen::Index, double v) { return v; });
  const auto n = static_cast<double>(m.cols());
  for (Eigen::Index i = 0; i < means.size(); ++i)
    means[i] = m.cols() == 0 ? std::numeric_limits<double>::quiet_NaN() : means[i] / n;
  return means;
}

Measurement1D per_row(const Amm& a, Vector values) {
  return Measurement1D{a.matrix.uom, SharedVector(std::move(values)), a.matrix.prefix};
}

}  // namespace

Measurement1D row_means(const Amm& a) {
  return per_row(a, means_of(a.matrix.data.read()));
}

Measurement1D row_stds(const Amm& a) {
  const Matrix& m = a.matrix.data.read();
  const Vector means = means_of(m);
  Vector stds = row_sums(m, [&](Eigen::Index i, double v) {
    const double d = v - means[i];
    return d * d;
  });
  // One sample gives 0 / 0 = NaN; no sample has no deviation at all.
  const auto degrees = static_cast<double>(m.cols() - 1);
  for (Eigen::Index i = 0; i < stds.size(); ++i)
    stds[i] =
        m.cols() == 0 ? std::numeric_limits<double>::quiet_NaN() : std::sqrt(stds[i] / degrees);
  return per_row(a, std::move(stds));
}

}  // namespace norvane
