#pragma once
// The chart layouts: one or two time grids, log-log, bars and error bars, and the x slider.
#include <optional>
#include <string>
#include <vector>

#include "voluk/options.hpp"

namespace voluk {

// One grid of a recording chart: its traces (axis indices already set), the y title and the
// smallest and largest data value (+inf and −inf when the grid holds no data).
struct Panel {
  std::vector<Serie> series;
  std::string y_name;
  double y_min = 0.0;
  double y_max = 0.0;
};

// The time axis of a recording chart, from 0 to x_max.
struct XExtent {
  std::string x_name;
  double x_max = 0.0;
};

// One grid with a time axis; each y axis gets a margin of a tenth of the data's span.
Options single_grid_options(Panel panel, XExtent x);
// Two stacked grids sharing the time axis; the top panel's series come first.
Options dual_grid_options(Panel top, Panel bottom, XExtent x);
// Log-log axes over the finite positive values (a zero or negative value has no place on a log
// axis). None when there is no series or the first one holds no points.
std::optional<Options> log_log_options(std::vector<Serie> series, std::string x_name,
                                       std::string y_name);
// Bars over a category axis, no sliders.
Options bar_options(std::vector<Serie> series, std::optional<std::vector<double>> categories,
                    std::string x_name, std::string y_name);
// bar_options drawn by the page's "xy_graph_render_function".
Options error_bar_options(std::vector<Serie> series, std::optional<std::vector<double>> categories,
                          std::string x_name, std::string y_name);
// The "dataZoomX" slider opened on [start, end]; everything else unchanged.
Options with_x_zoom(Options options, double start, double end);

}  // namespace voluk
