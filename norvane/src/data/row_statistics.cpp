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

// For each row i, the sum over its blocks of block(i, samples of the block).
template <class Block>
Vector row_sums(const Matrix& m, Block block) {
  const Eigen::Index rows = m.rows();
  const Eigen::Index cols = m.cols();
  const auto step = static_cast<Eigen::Index>(row_sum_block);
  const Eigen::Index blocks = (cols + step - 1) / step;
  std::vector<double> partial(static_cast<std::size_t>(rows * blocks));
  tbb::parallel_for(tbb::blocked_range<Eigen::Index>(0, rows * blocks),
                    [&](const tbb::blocked_range<Eigen::Index>& r) {
                      for (Eigen::Index k = r.begin(); k != r.end(); ++k) {
                        const Eigen::Index i = k / blocks;
                        const Eigen::Index begin = (k % blocks) * step;
                        const Eigen::Index end = std::min(cols, begin + step);
                        const std::span<const double> x(m.data() + i * cols + begin,
                                                        static_cast<std::size_t>(end - begin));
                        partial[static_cast<std::size_t>(k)] = block(i, x);
                      }
                    });
  Vector sums(rows);
  for (Eigen::Index i = 0; i < rows; ++i)
    sums[i] = blocks_sum(std::span<const double>(partial).subspan(
        static_cast<std::size_t>(i * blocks), static_cast<std::size_t>(blocks)));
  return sums;
}

Vector means_of(const Matrix& m) {
  Vector means = row_sums(m, [](Eigen::Index, std::span<const double> x) { return block_sum(x); });
  for (Eigen::Index i = 0; i < means.size(); ++i)
    means[i] = mean_of_sum(means[i], static_cast<std::size_t>(m.cols()));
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
  Vector stds = row_sums(
      m, [&](Eigen::Index i, std::span<const double> x) { return block_square_sum(x, means[i]); });
  for (Eigen::Index i = 0; i < stds.size(); ++i)
    stds[i] = std_of_square_sum(stds[i], static_cast<std::size_t>(m.cols()));
  return per_row(a, std::move(stds));
}

double block_sum(std::span<const double> block, double from) {
  double sum = from;
  for (const double v : block) sum += v;
  return sum;
}

double block_square_sum(std::span<const double> block, double mean, double from) {
  double sum = from;
  for (const double v : block) {
    const double d = v - mean;
    sum += d * d;
  }
  return sum;
}

double blocks_sum(std::span<const double> block_sums) {
  double sum = 0.0;
  for (const double b : block_sums) sum += b;
  return sum;
}

double mean_of_sum(double sum, std::size_t n) {
  return n == 0 ? std::numeric_limits<double>::quiet_NaN() : sum / static_cast<double>(n);
}

double std_of_square_sum(double square_sum, std::size_t n) {
  // As Eigen's signed count less one: one sample gives 0 / 0.
  const auto degrees = static_cast<double>(static_cast<Eigen::Index>(n) - 1);
  return n == 0 ? std::numeric_limits<double>::quiet_NaN() : std::sqrt(square_sum / degrees);
}

}  // namespace norvane
