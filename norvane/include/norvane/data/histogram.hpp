#pragma once
// Histograms: per-row counts of the samples that fall strictly between min and max, in equal
// bins. The count rows of sweep sets are stacked by transformation_ast/histogram.hpp.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "measurement/measurement.hpp"
#include "measurement/measurement2d.hpp"
#include "measurement/shared_array.hpp"
#include "norvane/data/row_source.hpp"

namespace norvane {

// The arguments of hist(bins, min, max), in the data's own prefix and unit.
struct HistArgs {
  std::uint64_t bins = 0;
  double min = 0.0;
  double max = 0.0;
};

using CountMatrix = Eigen::Matrix<std::uint32_t, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

struct Histogram {
  // start = min, end = max, step = bin width, with the data's prefix and unit.
  measurement::MeasurementRange x_axis;
  // One row per data row, one column per bin.
  measurement::Shared<CountMatrix> counts;
};

// Largest bin count a histogram is built with; a user-typed count above it gives no result.
inline constexpr std::uint64_t max_histogram_bins = 1'000'000;

// The one rule on a user-typed bin count, applied by every histogram before it allocates:
// at least 1 and at most max_histogram_bins.
inline constexpr bool histogram_bins_in_bounds(std::uint64_t bins) {
  return bins >= 1 && bins <= max_histogram_bins;
}

// A shared copy of the counts (not copied), and a copy of the x axis.
inline measurement::Shared<CountMatrix> histogram_counts(const Histogram& h) {
  return h.counts;
}
inline measurement::MeasurementRange get_x_axis(const Histogram& h) {
  return h.x_axis;
}

// Counts every row of the matrix. None for a bin count out of bounds, or counts that would not
// fit in memory.
[[nodiscard]] std::optional<Histogram> row_histograms(measurement::Measurement2D matrix,
                                                      const HistArgs& args);
// The same over rows read a run at a time, with the rows' prefix and unit.
[[nodiscard]] std::optional<Histogram> row_histograms(const RowSource& rows, const HistArgs& args);

}  // namespace norvane
