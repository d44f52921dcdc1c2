// Filtering rows and sweeps, each row through its own copy of the filter, in parallel.
#include "norvane/data/filter_rows.hpp"

#include <tbb/parallel_for.h>

#include <span>
#include <utility>

namespace norvane {

void filter_rows(const measurement::Matrix& in, const iir::Filter& filter,
                 measurement::Matrix& out) {
  const auto cols = static_cast<std::size_t>(in.cols());
  // Rows are independent and each writes only its own row, so any split gives the same bits.
  tbb::parallel_for(Eigen::Index{0}, in.rows(), [&](Eigen::Index r) {
    const std::span<const double> row(in.row(r).data(), cols);
    // Started in the steady state of the row's own first sample; nothing passes between rows.
    iir::Filter copy = iir::filter_reset(filter, row.empty() ? 0.0 : row.front());
    iir::filter_process_into(copy, row, std::span<double>(out.row(r).data(), cols));
  });
}

std::optional<measurement::Measurement2D> filter_measurement2d(measurement::Measurement2D matrix,
                                                               iir::Filter filter) {
  if (matrix.data->rows() == 0) return std::nullopt;
  if (matrix.data.unique()) {
    // Nobody else holds the samples: each row is filtered over itself, and no new array is
    // allocated or faulted in.
    measurement::Matrix& data = matrix.data.write();
    filter_rows(data, filter, data);
    return matrix;
  }
  const measurement::Matrix& data = matrix.data.read();
  measurement::Matrix out(data.rows(), data.cols());
  filter_rows(data, filter, out);
  return measurement::Measurement2D{measurement::SharedMatrix(std::move(out)), matrix.prefix,
                                    std::move(matrix.uom)};
}

std::vector<Sweep> filter_sweeps(SweepSet set, const iir::Filter& filter) {
  std::vector<std::optional<measurement::Measurement2D>> filtered(set.sweeps.size());
  tbb::parallel_for(std::size_t{0}, set.sweeps.size(), [&](std::size_t i) {
    filtered[i] = filter_measurement2d(std::move(set.sweeps[i].data), filter);
  });
  std::vector<Sweep> out;
  out.reserve(set.sweeps.size());
  for (auto& m : filtered)
    if (m) out.push_back(Sweep{std::move(*m), set.sampling_rate});
  return out;
}

}  // namespace norvane
