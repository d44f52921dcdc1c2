// The chart text written in parallel pieces against the one-piece sequential writer, byte for
// byte, and the join of pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "voluk/eval_response.hpp"
#include "voluk/json.hpp"
#include "voluk/options.hpp"
#include "voluk/serie.hpp"

namespace voluk {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The text of a sequential pass: every series written one after another into one string.
std::string sequential_text(const Options& options) {
  Options empty = options;
  empty.series.clear();
  std::string head = to_json(empty);  // series written as [] by the one-piece path
  const std::string marker = "\"series\":[]";
  const std::size_t at = head.find(marker);
  std::string series = "\"series\":[";
  for (std::size_t i = 0; i < options.series.size(); ++i) {
    if (i != 0) series += ',';
    append_json(series, options.series[i]);
  }
  series += ']';
  return head.replace(at, marker.size(), series);
}

Serie line(std::vector<double> values) {
  return serie_new(0, 0, SerieType::Line, std::nullopt,
                   Points{NumberRows{2, NumberValues(values.begin(), values.end())}});
}

// `count` series of `points` points each, whose y values cycle through `specials`: enough
// numbers that the series are written on the pool.
Options chart_of(const std::vector<double>& specials, std::size_t count, std::size_t points) {
  Options options;
  options.xAxis.push_back(axis_new(AxisType::Value, 0, 0.0, 1.0, std::nullopt, "s"));
  options.yAxis.push_back(axis_new(AxisType::Value, 0, -inf, nan, std::nullopt, "mV"));
  for (std::size_t s = 0; s < count; ++s) {
    std::vector<double> v(2 * points);
    for (std::size_t i = 0; i < points; ++i) {
      v[2 * i] = static_cast<double>(i) * 1e-4;
      v[2 * i + 1] = specials.empty() ? 0.5 : specials[(i + s) % specials.size()];
    }
    options.series.push_back(line(std::move(v)));
  }
  return options;
}

TEST(JsonPieces, ParallelSeriesTextEqualsTheSequentialPass) {
  const struct {
    const char* name;
    std::vector<double> specials;
    std::size_t count;
    std::size_t points;
  } cases[] = {
      {"NaN and infinities", {nan, inf, -inf, 1.0}, 8, 5000},
      {"signed zeros", {0.0, -0.0}, 4, 10000},
      {"large and small", {1e308, -1e-308, 4.9e-324, 123456789012345678.0, 1e16, 0.1}, 16, 3000},
      {"many short series", {-65.25, 3.0}, 5000, 4},
      {"some empty series", {2.5}, 40, 0},
  };
  for (const auto& c : cases) {
    Options options = chart_of(c.specials, c.count, c.points);
    if (c.points == 0) {  // empty series among full ones
      for (std::size_t s = 0; s < 20; ++s)
        options.series.push_back(chart_of({1.5}, 1, 2000).series[0]);
    }
    const std::string expected = sequential_text(options);
    EXPECT_EQ(to_json(options), expected) << c.name;
    std::string appended = "prefix:";
    append_json(appended, options);
    EXPECT_EQ(appended, "prefix:" + expected) << c.name;
  }
}

// Traces that share their x values as the traces of a window do: `groups` columns of `points`
// x values (hard numbers among them), each shared by `per_group` line series, and beside them
// a series with a column of its own, error-bar rows over a shared column and a flat series.
Options chart_sharing(std::size_t groups, std::size_t per_group, std::size_t points) {
  Options options = chart_of({}, 0, 0);
  const double scale = 10.0 / 32768.0 / static_cast<double>(0.05f);
  std::vector<std::shared_ptr<const NumberValues>> columns;
  for (std::size_t g = 0; g < groups; ++g) {
    NumberValues x(points + g);  // a column may be longer than its rows
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = (1.9999 + g) * i / (points - 1);
    if (points > 3) x[1] = -0.0, x[2] = nan, x[3] = 1e-300;
    columns.push_back(std::make_shared<const NumberValues>(std::move(x)));
  }
  for (std::size_t s = 0; s < groups * per_group; ++s) {
    NumberValues y(points);
    for (std::size_t i = 0; i < points; ++i)
      y[i] = static_cast<double>(static_cast<std::int16_t>((s * points + i) * 2654435761u)) * scale;
    options.series.push_back(serie_new(0, 0, SerieType::Line, std::nullopt,
                                       Points{NumberRows{2, std::move(y), columns[s % groups]}}));
  }
  const auto own = std::make_shared<const NumberValues>(NumberValues{0.25, 0.5, 0.75});
  options.series.push_back(
      serie_new(0, 0, SerieType::Line, std::nullopt, Points{NumberRows{2, {1.0, -2.0, 3.0}, own}}));
  if (groups != 0) {
    options.series.push_back(serie_new(0, 0, SerieType::Custom, std::nullopt,
                                       Rows{NumberRows{3, {1.0, 2.0, inf, -0.5}, columns[0]}}));
  }
  options.series.push_back(line({0.0, 1.0, 0.5, -1.0}));
  return options;
}

// The x values that traces share, written once for all of them, give every trace its own text.
TEST(JsonPieces, SharedColumnsWriteTheTextOfEachTrace) {
  const struct {
    const char* name;
    std::size_t groups;
    std::size_t per_group;
    std::size_t points;
  } cases[] = {
      {"one column for all traces", 1, 40, 5000},
      {"traces of three lengths, interleaved", 3, 12, 3000},
      {"columns of one trace each", 20, 1, 4000},
      {"no shared column", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Options options = chart_sharing(c.groups, c.per_group, c.points);
    const std::string expected = sequential_text(options);
    EXPECT_TRUE(to_json(options) == expected);  // the texts are too long to print
    std::vector<std::string> pieces;
    append_series_pieces(pieces, options.series, 0, options.series.size());
    std::string joined = "\"series\":[";
    for (const auto& piece : pieces) joined += piece;
    EXPECT_TRUE(expected.find(joined + "]") != std::string::npos);
  }
}

TEST(JsonPieces, EvalAnswerHoldsTheSameChartText) {
  const Options options = chart_of({nan, -0.0, 7.25}, 12, 4000);
  EvalResponse response{options, std::string("10 kHz"), std::nullopt, std::nullopt};
  EXPECT_EQ(eval_response_serialize(response), "{\"options\":" + sequential_text(options) +
                                                   ",\"fs\":\"10 kHz\",\"means\":null,"
                                                   "\"stds\":null}");
}

TEST(JsonPieces, JoinKeepsTheOrderOfEveryPiece) {
  const struct {
    std::vector<std::string> pieces;
    std::string joined;
  } cases[] = {
      {{}, ""},
      {{""}, ""},
      {{"", "", ""}, ""},
      {{"{", "", "[1.0]", ",", "[2.0]", "}"}, "{[1.0],[2.0]}"},
      {{std::string(100000, 'a'), "b", std::string(3, 'c')},
       std::string(100000, 'a') + "b" + std::string(3, 'c')},
  };
  for (const auto& c : cases) EXPECT_EQ(join_pieces(c.pieces), c.joined);
  std::vector<std::string> many;
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    many.push_back(std::to_string(i) + ",");
    expected += many.back();
  }
  EXPECT_EQ(join_pieces(many), expected);
}

// A series whose first column is shared reads, compares, counts and writes exactly as the same
// rows kept flat.
TEST(JsonPieces, ASharedFirstColumnIsTheSameRowsAsTheFlatForm) {
  struct Case {
    const char* name;
    std::size_t width;
    std::vector<double> first;   // shared column, longer than the rows where it is
    std::vector<double> others;  // the other numbers of each row
  };
  const Case cases[] = {
      {"points", 2, {0.0, 0.5, 1.0}, {-1.5, nan, 2.0}},
      {"a longer shared column", 2, {0.0, 0.25, 0.5, 0.75}, {3.0, -0.0}},
      {"three numbers a row", 3, {1.0, 2.0}, {4.0, 5.0, -inf, 7.0}},
      {"no rows", 2, {0.0, 1.0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t own = c.width - 1;
    const std::size_t rows = c.others.size() / own;
    NumberValues flat;
    for (std::size_t i = 0; i < rows; ++i) {
      flat.push_back(c.first[i]);
      for (std::size_t k = 0; k < own; ++k) flat.push_back(c.others[i * own + k]);
    }
    const NumberRows plain{c.width, flat};
    const NumberRows shared{c.width, NumberValues(c.others.begin(), c.others.end()),
                            std::make_shared<const NumberValues>(c.first.begin(), c.first.end())};
    ASSERT_EQ(shared.size(), rows);
    for (std::size_t i = 0; i < rows; ++i)
      for (std::size_t k = 0; k < c.width; ++k)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(shared.at(i, k)),
                  std::bit_cast<std::uint64_t>(plain.at(i, k)));
    const Serie a = serie_new(0, 0, SerieType::Line, std::nullopt, Points{plain});
    const Serie b = serie_new(0, 0, SerieType::Line, std::nullopt, Points{shared});
    std::string ja, jb;
    append_json(ja, a);
    append_json(jb, b);
    EXPECT_EQ(jb, ja);
    EXPECT_EQ(serie_numbers(b.data), serie_numbers(a.data));
    EXPECT_EQ(serie_min(b).has_value(), serie_min(a).has_value());
    if (serie_min(a)) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*serie_min(b)),
                std::bit_cast<std::uint64_t>(*serie_min(a)));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*serie_max(b)),
                std::bit_cast<std::uint64_t>(*serie_max(a)));
    }
    // NaN is unequal to itself, in either form.
    const bool has_nan = std::any_of(flat.begin(), flat.end(), [](double v) { return v != v; });
    EXPECT_EQ(shared == plain, !has_nan);
    EXPECT_EQ(plain == shared, !has_nan);
  }
  // Rows that differ in one shared number are not the same rows.
  NumberRows x{2, {1.0, 2.0}, std::make_shared<const NumberValues>(NumberValues{0.0, 1.0})};
  NumberRows y{2, {1.0, 2.0}, std::make_shared<const NumberValues>(NumberValues{0.0, 1.5})};
  EXPECT_FALSE(x == y);
  EXPECT_TRUE(x == NumberRows(2, NumberValues{0.0, 1.0, 1.0, 2.0}));
}

}  // namespace
}  // namespace voluk
