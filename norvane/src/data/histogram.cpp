// Histograms of the rows of a matrix: one row of bin counts per data row.
#include "norvane/data/histogram.hpp"

#include <cstddef>
#include <utility>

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

std::optional<Histogram> row_histograms(measurement::Measurement2D matrix, const HistArgs& args) {
  if (!histogram_bins_in_bounds(args.bins)) return std::nullopt;
  const std::size_t bins = static_cast<std::size_t>(args.bins);
  const double binsf = static_cast<double>(args.bins);
  const double min = args.min;
  const double max = args.max;
  const double width = (max - min) / binsf;

  const measurement::Matrix& data = matrix.data.read();
  const Eigen::Index rows = data.rows();
  const Eigen::Index cols = data.cols();
  if (!memory::admit_array(static_cast<std::uint64_t>(rows), bins * sizeof(std::uint32_t)))
    return std::nullopt;
  CountMatrix counts = CountMatrix::Zero(rows, static_cast<Eigen::Index>(bins));
  for (Eigen::Index r = 0; r < rows; ++r) {
    const double* x = data.row(r).data();
    std::uint32_t* c = counts.row(r).data();
    for (Eigen::Index i = 0; i < cols; ++i) {
      const double t = x[i];
      // Strict on both ends: min, max, anything outside and NaN are not counted.
      if (t > min && t < max) ++c[bin_index((t - min) / width, binsf, bins)];
    }
  }
  return Histogram{
      measurement::MeasurementRange{min, max, width, matrix.prefix, std::move(matrix.uom)},
      measurement::Shared<CountMatrix>(std::move(counts))};
}

}  // namespace norvane
