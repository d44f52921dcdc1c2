// XY graphs: binning y by x, the per-bin mean and deviation, and the accessors of the chart.
#include "norvane/data/xy_graph.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "measurement/saturate.hpp"
#include "memory/memory.hpp"
#include "norvane/data/extremes.hpp"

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

}  // namespace

std::optional<XyGraph> build_xy_graph(Amm x, Amm y, std::size_t bins) {
  if (bins == 0 || bins > max_xy_bins) return std::nullopt;
  const Matrix& xs = x.matrix.data.read();
  const Matrix& ys = y.matrix.data.read();

  const Eigen::Index pairs = std::min(xs.rows(), ys.rows());
  const Eigen::Index cols = std::min(xs.cols(), ys.cols());
  // The means and the deviations: two doubles per row pair and bin.
  if (!memory::admit_array(static_cast<std::uint64_t>(pairs) * 2, bins * sizeof(double)))
    return std::nullopt;
  const double smallest = min_value(x).value;
  const double largest = max_value(x).value;
  const double step = (largest - smallest) / static_cast<double>(bins);

  const auto b = static_cast<Eigen::Index>(bins);
  Matrix means(pairs, b);
  Matrix stds(pairs, b);
  std::vector<Bin> acc(bins);
  for (Eigen::Index i = 0; i < pairs; ++i) {
    std::fill(acc.begin(), acc.end(), Bin{});
    for (Eigen::Index j = 0; j < cols; ++j) {
      // NaN quotients (a NaN x, or a step of 0) fall into bin 0; the largest x into the last.
      const double v = std::floor((xs(i, j) - smallest) / step);
      const std::size_t k = std::min(measurement::saturating_size(v), bins - 1);
      acc[k].add(ys(i, j));
    }
    for (Eigen::Index k = 0; k < b; ++k) {
      means(i, k) = acc[static_cast<std::size_t>(k)].mean();
      stds(i, k) = acc[static_cast<std::size_t>(k)].std();
    }
  }

  XyGraph g;
  g.x_axis = measurement::MeasurementRange{smallest, largest, step, x.matrix.prefix,
                                           std::move(x.matrix.uom)};
  g.means = Measurement2D{measurement::SharedMatrix(std::move(means)), y.matrix.prefix,
                          std::move(y.matrix.uom)};
  g.stds = Measurement2D{measurement::SharedMatrix(std::move(stds)), y.matrix.prefix, {}};
  return g;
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
