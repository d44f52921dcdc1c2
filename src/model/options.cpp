// The chart-option records and their JSON in declared field order.
#include "voluk/options.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include "memory/large_block.hpp"
#include "number_texts.hpp"
#include "record_writer.hpp"
#include "voluk/json.hpp"

namespace voluk {

std::string_view axis_type_text(AxisType type) {
  switch (type) {
    case AxisType::Value:
      return "value";
    case AxisType::Category:
      return "category";
    case AxisType::Log:
      return "log";
  }
  return "value";
}

std::string_view orient_text(Orient orient) {
  return orient == Orient::Vertical ? "vertical" : "horizontal";
}

std::optional<std::string> side_percent(const SideList& sides, Side side) {
  for (const auto& [s, percent] : sides) {
    if (s == side) return std::to_string(percent) + "%";
  }
  return std::nullopt;
}

Axis axis_new(AxisType type, std::optional<std::uint64_t> gridIndex, std::optional<double> min,
              std::optional<double> max, std::optional<std::vector<double>> data,
              std::optional<std::string> name) {
  Axis axis;
  axis.type = axis_type_text(type);
  axis.gridIndex = gridIndex;
  axis.min = min;
  axis.max = max;
  axis.data = std::move(data);
  axis.name = std::move(name);
  return axis;
}

Options options_clone(const Options& o) {
  // Every member is a value but the x values that the traces of one window share: the copy
  // constructor copies the rest down to its numbers, and each shared column is copied here.
  Options copy = o;
  for (Serie& s : copy.series) {
    std::visit(
        [](auto& d) {
          if constexpr (requires { d.rows.first; }) {
            if (d.rows.first) d.rows.first = std::make_shared<const NumberValues>(*d.rows.first);
          }
        },
        s.data);
  }
  return copy;
}

Grid grid_new(const SideList& sides) {
  return Grid{side_percent(sides, Side::Left), side_percent(sides, Side::Right),
              side_percent(sides, Side::Top), side_percent(sides, Side::Bottom)};
}

DataZoom data_zoom_new(std::string id, std::optional<double> startValue,
                       std::optional<double> endValue,
                       std::optional<std::vector<std::uint64_t>> xAxisIndex,
                       std::optional<std::vector<std::uint64_t>> yAxisIndex,
                       std::optional<Orient> orient, const SideList& sides) {
  DataZoom zoom;
  zoom.id = std::move(id);
  zoom.startValue = startValue;
  zoom.endValue = endValue;
  zoom.xAxisIndex = std::move(xAxisIndex);
  zoom.yAxisIndex = std::move(yAxisIndex);
  if (orient) zoom.orient = std::string(orient_text(*orient));
  zoom.right = side_percent(sides, Side::Right);
  zoom.left = side_percent(sides, Side::Left);
  zoom.top = side_percent(sides, Side::Top);
  zoom.bottom = side_percent(sides, Side::Bottom);
  return zoom;
}

namespace {

using record_writer::write_field;
using record_writer::write_record;
using record_writer::write_value;

// Large charts write their series on the pool, each into a piece of its own that follows the
// text so far; joined in order, the pieces are the text of a sequential pass.
void write_series(std::vector<std::string>& pieces, const std::vector<Serie>& series) {
  constexpr std::size_t parallel_from = 1 << 15;  // numbers in all series
  std::size_t total = 0;
  for (const Serie& s : series) total += serie_numbers(s.data);
  if (series.size() < 2 || total < parallel_from) return write_value(pieces.back(), series);
  pieces.back() += '[';
  append_series_pieces(pieces, series, 0, series.size());
  pieces.emplace_back("]");
}

}  // namespace

std::size_t serie_numbers(const SerieData& data) {
  return std::visit(
      [](const auto& d) -> std::size_t {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, Points> || std::is_same_v<T, Rows>) {
          return d.rows.size() * d.rows.width;
        } else if constexpr (std::is_same_v<T, Counts>) {
          return d.counts.size();
        } else {
          return d.values.size();
        }
      },
      data);
}

ChartTexts::ChartTexts(const std::vector<Serie>& series, std::size_t first, std::size_t last)
    : tables([&] {
        std::size_t numbers = 0;
        for (std::size_t i = first; i < last; ++i) numbers += serie_numbers(series[i].data);
        return numbers /
               static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
      }()) {}

std::shared_ptr<ChartTexts> chart_texts(const Options& chart) {
  return std::make_shared<ChartTexts>(chart.series, 0, chart.series.size());
}

void append_series_pieces(std::vector<std::string>& pieces, const std::vector<Serie>& series,
                          std::size_t first, std::size_t last, ChartTexts* texts) {
  const std::size_t at = pieces.size();
  pieces.resize(at + (last - first));
  // Each thread copies the texts of the numbers it wrote last.
  std::optional<ChartTexts> own;
  if (texts == nullptr) texts = &own.emplace(series, first, last);
  tbb::parallel_for(first, last, [&](std::size_t i) {
    std::string& part = pieces[at + (i - first)];
    if (i != 0) part += ',';
    append_json(part, series[i], texts->tables.local());
  });
}

void append_json(std::string& out, const Axis& axis) {
  write_record(out, axis);
}

void append_json(std::string& out, const Grid& grid) {
  write_record(out, grid);
}

void append_json(std::string& out, const DataZoom& zoom) {
  write_record(out, zoom);
}

void append_json(std::string& out, const Toolbox& toolbox) {
  write_record(out, toolbox);
}

void append_json(std::string& out, const Tooltip& tooltip) {
  write_record(out, tooltip);
}

// The fields of an Options up to its series, whose list the caller writes (in pieces when
// large), and the fields after them.
void append_json_head(std::string& out, const Options& options) {
  out += '{';
  bool first = true;
  bool before_series = true;
  fields(options, [&](std::string_view key, const auto& value) {
    if (!before_series) return;
    if (key == "series") {
      before_series = false;
      out += first ? "\"series\":" : ",\"series\":";
      return;
    }
    write_field(out, first, key, value);
  });
}

void append_json_tail(std::string& out, const Options& options) {
  bool first = false;
  bool after_series = false;
  fields(options, [&](std::string_view key, const auto& value) {
    if (after_series) write_field(out, first, key, value);
    if (key == "series") after_series = true;
  });
  out += '}';
}

void append_json_pieces(std::vector<std::string>& pieces, const Options& options) {
  if (pieces.empty()) pieces.emplace_back();
  append_json_head(pieces.back(), options);
  write_series(pieces, options.series);
  append_json_tail(pieces.back(), options);
}

std::string join_pieces(std::vector<std::string> pieces) {
  std::vector<std::size_t> at(pieces.size() + 1, 0);
  for (std::size_t i = 0; i < pieces.size(); ++i) at[i + 1] = at[i] + pieces[i].size();
  std::string out;
  if (pieces.size() == 1) return std::move(pieces.front());
  // One allocation of the exact size, its pages first touched by the copies on the pool; each
  // piece is freed once copied, so the text is held about once, not twice.
  out.resize_and_overwrite(at.back(), [&](char* base, std::size_t size) {
    memory::large_block_advise(base, size);
    tbb::parallel_for(std::size_t{0}, pieces.size(), [&](std::size_t i) {
      std::memcpy(base + at[i], pieces[i].data(), pieces[i].size());
      std::string().swap(pieces[i]);
    });
    return size;
  });
  return out;
}

void append_json(std::string& out, const Options& options) {
  std::vector<std::string> pieces(1);
  pieces.front().swap(out);
  append_json_pieces(pieces, options);
  out = join_pieces(std::move(pieces));
}

}  // namespace voluk
