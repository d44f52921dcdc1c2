#pragma once
// XY graphs: y samples binned by the x sample of the same moment, each bin summarised by the
// mean and sample standard deviation of its y values.
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "measurement/measurement.hpp"
#include "measurement/measurement2d.hpp"
#include "norvane/data/amm.hpp"
#include "norvane/data/row_source.hpp"

namespace norvane {

struct XyGraph {
  // Unit and prefix of x; start and end are the smallest and largest x, step the bin width.
  measurement::MeasurementRange x_axis;
  measurement::Measurement2D means;  // (row pairs, bins), prefix and unit of y
  measurement::Measurement2D stds;   // same shape, prefix of y, no unit factors
};

// Largest number of bins an XY graph is built with; more gives no graph.
inline constexpr std::size_t max_xy_bins = 1'000'000;

// y binned by x into `bins` bins, row pair by row pair. This is where the bin count is
// decided: none for 0 bins, more than max_xy_bins, or means that would not fit in memory.
[[nodiscard]] std::optional<XyGraph> build_xy_graph(Amm x, Amm y, std::size_t bins);
// The same over rows read a run at a time, with the rows' prefixes and units.
[[nodiscard]] std::optional<XyGraph> build_xy_graph(const RowSource& x, const RowSource& y,
                                                    std::size_t bins);

// Pairs (means[i][k], stds[i][k]), one inner list per row.
std::vector<std::vector<std::pair<double, double>>> xy_graph_mean_std_pairs(const XyGraph& g);
inline measurement::Measurement2D xy_graph_means(const XyGraph& g) {
  return g.means;
}
// A copy of a range: the x axis of an XY graph or a histogram.
inline measurement::MeasurementRange measurement_range_clone(
    const measurement::MeasurementRange& r) {
  return r;
}
// The range's values (the lower bin edges of an x axis); empty when the step is 0, none when
// the range is too long to materialise.
[[nodiscard]] std::optional<measurement::Measurement1D> range_copy_to_measurement1d(
    const measurement::MeasurementRange& r);

}  // namespace norvane
