#include "norvane/data/filter_rows.hpp"

#include <span>
#include <utility>

namespace norvane {
namespace {

// One row through its own copy of the filter, started in the steady state of its first
// sample; nothing passes from one row to the next.
std::vector<double> filter_row_next(std::span<const double> row, const iir::Filter& filter) {
  const double x0 = row.empty() ? 0.0 : row.front();
  iir::Filter copy = iir::filter_reset(filter, x0);
  return iir::filter_process(copy, row);
}

}  // namespace

std::vector<std::vector<double>> filter_rows(const measurement::Measurement2D& matrix,
                                             const iir::Filter& filter) {
  const measurement::Matrix& data = matrix.data.read();
  const auto cols = static_cast<std::size_t>(data.cols());
  std::vector<std::vector<double>> out;
  out.reserve(static_cast<std::size_t>(data.rows()));
  for (Eigen::Index r = 0; r < data.rows(); ++r) {
    out.push_back(filter_row_next(std::span<const double>(data.row(r).data(), cols), filter));
  }
  return out;
}

std::optional<measurement::Measurement2D> filter_measurement2d(measurement::Measurement2D matrix,
                                                               iir::Filter filter) {
  const measurement::Matrix& data = matrix.data.read();
  if (data.rows() == 0) return std::nullopt;
  // Filtered rows go straight into the new array: one copy per row, not two.
  const auto cols = static_cast<std::size_t>(data.cols());
  measurement::Matrix out(data.rows(), data.cols());
  for (Eigen::Index r = 0; r < data.rows(); ++r) {
    const std::vector<double> y =
        filter_row_next(std::span<const double>(data.row(r).data(), cols), filter);
    std::copy(y.begin(), y.end(), out.row(r).data());
  }
  return measurement::Measurement2D{measurement::SharedMatrix(std::move(out)), matrix.prefix,
                                    std::move(matrix.uom)};
}

std::vector<Sweep> filter_sweeps(SweepSet set, const iir::Filter& filter) {
  std::vector<Sweep> out;
  out.reserve(set.sweeps.size());
  for (Sweep& sweep : set.sweeps) {
    auto filtered = filter_measurement2d(std::move(sweep.data), filter);
    if (!filtered) continue;
    out.push_back(Sweep{std::move(*filtered), set.sampling_rate});
  }
  return out;
}

}  // namespace norvane
