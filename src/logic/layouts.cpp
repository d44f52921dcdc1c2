// The five chart layouts and the x-slider placement.
#include "voluk/layouts.hpp"

#include <cmath>
#include <limits>

namespace voluk {
namespace {

// Margins of the one-grid layouts in percent; grid_new turns each into a text such as "10%". The
// single-grid, log-log and bar layouts all use them.
const SideList single_grid_sides = {
    {Side::Left, 10}, {Side::Right, 7}, {Side::Top, 10}, {Side::Bottom, 12}};

// An x slider on x axis 0 under the grid (bottom 5 against the grid's 12) and a y slider on y axis
// 0 at 95% from the left; with_x_zoom finds the first by its id.
std::vector<DataZoom> single_grid_sliders() {
  return {data_zoom_new("dataZoomX", std::nullopt, std::nullopt, std::vector<std::uint64_t>{0},
                        std::nullopt, std::nullopt,
                        {{Side::Left, 10}, {Side::Right, 7}, {Side::Bottom, 5}}),
          data_zoom_new("dataZoomY", std::nullopt, std::nullopt, std::nullopt,
                        std::vector<std::uint64_t>{0}, std::nullopt,
                        {{Side::Left, 95}, {Side::Top, 10}, {Side::Bottom, 10}})};
}

// The data range widened by a tenth of its span (of its magnitude when flat, 10 when flat at
// zero), so a trace never lies on the frame.
std::pair<double, double> y_range(double y_min, double y_max) {
  const double span = y_max - y_min;
  // Worked: 2 to 12 gives margin 1 and range 1 to 13; flat at -5 gives margin 0.5 and range -5.5
  // to -4.5; flat at 0 gives range -10 to 10.
  const double tenth = (span != 0.0 ? span : std::abs(y_min)) / 10.0;
  const double margin = tenth != 0.0 ? tenth : 10.0;
  return {y_min - margin, y_max + margin};
}

Axis recording_y_axis(const Panel& panel, std::optional<std::uint64_t> grid_index) {
  const auto [lo, hi] = y_range(panel.y_min, panel.y_max);
  return axis_new(AxisType::Value, grid_index, lo, hi, std::nullopt, panel.y_name);
}

// The filter of the log axes: zero, negatives, infinities and NaN all fail it.
bool finite_positive(double v) {
  return std::isfinite(v) && v > 0.0;
}

}  // namespace

Options single_grid_options(Panel panel, XExtent x) {
  Options o;
  o.grid = std::vector<Grid>{grid_new(single_grid_sides)};
  o.dataZoom = single_grid_sliders();
  o.xAxis.push_back(
      axis_new(AxisType::Value, std::nullopt, 0.0, x.x_max, std::nullopt, std::move(x.x_name)));
  o.yAxis.push_back(recording_y_axis(panel, std::nullopt));
  o.series = std::move(panel.series);
  return o;
}

Options dual_grid_options(Panel top, Panel bottom, XExtent x) {
  Options o;
  // The upper grid spans 5% to 48% of the height and the lower one 52% to 90%.
  o.grid = std::vector<Grid>{
      grid_new({{Side::Left, 10}, {Side::Right, 7}, {Side::Top, 5}, {Side::Bottom, 52}}),
      grid_new({{Side::Left, 10}, {Side::Right, 7}, {Side::Top, 52}, {Side::Bottom, 10}})};
  // One x slider drives both x axes, so zooming time moves both grids together; each grid gets a
  // vertical y slider of its own, on y axis 0 or 1.
  o.dataZoom = std::vector<DataZoom>{
      data_zoom_new("dataZoomX", std::nullopt, std::nullopt, std::vector<std::uint64_t>{0, 1},
                    std::nullopt, std::nullopt,
                    {{Side::Left, 10}, {Side::Right, 7}, {Side::Top, 95}}),
      data_zoom_new("topZoomY", std::nullopt, std::nullopt, std::nullopt,
                    std::vector<std::uint64_t>{0}, Orient::Vertical,
                    {{Side::Left, 95}, {Side::Top, 5}, {Side::Bottom, 52}}),
      data_zoom_new("bottomZoomY", std::nullopt, std::nullopt, std::nullopt,
                    std::vector<std::uint64_t>{1}, Orient::Vertical,
                    {{Side::Left, 95}, {Side::Top, 52}, {Side::Bottom, 10}})};
  // Only the lower grid carries the time title.
  o.xAxis.push_back(axis_new(AxisType::Value, 0, 0.0, x.x_max, std::nullopt, std::nullopt));
  o.xAxis.push_back(axis_new(AxisType::Value, 1, 0.0, x.x_max, std::nullopt, std::move(x.x_name)));
  o.yAxis.push_back(recording_y_axis(top, 0));
  o.yAxis.push_back(recording_y_axis(bottom, 1));
  o.series = std::move(top.series);
  o.series.insert(o.series.end(), std::make_move_iterator(bottom.series.begin()),
                  std::make_move_iterator(bottom.series.end()));
  return o;
}

// No options when there are no series or when the first series holds points without rows. When the
// first series is not of points, the x bounds stay unset.
std::optional<Options> log_log_options(std::vector<Serie> series, std::string x_name,
                                       std::string y_name) {
  if (series.empty()) return std::nullopt;
  std::optional<double> x_min;
  std::optional<double> x_max;
  // The x bounds come from the first series alone, as its first and last usable x; they are its
  // extremes only when its rows run in increasing x.
  if (const auto* first = std::get_if<Points>(&series.front().data)) {
    const NumberRows& rows = first->rows;
    if (rows.empty()) return std::nullopt;
    // The first and the last frequency, passing over any that a log axis cannot show.
    for (std::size_t i = 0; i < rows.size() && !x_min; ++i) {
      if (finite_positive(rows.at(i, 0))) x_min = rows.at(i, 0);
    }
    for (std::size_t i = rows.size(); i-- > 0 && !x_max;) {
      if (finite_positive(rows.at(i, 0))) x_max = rows.at(i, 0);
    }
  }
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  // Only values a log axis can show count.
  for (const Serie& s : series) {
    // Each series' plotted column counts; for example, values 0, 2 and 50 give lo 2 and hi 50, so
    // the axis runs from 1.8 to 55.
    if (const auto v = serie_min(s, finite_positive); v && *v < lo) lo = *v;
    if (const auto v = serie_max(s, finite_positive); v && *v > hi) hi = *v;
  }
  Options o;
  o.grid = std::vector<Grid>{grid_new(single_grid_sides)};
  o.dataZoom = single_grid_sliders();
  o.xAxis.push_back(
      axis_new(AxisType::Log, std::nullopt, x_min, x_max, std::nullopt, std::move(x_name)));
  // Without a finite positive value both ends are infinite and written as null.
  o.yAxis.push_back(
      axis_new(AxisType::Log, std::nullopt, 0.9 * lo, 1.1 * hi, std::nullopt, std::move(y_name)));
  o.series = std::move(series);
  return o;
}

// No sliders are set here, so with_x_zoom returns these options unchanged.
Options bar_options(std::vector<Serie> series, std::optional<std::vector<double>> categories,
                    std::string x_name, std::string y_name) {
  Options o;
  o.grid = std::vector<Grid>{grid_new(single_grid_sides)};
  o.xAxis.push_back(axis_new(AxisType::Category, std::nullopt, std::nullopt, std::nullopt,
                             std::move(categories), std::move(x_name)));
  o.yAxis.push_back(axis_new(AxisType::Value, std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt, std::move(y_name)));
  o.series = std::move(series);
  return o;
}

Options error_bar_options(std::vector<Serie> series, std::optional<std::vector<double>> categories,
                          std::string x_name, std::string y_name) {
  Options o =
      bar_options(std::move(series), std::move(categories), std::move(x_name), std::move(y_name));
  o.renderItem = "xy_graph_render_function";
  return o;
}

// Only sliders with the id "dataZoomX" take the new start and end values; the y sliders keep
// theirs, and options without sliders come back as they were.
Options with_x_zoom(Options options, double start, double end) {
  if (options.dataZoom) {
    for (DataZoom& z : *options.dataZoom) {
      if (z.id == "dataZoomX") {
        z.startValue = start;
        z.endValue = end;
      }
    }
  }
  return options;
}

}  // namespace voluk
