// Filtering rows and sweeps, each row through its own copy of the filter, in parallel.
#include "norvane/data/filter_rows.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <span>
#include <utility>

namespace norvane {

void filter_row_next(std::span<const double> row, const iir::Filter& filter,
                     std::span<double> out) {
  // Started in the steady state of the row's own first sample; nothing passes between rows.
  iir::Filter copy = iir::filter_reset(filter, row.empty() ? 0.0 : row.front());
  iir::filter_process_into(copy, row, out);
}

void filter_row_in_runs(
    std::span<double> out, const iir::Filter& filter, std::size_t run,
    const std::function<void(std::size_t from, std::span<double> part)>& write) {
  if (out.empty()) return;
  run = std::max<std::size_t>(run, 1);
  std::span<double> part = out.first(std::min(run, out.size()));
  write(0, part);
  // The state carried from run to run is the state of one pass over the row.
  iir::Filter copy = iir::filter_reset(filter, part.front());
  iir::filter_process_into(copy, part, part);
  for (std::size_t from = run; from < out.size(); from += run) {
    part = out.subspan(from, std::min(run, out.size() - from));
    write(from, part);
    iir::filter_process_into(copy, part, part);
  }
}

void filter_rows(const measurement::Matrix& in, const iir::Filter& filter,
                 measurement::Matrix& out) {
  const auto cols = static_cast<std::size_t>(in.cols());
  // Rows are independent and each writes only its own row, so any split gives the same bits.
  tbb::parallel_for(Eigen::Index{0}, in.rows(), [&](Eigen::Index r) {
    filter_row_next(std::span<const double>(in.row(r).data(), cols), filter,
                    std::span<double>(out.row(r).data(), cols));
  });
}

std::vector<std::vector<double>> filter_rows(const measurement::Measurement2D& matrix,
                                             const iir::Filter& filter) {
  const measurement::Matrix& in = matrix.data.read();
  const auto cols = static_cast<std::size_t>(in.cols());
  std::vector<std::vector<double>> rows(static_cast<std::size_t>(in.rows()));
  for (Eigen::Index r = 0; r < in.rows(); ++r) {
    std::vector<double>& row = rows[static_cast<std::size_t>(r)];
    row.resize(cols);
    filter_row_next(std::span<const double>(in.row(r).data(), cols), filter, row);
  }
  return rows;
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

std::optional<Sweep> filter_sweep_next(Sweep sweep, const iir::Filter& filter,
                                       const measurement::Measurement& sampling_rate) {
  auto m = filter_measurement2d(std::move(sweep.data), filter);
  if (!m) return std::nullopt;
  return Sweep{std::move(*m), sampling_rate};
}

std::vector<Sweep> filter_sweeps(SweepSet set, const iir::Filter& filter) {
  std::vector<std::optional<Sweep>> filtered(set.sweeps.size());
  tbb::parallel_for(std::size_t{0}, set.sweeps.size(), [&](std::size_t i) {
    filtered[i] = filter_sweep_next(std::move(set.sweeps[i]), filter, set.sampling_rate);
  });
  std::vector<Sweep> out;
  out.reserve(set.sweeps.size());
  for (auto& s : filtered)
    if (s) out.push_back(std::move(*s));
  return out;
}

}  // namespace norvane
