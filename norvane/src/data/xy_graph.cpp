// XY graphs: binning y by x, the per-bin mean and deviation, and the accessors of the chart.
#include "norvane/data/xy_graph.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "measurement/saturate.hpp"
#include "memory/memory.hpp"
#include "norvane/data/extremes.hpp"
#include "norvane/rescaler/min_max_rescaler.hpp"

namespace norvane {

using measurement::Matrix;
using measurement::Measurement2D;

namespace {

// Running statistics of one bin, fed in append order: the plain sum for the mean, Welford's
// update for the deviation.
struct Bin {
  std::size_t n = 0;
  double sum = 0.0;
  double m = 0.0;
  double big_m = 0.0;

  void add(double y) {
    ++n;
    sum += y;
    const double previous = m;
    m = previous + (y - previous) / static_cast<double>(n);
    big_m = std::fma(y - m, y - previous, big_m);
  }
  double mean() const { return n == 0 ? 0.0 : sum / static_cast<double>(n); }
  double std() const { return n < 2 ? 0.0 : std::sqrt(big_m / static_cast<double>(n - 1)); }
};

// The extremes of every sample of the rows, as the row-major sequential scan finds them: runs
// are scanned in parallel and combined left to right.
Extremes row_extremes(const RowSource& rows) {
  // Samples in place are scanned in short runs, so that one long row is scanned in parallel too.
  const std::size_t run = std::max<std::size_t>(
      rows.in_place ? std::min<std::size_t>(rows.run, std::size_t{1} << 14) : rows.run, 1);
  const std::size_t runs_per_row = rows.cols / run + (rows.cols % run != 0 ? 1 : 0);
  return tbb::parallel_deterministic_reduce(
      tbb::blocked_range<std::size_t>(0, rows.rows * runs_per_row, 1), Extremes{},
      [&](const tbb::blocked_range<std::size_t>& r, Extremes left) {
        std::vector<double> buffer = run_buffer(rows);
        for (std::size_t k = r.begin(); k != r.end(); ++k) {
          const std::size_t from = (k % runs_per_row) * run;
          const std::size_t n = std::min(run, rows.cols - from);
          left.combine(sample_extremes({rows.read(k / runs_per_row, from, n, buffer.data()), n}));
        }
        return left;
      },
      [](Extremes left, const Extremes& right) {
        left.combine(right);
        return left;
      });
}

}  // namespace

std::optional<XyGraph> build_xy_graph(const RowSource& x, const RowSource& y, std::size_t bins) {
  if (bins == 0 || bins > max_xy_bins) return std::nullopt;

  const std::size_t pairs = std::min(x.rows, y.rows);
  const std::size_t cols = std::min(x.cols, y.cols);
  // The means and the deviations: two doubles per row pair and bin.
  if (!memory::admit_array(static_cast<std::uint64_t>(pairs) * 2, bins * sizeof(double)))
    return std::nullopt;
  const Extremes extremes = row_extremes(x);
  const double smallest = extremes.min;
  const double largest = extremes.max;
  const double step = (largest - smallest) / static_cast<double>(bins);

  const auto b = static_cast<Eigen::Index>(bins);
  Matrix means(static_cast<Eigen::Index>(pairs), b);
  Matrix stds(static_cast<Eigen::Index>(pairs), b);
  std::vector<Bin> acc(bins);
  std::vector<double> x_buffer = run_buffer(x);
  std::vector<double> y_buffer = run_buffer(y);
  // Each bin is fed its y values in column order, a run after the other.
  const std::size_t run = std::max<std::size_t>(std::min(x.run, y.run), 1);
  x_buffer.resize(std::min(x_buffer.size(), run));
  y_buffer.resize(std::min(y_buffer.size(), run));
  for (std::size_t i = 0; i < pairs; ++i) {
    std::fill(acc.begin(), acc.end(), Bin{});
    for (std::size_t from = 0; from < cols; from += run) {
      const std::size_t n = std::min(run, cols - from);
      const double* xs = x.read(i, from, n, x_buffer.data());
      const double* ys = y.read(i, from, n, y_buffer.data());
      for (std::size_t j = 0; j < n; ++j) {
        // NaN quotients (a NaN x, or a step of 0) fall into bin 0; the largest x into the last.
        const double v = std::floor((xs[j] - smallest) / step);
        const std::size_t k = std::min(measurement::saturating_size(v), bins - 1);
        acc[k].add(ys[j]);
      }
    }
    const auto r = static_cast<Eigen::Index>(i);
    for (Eigen::Index k = 0; k < b; ++k) {
      means(r, k) = acc[static_cast<std::size_t>(k)].mean();
      stds(r, k) = acc[static_cast<std::size_t>(k)].std();
    }
  }

  XyGraph g;
  g.x_axis = measurement::MeasurementRange{smallest, largest, step, x.prefix, x.uom};
  g.means = Measurement2D{measurement::SharedMatrix(std::move(means)), y.prefix, y.uom};
  g.stds = Measurement2D{measurement::SharedMatrix(std::move(stds)), y.prefix, {}};
  return g;
}

std::optional<XyGraph> build_xy_graph(Amm x, Amm y, std::size_t bins) {
  return build_xy_graph(matrix_rows(x.matrix), matrix_rows(y.matrix), bins);
}

std::vector<std::vector<std::pair<double, double>>> xy_graph_mean_std_pairs(const XyGraph& g) {
  const Matrix& means = g.means.data.read();
  const Matrix& stds = g.stds.data.read();
  std::vector<std::vector<std::pair<double, double>>> out(static_cast<std::size_t>(means.rows()));
  for (Eigen::Index i = 0; i < means.rows(); ++i) {
    auto& row = out[static_cast<std::size_t>(i)];
    row.reserve(static_cast<std::size_t>(means.cols()));
    for (Eigen::Index k = 0; k < means.cols(); ++k) row.emplace_back(means(i, k), stds(i, k));
  }
  return out;
}

std::optional<measurement::Measurement1D> range_copy_to_measurement1d(
    const measurement::MeasurementRange& r) {
  auto values = measurement::range_to_measurement1d(r);
  if (!values) return std::nullopt;
  return std::move(*values);
}

}  // namespace norvane
