#pragma once
// The chart-option records: a plain tree shaped after the ECharts option object, written as
// compact JSON with every field in declared order and absent values as null.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "voluk/serie.hpp"

namespace voluk {

enum class AxisType { Value, Category, Log };
enum class Orient { Vertical, Horizontal };
enum class Side { Right, Left, Top, Bottom };

std::string_view axis_type_text(AxisType type);  // "value", "category", "log"
std::string_view orient_text(Orient orient);     // "vertical", "horizontal"

// (side, percent) pairs, each side at most once.
using SideList = std::vector<std::pair<Side, std::uint64_t>>;

// The percent text of that side ("10%"), or absent when the list has no pair for it.
std::optional<std::string> side_percent(const SideList& sides, Side side);

struct Axis {
  std::string type;
  std::optional<std::uint64_t> gridIndex;
  std::optional<double> min;
  std::optional<double> max;
  std::optional<std::vector<double>> data;
  std::optional<std::string> name;
  std::string nameLocation = "center";
  std::uint64_t nameGap = 35;
  friend bool operator==(const Axis&, const Axis&) = default;
};
template <class Visit>
void fields(const Axis& a, Visit&& visit) {
  visit("type", a.type);
  visit("gridIndex", a.gridIndex);
  visit("min", a.min);
  visit("max", a.max);
  visit("data", a.data);
  visit("name", a.name);
  visit("nameLocation", a.nameLocation);
  visit("nameGap", a.nameGap);
}

Axis axis_new(AxisType type, std::optional<std::uint64_t> gridIndex, std::optional<double> min,
              std::optional<double> max, std::optional<std::vector<double>> data,
              std::optional<std::string> name);

struct Grid {
  std::optional<std::string> left;
  std::optional<std::string> right;
  std::optional<std::string> top;
  std::optional<std::string> bottom;
  friend bool operator==(const Grid&, const Grid&) = default;
};
template <class Visit>
void fields(const Grid& g, Visit&& visit) {
  visit("left", g.left);
  visit("right", g.right);
  visit("top", g.top);
  visit("bottom", g.bottom);
}

Grid grid_new(const SideList& sides);

struct DataZoom {
  std::string id;
  std::string type = "slider";
  std::optional<double> startValue;
  std::optional<double> endValue;
  std::optional<std::vector<std::uint64_t>> xAxisIndex;
  std::optional<std::vector<std::uint64_t>> yAxisIndex;
  std::string filterMode = "none";
  std::optional<std::string> orient;
  std::optional<std::string> right;
  std::optional<std::string> left;
  std::optional<std::string> top;
  std::optional<std::string> bottom;
  friend bool operator==(const DataZoom&, const DataZoom&) = default;
};
template <class Visit>
void fields(const DataZoom& z, Visit&& visit) {
  visit("id", z.id);
  visit("type", z.type);
  visit("startValue", z.startValue);
  visit("endValue", z.endValue);
  visit("xAxisIndex", z.xAxisIndex);
  visit("yAxisIndex", z.yAxisIndex);
  visit("filterMode", z.filterMode);
  visit("orient", z.orient);
  visit("right", z.right);
  visit("left", z.left);
  visit("top", z.top);
  visit("bottom", z.bottom);
}

DataZoom data_zoom_new(std::string id, std::optional<double> startValue,
                       std::optional<double> endValue,
                       std::optional<std::vector<std::uint64_t>> xAxisIndex,
                       std::optional<std::vector<std::uint64_t>> yAxisIndex,
                       std::optional<Orient> orient, const SideList& sides);

// Default-constructed, these are the fixed toolbox (box zoom, restore, save as image) and
// the fixed tooltip that every chart carries.
struct DataZoomFeature {
  std::string yAxisIndex;
  friend bool operator==(const DataZoomFeature&, const DataZoomFeature&) = default;
};
template <class Visit>
void fields(const DataZoomFeature& f, Visit&& visit) {
  visit("yAxisIndex", f.yAxisIndex);
}
struct EmptyFeature {
  friend bool operator==(const EmptyFeature&, const EmptyFeature&) = default;
};
template <class Visit>
void fields(const EmptyFeature&, Visit&&) {}
struct ToolboxFeature {
  DataZoomFeature dataZoom;
  EmptyFeature restore;
  EmptyFeature saveAsImage;
  friend bool operator==(const ToolboxFeature&, const ToolboxFeature&) = default;
};
template <class Visit>
void fields(const ToolboxFeature& f, Visit&& visit) {
  visit("dataZoom", f.dataZoom);
  visit("restore", f.restore);
  visit("saveAsImage", f.saveAsImage);
}
struct Toolbox {
  ToolboxFeature feature;
  friend bool operator==(const Toolbox&, const Toolbox&) = default;
};
template <class Visit>
void fields(const Toolbox& t, Visit&& visit) {
  visit("feature", t.feature);
}
struct Tooltip {
  std::string formatter = "{b}: {c}";
  friend bool operator==(const Tooltip&, const Tooltip&) = default;
};
template <class Visit>
void fields(const Tooltip& t, Visit&& visit) {
  visit("formatter", t.formatter);
}

struct Options {
  std::optional<std::vector<Grid>> grid;
  bool animation = false;
  Toolbox toolbox;
  std::optional<std::vector<DataZoom>> dataZoom;
  std::vector<Axis> xAxis;
  std::vector<Axis> yAxis;
  std::vector<Serie> series;
  Tooltip tooltip;
  std::optional<std::string> renderItem;
  friend bool operator==(const Options&, const Options&) = default;
};
template <class Visit>
void fields(const Options& o, Visit&& visit) {
  visit("grid", o.grid);
  visit("animation", o.animation);
  visit("toolbox", o.toolbox);
  visit("dataZoom", o.dataZoom);
  visit("xAxis", o.xAxis);
  visit("yAxis", o.yAxis);
  visit("series", o.series);
  visit("tooltip", o.tooltip);
  visit("renderItem", o.renderItem);
}

// A deep copy: every list, text and number copied, so the copy shares no storage with `o` (the
// history keeps such copies of the charts it is given).
Options options_clone(const Options& o);

void append_json(std::string& out, const Axis& axis);
void append_json(std::string& out, const Grid& grid);
void append_json(std::string& out, const DataZoom& zoom);
void append_json(std::string& out, const Toolbox& toolbox);
void append_json(std::string& out, const Tooltip& tooltip);
void append_json(std::string& out, const Options& options);
// The parts of an Options' text around its series: everything up to "series": (the list not
// begun) and everything after the list.
void append_json_head(std::string& out, const Options& options);
void append_json_tail(std::string& out, const Options& options);
// How many numbers the data holds (the measure of a series' text).
std::size_t serie_numbers(const SerieData& data);
// The texts that a chart's series are written with (the recent numbers of each writing
// thread), kept by the writer of an answer's batches from one batch to the next.
struct ChartTexts;
std::shared_ptr<ChartTexts> chart_texts(const Options& chart);
// Series [first, last) written on the pool, one piece each appended to `pieces`, each but the
// list's first (index 0) led by its comma; with texts of their own when none are given.
void append_series_pieces(std::vector<std::string>& pieces, const std::vector<Serie>& series,
                          std::size_t first, std::size_t last, ChartTexts* texts = nullptr);
// The same text as consecutive pieces, continued from pieces.back() (one is added when there is
// none): a large chart's series are written in parallel, each into its own piece.
void append_json_pieces(std::vector<std::string>& pieces, const Options& options);
// The pieces joined in order, copied in parallel into one string of the exact size.
std::string join_pieces(std::vector<std::string> pieces);

// The compact JSON text of a record.
template <class Record>
std::string to_json(const Record& record) {
  std::string out;
  append_json(out, record);
  return out;
}

}  // namespace voluk
