// Chart series: construction, their plotted extremes and the JSON of their data.
#include "voluk/serie.hpp"

#include <bit>
#include <limits>
#include <type_traits>

#include "number_texts.hpp"
#include "record_writer.hpp"
#include "voluk/json.hpp"

namespace voluk {

std::string_view serie_type_text(SerieType type) {
  switch (type) {
    case SerieType::Line:
      return "line";
    case SerieType::Bar:
      return "bar";
    case SerieType::Candlestick:
      return "candlestick";
    case SerieType::Custom:
      return "custom";
  }
  // Reached only by a value outside the enumerators.
  return "line";
}

Serie serie_new(std::uint64_t xAxisIndex, std::uint64_t yAxisIndex, SerieType type,
                std::optional<std::string> name, SerieData data) {
  Serie serie;
  serie.xAxisIndex = xAxisIndex;
  serie.yAxisIndex = yAxisIndex;
  serie.name = std::move(name);
  serie.type = serie_type_text(type);
  // Every series is made with symbol "none"; callers cannot choose another symbol here.
  serie.symbol = "none";
  serie.data = std::move(data);
  return serie;
}

// When neither side has a shared first column the flat value vectors are compared; otherwise each
// cell is compared through at(), so a shared column equals an own column holding the same numbers.
// A NaN cell makes the rows unequal either way.
bool operator==(const NumberRows& a, const NumberRows& b) {
  if (a.width != b.width || a.size() != b.size()) return false;
  if (!a.first && !b.first) return a.values == b.values;
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t k = 0; k < a.width; ++k)
      if (!(a.at(i, k) == b.at(i, k))) return false;
  return true;
}

// Sets `column` to the plotted value's column: 1 for points (after x), 2 for rows. Any other data
// has no plotted rows, and its extremes are then absent.
const NumberRows* plotted_rows(const SerieData& data, std::size_t& column) {
  if (const auto* p = std::get_if<Points>(&data)) {
    column = 1;
    return &p->rows;
  }
  if (const auto* r = std::get_if<Rows>(&data)) {
    column = 2;
    return &r->rows;
  }
  return nullptr;
}

std::int64_t total_order_key(double value) noexcept {
  const auto bits = std::bit_cast<std::int64_t>(value);
  // Negative doubles order backwards by their bits; flipping all but the sign bit fixes that.
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

namespace {

bool every_value(double) noexcept {
  return true;
}

// Nothing comes back when there is no plotted column, the rows are too narrow for it, or no value
// passes `counted`. The first counted value seeds the search, and because `better` is strict, ties
// keep the earlier value.
template <class Better>
std::optional<double> serie_extreme(const Serie& serie, bool (*counted)(double), Better better) {
  std::size_t column = 0;
  const NumberRows* rows = plotted_rows(serie.data, column);
  if (rows == nullptr || rows->width <= column) return std::nullopt;
  std::optional<double> best;
  std::int64_t best_key = 0;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const double v = rows->at(i, column);
    if (!counted(v)) continue;
    const std::int64_t key = total_order_key(v);
    if (!best || better(key, best_key)) {
      best = v;
      best_key = key;
    }
  }
  return best;
}

// The rows as a JSON array of arrays: each shared first number written by write_first(p, i), the
// others by write_own(p, value).
template <class WriteFirst, class WriteOwn>
void append_rows(std::string& out, const NumberRows& rows, WriteFirst write_first,
                 WriteOwn write_own) {
  const std::size_t n = rows.size();
  const std::size_t w = rows.width;
  // Numbers of each row that `values` holds, and whether the first column is shared.
  const bool shared = rows.first != nullptr;
  // With a shared first column, `values` holds only the other w - 1 numbers of each row, row after
  // row; for example, width 3 gives rows [x_i, v0, v1], with x_i read from the shared column.
  const std::size_t own = shared && w > 0 ? w - 1 : w;
  // Write straight into the string at its worst-case length, then cut it to what was written.
  const std::size_t at = out.size();
  // The worst case is 2 outer brackets, and per row 2 brackets and a comma plus w numbers each
  // with a comma. Returning p - base trims the rest.
  out.resize_and_overwrite(at + 2 + n * (3 + w * (max_json_number_chars + 1)),
                           [&](char* base, std::size_t) {
                             char* p = base + at;
                             *p++ = '[';
                             const double* v = rows.values.data();
                             for (std::size_t i = 0; i < n; ++i) {
                               if (i != 0) *p++ = ',';
                               *p++ = '[';
                               if (shared) {
                                 // The shared column is its own array, so it is read by the row
                                 // index rather than through `v`.
                                 p = write_first(p, i);
                                 if (own != 0) *p++ = ',';
                               }
                               for (std::size_t k = 0; k < own; ++k) {
                                 if (k != 0) *p++ = ',';
                                 // `v` only advances over own numbers, which keeps it in step with
                                 // the layout of `values`.
                                 p = write_own(p, *v++);
                               }
                               *p++ = ']';
                             }
                             *p++ = ']';
                             return static_cast<std::size_t>(p - base);
                           });
}

void append_rows(std::string& out, const NumberRows& rows) {
  const double* first = rows.first ? rows.first->data() : nullptr;
  append_rows(
      out, rows, [&](char* p, std::size_t i) { return json_number(p, first[i]); },
      [](char* p, double value) { return json_number(p, value); });
}

// The same text, with each number copied from the thread's table of recent texts when held there.
void append_rows(std::string& out, const NumberRows& rows, RecentNumbers& recent) {
  const double* first = rows.first ? rows.first->data() : nullptr;
  append_rows(
      out, rows, [&](char* p, std::size_t i) { return recent.write(p, first[i]); },
      [&](char* p, double value) { return recent.write(p, value); });
}

}  // namespace

