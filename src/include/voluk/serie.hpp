#pragma once
// One drawn series of a chart and its values, with the smallest and largest plotted value.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "memory/large_block.hpp"

namespace voluk {

enum class SerieType { Line, Bar, Candlestick, Custom };
std::string_view serie_type_text(SerieType type);  // "line", "bar", "candlestick", "custom"

// The numbers of a series: from the allocator for large blocks, and not zeroed when sized, as
// a chart of many sweeps makes thousands of them at once and writes each number right after.
using NumberValues = std::vector<double, memory::LargeBlockAllocator<double>>;

// Rows of numbers that all have `width` numbers, kept flat: row i is values[i·width ...]. Or,
// for the traces of one time window, element 0 of every row (the window's x values) is
// `first`, shared by those traces, and values holds the other width − 1 numbers of each row.
// One allocation per series instead of one per point; the JSON is still an array of arrays.
struct NumberRows {
  std::size_t width = 0;
  NumberValues values;
  std::shared_ptr<const NumberValues> first = nullptr;

  std::size_t size() const noexcept {
    if (!first) return width == 0 ? 0 : values.size() / width;
    return width <= 1 ? first->size() : values.size() / (width - 1);
  }
  bool empty() const noexcept { return size() == 0; }
  // Number k of row i.
  double at(std::size_t i, std::size_t k) const noexcept {
    if (!first) return values[i * width + k];
    return k == 0 ? (*first)[i] : values[i * (width - 1) + k - 1];
  }
  // The same rows of the same numbers, whether or not a column is shared.
  friend bool operator==(const NumberRows& a, const NumberRows& b);
};

// [x, y] rows of a line series, [mean, mean − std, mean + std] rows of an error-bar series;
// the plotted value is element 1.
struct Points {
  NumberRows rows;
  friend bool operator==(const Points&, const Points&) = default;
};
// Bar heights.
struct Counts {
  std::vector<std::uint32_t> counts;
  friend bool operator==(const Counts&, const Counts&) = default;
};
struct Values {
  std::vector<double> values;
  friend bool operator==(const Values&, const Values&) = default;
};
// Rows whose plotted value is element 2.
struct Rows {
  NumberRows rows;
  friend bool operator==(const Rows&, const Rows&) = default;
};

// A field whose key is left out of the JSON while the value is absent.
template <class T>
struct LeftOutWhenAbsent {
  const std::optional<T>& value;
};

// Each record's `fields(record, visit)` calls visit(key, value) for its fields in the order of
// their JSON keys; the JSON writer walks them.

// Written as its list alone; the variant is not part of the JSON.
using SerieData = std::variant<Points, Counts, Values, Rows>;

// Which numbers of a row the chart library plots on the y axis, none of them on x. Error-bar
// rows need it: by default their mean would be read as a category position, which the box
// zoom filters against 0 … n − 1, and only mean − std would set the y range.
struct Encode {
  std::vector<std::uint64_t> y;
  friend bool operator==(const Encode&, const Encode&) = default;
};
template <class Visit>
void fields(const Encode& e, Visit&& visit) {
  visit("x", std::int64_t{-1});  // no number of a row is plotted on x
  visit("y", e.y);
}

struct LineStyle {
  std::uint64_t width = 1;
  friend bool operator==(const LineStyle&, const LineStyle&) = default;
};
template <class Visit>
void fields(const LineStyle& l, Visit&& visit) {
  visit("width", l.width);
}

struct Serie {
  std::uint64_t xAxisIndex = 0;
  std::uint64_t yAxisIndex = 0;
  std::optional<std::string> name;
  std::string type;
  std::string symbol;
  LineStyle lineStyle;
  bool large = true;
  std::uint64_t largeThreshold = 2000;
  std::uint64_t progressive = 5000;
  std::uint64_t progressiveThreshold = 10000;
  SerieData data;
  // Written as "encode":{"x":-1,"y":[…]} after data; absent, the key is left out, so the
  // series of other charts keep their JSON.
  std::optional<Encode> encode;
  friend bool operator==(const Serie&, const Serie&) = default;
};
template <class Visit>
void fields(const Serie& s, Visit&& visit) {
  visit("xAxisIndex", s.xAxisIndex);
  visit("yAxisIndex", s.yAxisIndex);
  visit("name", s.name);
  visit("type", s.type);
  visit("symbol", s.symbol);
  visit("lineStyle", s.lineStyle);
  visit("large", s.large);
  visit("largeThreshold", s.largeThreshold);
  visit("progressive", s.progressive);
  visit("progressiveThreshold", s.progressiveThreshold);
  visit("data", s.data);
  visit("encode", LeftOutWhenAbsent<Encode>{s.encode});
}

Serie serie_new(std::uint64_t xAxisIndex, std::uint64_t yAxisIndex, SerieType type,
                std::optional<std::string> name, SerieData data);

// The rows of a series' points and the column that is plotted on the y axis (1 for points,
// 2 for error-bar rows); nullptr for data without rows.
const NumberRows* plotted_rows(const SerieData& data, std::size_t& column);
// The position of a value in the total order of doubles: −NaN < −inf < … < −0.0 < +0.0 < … <
// +inf < +NaN.
std::int64_t total_order_key(double value) noexcept;
// The smallest / largest plotted value in the total order of doubles, so a NaN is an ordinary
// extreme and −0.0 sorts below +0.0; of identical values the first. Absent for an empty series
// and for Counts and Values.
std::optional<double> serie_min(const Serie& serie);
std::optional<double> serie_max(const Serie& serie);
// The same over the plotted values that `counted` accepts (a log axis shows finite positive
// values only); absent when it accepts none.
std::optional<double> serie_min(const Serie& serie, bool (*counted)(double));
std::optional<double> serie_max(const Serie& serie, bool (*counted)(double));

void append_json(std::string& out, const SerieData& data);
void append_json(std::string& out, const Serie& serie);

}  // namespace voluk
