// Histograms of the rows of a matrix: one row of bin counts per data row.
#include "norvane/data/histogram.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "memory/memory.hpp"

namespace norvane {
namespace {

// The bin of a quotient (t − min) / width for a sample strictly inside (min, max). Rounding can
// put a sample just below max at `bins`; it belongs to the last bin. The quotient is NaN only
// for an infinite min with an infinite width, which has one meaningful bin: the first.
inline std::size_t bin_index(double q, double binsf, std::size_t bins) {
  if (q >= 0.0 && q < binsf) return static_cast<std::size_t>(q);  // checked: in [0, bins)
  return q >= binsf ? bins - 1 : 0;
}

}  // namespace

std::optional<Histogram> row_histograms(const RowSource& rows, const HistArgs& args) {
  if (!histogram_bins_in_bounds(args.bins)) return std::nullopt;
  const std::size_t bins = static_cast<std::size_t>(args.bins);
  const double binsf = static_cast<double>(args.bins);
  const double min = args.min;
  const double max = args.max;
  const double width = (max - min) / binsf;

  if (!memory::admit_array(rows.rows, bins * sizeof(std::uint32_t))) return std::nullopt;
  CountMatrix counts =
      CountMatrix::Zero(static_cast<Eigen::Index>(rows.rows), static_cast<Eigen::Index>(bins));
  // Counting commutes, so rows in parallel and runs of a row one after another give the counts
  // of the sequential pass.
  tbb::parallel_for(std::size_t{0}, rows.rows, [&](std::size_t r) {
    std::vector<double> buffer = run_buffer(rows);
    std::uint32_t* c = counts.row(static_cast<Eigen::Index>(r)).data();
    const std::size_t run = std::max<std::size_t>(rows.run, 1);
    for (std::size_t from = 0; from < rows.cols; from += run) {
      const std::size_t n = std::min(run, rows.cols - from);
      const double* x = rows.read(r, from, n, buffer.data());
      for (std::size_t i = 0; i < n; ++i) {
        const double t = x[i];
        // Strict on both ends: min, max, anything outside and NaN are not counted.
        if (t > min && t < max) ++c[bin_index((t - min) / width, binsf, bins)];
      }
    }
  });
  return Histogram{measurement::MeasurementRange{min, max, width, rows.prefix, rows.uom},
                   measurement::Shared<CountMatrix>(std::move(counts))};
}

std::optional<Histogram> row_histograms(measurement::Measurement2D matrix, const HistArgs& args) {
  return row_histograms(matrix_rows(matrix), args);
}

}  // namespace norvane