std::optional<double> serie_min(const Serie& serie) {
  return serie_min(serie, every_value);
}

std::optional<double> serie_max(const Serie& serie) {
  return serie_max(serie, every_value);
}

std::optional<double> serie_min(const Serie& serie, bool (*counted)(double)) {
  return serie_extreme(serie, counted, [](std::int64_t a, std::int64_t b) { return a < b; });
}

std::optional<double> serie_max(const Serie& serie, bool (*counted)(double)) {
  return serie_extreme(serie, counted, [](std::int64_t a, std::int64_t b) { return a > b; });
}

// Point and row data become arrays of arrays, counts become integers and values become numbers;
// any other data writes just [].
void append_json(std::string& out, const SerieData& data) {
  if (const auto* p = std::get_if<Points>(&data)) return append_rows(out, p->rows);
  if (const auto* r = std::get_if<Rows>(&data)) return append_rows(out, r->rows);
  out += '[';
  if (const auto* c = std::get_if<Counts>(&data)) {
    for (std::size_t i = 0; i < c->counts.size(); ++i) {
      if (i != 0) out += ',';
      json_integer(out, c->counts[i]);
    }
  } else if (const auto* v = std::get_if<Values>(&data)) {
    for (std::size_t i = 0; i < v->values.size(); ++i) {
      if (i != 0) out += ',';
      json_number(out, v->values[i]);
    }
  }
  out += ']';
}

void append_json(std::string& out, const Serie& serie) {
  record_writer::write_record(out, serie);
}

// The keys and commas follow write_record, so the text matches append_json(out, serie); only point
// and row data go through `recent`.
void append_json(std::string& out, const Serie& serie, RecentNumbers& recent) {
  // The record writer's text, its data written here.
  out += '{';
  bool first = true;
  fields(serie, [&](std::string_view key, const auto& value) {
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, SerieData>) {
      out += first ? "\"" : ",\"";
      first = false;
      out += key;
      out += "\":";
      // This return ends only this field's call of the lambda, so the later fields are still
      // written.
      if (const auto* p = std::get_if<Points>(&value)) return append_rows(out, p->rows, recent);
      if (const auto* r = std::get_if<Rows>(&value)) return append_rows(out, r->rows, recent);
      append_json(out, value);
    } else {
      record_writer::write_field(out, first, key, value);
    }
  });
  out += '}';
}

}  // namespace voluk
