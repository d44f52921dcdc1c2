// The chart records' JSON text: field order, nulls, number forms, escapes, extremes.
#include "voluk/options.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "../model/number_texts.hpp"
#include "voluk/json.hpp"
#include "voluk/serie.hpp"

namespace voluk {
namespace {

// These tests pin the JSON text of chart records byte for byte: json_number's shortest round-trip
// form for doubles, with ".0" on whole numbers and "null" for NaN and infinities; json_string's
// escapes and UTF-8 repair; the copies RecentNumbers hands back; and to_json of grids, axes,
// sliders, series and whole Options, with a fixed key order and null for absent fields.
// number_text and written turn the two number writers into strings so they can be compared, and
// hard_doubles feeds the same awkward values to the RecentNumbers test. Further tests cover
// serie_min and serie_max over a total order of doubles, and show that both a copy and
// options_clone are independent of their source.
constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// json_number appends to the string, so starting from an empty one leaves exactly the number's own
// text.
std::string number_text(double v) {
  std::string s;
  json_number(s, v);
  return s;
}

TEST(JsonNumber, ShortestFormWithWholeNumbersKeepingPointZero) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {2.0, "2.0"},
      {100.0, "100.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.5, "0.5"},
      {-77.0, "-77.0"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e6, "1000000.0"},
      {-123456789012345.0, "-123456789012345.0"},
      {9007199254740992.0, "9007199254740992.0"},
      // Whole numbers below 1e16 keep all their digits and ".0"; from 1e16 on the shorter of
      // the two forms is written, a plain one still with ".0".
      {1e15, "1000000000000000.0"},
      {1e15 + 1, "1000000000000001.0"},
      {-1e15, "-1000000000000000.0"},
      {999999999999999.9, "999999999999999.9"},
      {9999999999999998.0, "9999999999999998.0"},
      {-9999999999999998.0, "-9999999999999998.0"},
      {1e16, "1e+16"},
      {-1e16, "-1e+16"},
      {10000000000000002.0, "10000000000000002.0"},
      {1.5e16, "1.5e+16"},
      {1e20, "1e+20"},
      {1.5e-7, "1.5e-07"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {4285.714285714286, "4285.714285714286"},
      {nan, "null"},
      {-nan, "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  // The double is streamed into the failure message, so a mismatch names its input.
  for (const auto& c : cases) EXPECT_EQ(number_text(c.value), c.text) << c.value;
}

TEST(JsonNumber, ReadsBackToTheSameDouble) {
  // A fixed seed makes the 100000 bit patterns the same on every run, so a failure can be
  // repeated.
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::uint64_t> bits;
  for (int i = 0; i < 100000; ++i) {
    const double v = std::bit_cast<double>(bits(rng));
    // NaN and infinities are written as "null", which cannot be read back to the value, so they
    // are skipped.
    if (!std::isfinite(v)) continue;
    const std::string text = number_text(v);
    // The text must fit max_json_number_chars, because that is the buffer size `written` gives
    // every writer.
    ASSERT_LE(text.size(), max_json_number_chars);
    // Bits are compared rather than doubles, so a -0.0 read back as 0.0 fails here where == would
    // pass.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(std::strtod(text.c_str(), nullptr)),
              std::bit_cast<std::uint64_t>(v))
        << text;
    // The text must also be valid JSON, so forms such as "1e+16" must be accepted by a strict
    // parser.
    EXPECT_TRUE(nlohmann::json::accept(text)) << text;
  }
}

// Doubles whose shortest forms are hard to get right, and doubles as charts hold them.
std::vector<double> hard_doubles() {
  const double dmin = std::numeric_limits<double>::min();
  const double dmax = std::numeric_limits<double>::max();
  std::vector<double> v = {
      0.0, -0.0, 5e-324, -5e-324, 1e-323, std::nextafter(dmin, 0.0), dmin, -dmin,
      // The longest texts: a sign, 17 digits and an exponent of three.
      -2.2250738585072014e-308, -1.0000000000000002e-300, dmax, -dmax,
      // Halfway cases and known traps of shortest round-trip forms.
      0.5, 2.5, 0.1 + 0.2, 1e23, 9.5367431640625e-07, 5e-310, 2.9802322387695312e-08,
      9007199254740993.0, 9007199254740992.0, 4503599627370497.5, 0.30000000000000004,
      // Around the switch from whole digits to an exponent.
      9999999999999998.0, 1e16, -1e16, 10000000000000002.0, 1e15 + 1, 999999999999999.9,
      123456789012345678.0, 1.5e-7, 4285.714285714286, nan, -nan, inf, -inf};
  // For each power of ten from 1e-323 to 1e308, the value, its negation and its neighbours one
  // step toward zero and toward infinity are added: 632 exponents give 2528 values.
  for (int e = -323; e <= 308; ++e) {
    const double p = std::strtod(("1e" + std::to_string(e)).c_str(), nullptr);
    v.insert(v.end(), {p, -p, std::nextafter(p, 0.0), std::nextafter(p, inf)});
  }
  // 16-bit samples through a recording's gain, and the x values of a window.
  const double scale = 10.0 / 32768.0 / static_cast<double>(0.05f);
  // Stepping by 7 from -32768 gives 9363 samples, the last one being 32766.
  for (int i = -32768; i < 32768; i += 7) v.push_back(i * scale);
  // 5000 evenly spaced values from 0 to 1.9999; at i = 4999 the quotient is exactly 1.9999.
  for (int i = 0; i < 5000; ++i) v.push_back(1.9999 * i / 4999);
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<std::uint64_t> bits;
  // Unlike ReadsBackToTheSameDouble, these random patterns keep NaN and infinities, so the table
  // is also checked on "null".
  for (int i = 0; i < 50000; ++i) v.push_back(std::bit_cast<double>(bits(rng)));
  return v;
}

// The writer fills the buffer and returns how many characters it wrote, and that count becomes the
// string's length; taking `write` as auto lets one helper take any writer with that shape.
std::string written(double v, auto write) {
  char buffer[max_json_number_chars];
  return std::string(buffer, write(buffer, v));
}

// The texts kept to be copied are json_number's, byte for byte: on the first write of a value
// and on its copies, after other values took its place in the table.
TEST(NumberTexts, CopiesAreTheTextsJsonNumberWrites) {
  const std::vector<double> values = hard_doubles();
  // The same checks run with both sizes given to RecentNumbers.
  for (const std::size_t numbers : {std::size_t{0}, std::size_t{1} << 20}) {  // smallest, largest
    RecentNumbers recent(numbers);
    const auto through_recent = [&](char* p, double v) { return recent.write(p, v); };
    // The second pass writes each value again after the whole list has gone through, so a value
    // may come from the table or be written afresh after others took its place.
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        const std::string expected = number_text(v);
        ASSERT_EQ(written(v, through_recent), expected) << "pass " << pass << ": " << expected;
        // An immediate second write of the same value must give the same text as the first.
        ASSERT_EQ(written(v, through_recent), expected) << "again: " << expected;
      }
    }
  }
}

TEST(JsonString, EscapesAndUtf8) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"mV", R"("mV")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\t\r\b\f", R"("\n\t\r\b\f")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"µV", "\"µV\""},
      {"MΩ", "\"MΩ\""},
      {"V²/Hz", "\"V²/Hz\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      // Bytes that start no valid sequence become U+FFFD; the rest is kept.
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a UTF-16 surrogate
      // Each byte of an ill-formed sequence is replaced on its own, and the next well-formed
      // character is kept.
      {"\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong NUL
      {"\xE0\x80\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // overlong '/'
      {"\xF0\x8F\xBF\xBF",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // overlong U+FFFF
      {"\xF4\x90\x80\x80",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // above U+10FFFF
      {"\xF5\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a lead byte that never starts one
      {"\x80"
       "a",
       "\"\xEF\xBF\xBD"
       "a\""},  // a lone continuation byte
      {"\xE2\x82"
       "a",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD"
       "a\""},  // cut short before an ASCII byte
      {"\xF0\x9F\x98", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // cut short at the end
      {"\xE2\x82\xC3\xA9", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9\""},  // cut short before a character
      // The edges of the well-formed ranges pass as they are.
      {"\xC2\x80\xDF\xBF", "\"\xC2\x80\xDF\xBF\""},
      {"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80", "\"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\""},
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "\"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\""},
  };
  for (const auto& c : cases) {
    std::string s;
    // json_string appends the quoted text; the second check makes sure every escape and
    // replacement also passes a strict parser.
    json_string(s, c.in);
    EXPECT_EQ(s, c.out);
    EXPECT_TRUE(nlohmann::json::accept(s)) << s;
  }
}

TEST(SidePercent, TextsAndAbsentSides) {
  // A side listed with 0 still gives "0%"; only a side missing from the list gives nullopt.
  const SideList sides = {{Side::Left, 10}, {Side::Right, 7}, {Side::Bottom, 0}};
  EXPECT_EQ(side_percent(sides, Side::Left), "10%");
  EXPECT_EQ(side_percent(sides, Side::Right), "7%");
  EXPECT_EQ(side_percent(sides, Side::Bottom), "0%");
  EXPECT_EQ(side_percent(sides, Side::Top), std::nullopt);
  EXPECT_EQ(side_percent({{Side::Top, 95}}, Side::Top), "95%");
  // Keys come out as left, right, top, bottom whatever the list's order, and the missing Top is
  // written as null.
  EXPECT_EQ(to_json(grid_new(sides)), R"({"left":"10%","right":"7%","top":null,"bottom":"0%"})");
}

TEST(AxisJson, EveryFieldInOrderAndAbsentAsNull) {
  // A min of -inf and a max of NaN are written as null, the same as absent fields, because
  // json_number writes non-finite values that way; nameLocation and nameGap are fixed.
  EXPECT_EQ(to_json(axis_new(AxisType::Value, std::nullopt, -inf, nan, std::nullopt, std::nullopt)),
            R"({"type":"value","gridIndex":null,"min":null,"max":null,"data":null,"name":null,)"
            R"("nameLocation":"center","nameGap":35})");
  EXPECT_EQ(
      to_json(axis_new(AxisType::Category, 1, 0.0, 2.0, std::vector<double>{0.25, 1.0}, "mV")),
      R"({"type":"category","gridIndex":1,"min":0.0,"max":2.0,"data":[0.25,1.0],)"
      R"("name":"mV","nameLocation":"center","nameGap":35})");
  // The axis type is held as its JSON text.
  EXPECT_EQ(axis_new(AxisType::Log, {}, {}, {}, {}, {}).type, "log");
}

TEST(DataZoomJson, FixedFieldsAndSides) {
  // Only the listed sides get a percentage: right is absent here and written as null.
  const auto zoom = data_zoom_new("topZoomY", std::nullopt, std::nullopt, std::nullopt,
                                  std::vector<std::uint64_t>{0}, Orient::Vertical,
                                  {{Side::Left, 95}, {Side::Top, 5}, {Side::Bottom, 52}});
  EXPECT_EQ(to_json(zoom),
            R"({"id":"topZoomY","type":"slider","startValue":null,"endValue":null,)"
            R"("xAxisIndex":null,"yAxisIndex":[0],"filterMode":"none","orient":"vertical",)"
            R"("right":null,"left":"95%","top":"5%","bottom":"52%"})");
  const auto x = data_zoom_new("dataZoomX", 0.5, 2.0, std::vector<std::uint64_t>{0, 1},
                               std::nullopt, std::nullopt, {});
  EXPECT_EQ(to_json(x), R"({"id":"dataZoomX","type":"slider","startValue":0.5,"endValue":2.0,)"
                        R"("xAxisIndex":[0,1],"yAxisIndex":null,"filterMode":"none","orient":null,)"
                        R"("right":null,"left":null,"top":null,"bottom":null})");
  // The orient is held as its JSON text, as the axis type is.
  EXPECT_EQ(data_zoom_new("a", {}, {}, {}, {}, Orient::Horizontal, {}).orient, "horizontal");
}

TEST(SerieJson, FixedFieldsAndEachDataForm) {
  const struct {
    SerieData data;
    const char* text;
  } cases[] = {
      {Points{}, "[]"},
      {Points{{2, {0.5, 2.0}}}, "[[0.5,2.0]]"},
      {Points{{3, {1.0, 0.5, 1.5, 0.0, nan, inf}}}, "[[1.0,0.5,1.5],[0.0,null,null]]"},
      {Counts{{0, 5, 12}}, "[0,5,12]"},
      {Counts{{4294967295u}}, "[4294967295]"},
      {Values{{1.0, -inf, 0.25}}, "[1.0,null,0.25]"},
      {Rows{{3, {0.0, 1.0, 2.0}}}, "[[0.0,1.0,2.0]]"},
  };
  // append_json writes the data alone: Points and Rows as arrays split by their row width (six
  // values of width 3 give two rows), Counts as plain integers with no ".0", Values as a flat
  // list; non-finite doubles become null in every form.
  for (const auto& c : cases) {
    std::string data;
    append_json(data, c.data);
    EXPECT_EQ(data, c.text);
  }
  // symbol, lineStyle, large and the thresholds are written the same whatever the series type, and
  // an absent name is null.
  EXPECT_EQ(to_json(serie_new(1, 2, SerieType::Bar, "name", Counts{{0, 5, 12}})),
            R"({"xAxisIndex":1,"yAxisIndex":2,"name":"name","type":"bar","symbol":"none",)"
            R"("lineStyle":{"width":1},"large":true,"largeThreshold":2000,"progressive":5000,)"
            R"("progressiveThreshold":10000,"data":[0,5,12]})");
  EXPECT_EQ(to_json(serie_new(0, 0, SerieType::Line, std::nullopt, Points{})),
            R"({"xAxisIndex":0,"yAxisIndex":0,"name":null,"type":"line","symbol":"none",)"
            R"("lineStyle":{"width":1},"large":true,"largeThreshold":2000,"progressive":5000,)"
            R"("progressiveThreshold":10000,"data":[]})");
  EXPECT_EQ(serie_new(0, 0, SerieType::Candlestick, {}, Values{}).type, "candlestick");
  EXPECT_EQ(serie_new(0, 0, SerieType::Custom, {}, Values{}).type, "custom");
}

TEST(SerieExtremes, TotalOrderOfDoubles) {
  const auto points = [](std::vector<double> ys) {
    // Row width 2, so each pushed pair is a point whose x is its index and whose y is the value
    // under test.
    NumberRows rows{2, {}};
    for (std::size_t i = 0; i < ys.size(); ++i) {
      rows.values.push_back(static_cast<double>(i));
      rows.values.push_back(ys[i]);
    }
    return serie_new(0, 0, SerieType::Line, std::nullopt, Points{rows});
  };
  // Comparing bit patterns makes a NaN's sign and -0 against +0 count, and lets NaN equal NaN,
  // which EXPECT_EQ on doubles never allows.
  const auto bits = [](std::optional<double> v) {
    return v ? std::optional(std::bit_cast<std::uint64_t>(*v)) : std::nullopt;
  };
  // copysign sets the sign bit, so the cases do not depend on the sign quiet_NaN happens to carry.
  const double neg_nan = std::copysign(nan, -1.0);
  const double pos_nan = std::copysign(nan, 1.0);
  const struct {
    std::vector<double> ys;
    std::optional<double> min, max;
  } cases[] = {
      // A NaN is an extreme like any other value: +NaN above +inf, −NaN below −inf; −0 < +0.
      {{}, std::nullopt, std::nullopt},
      {{1, 3, 2}, 1.0, 3.0},
      {{1, pos_nan}, 1.0, pos_nan},
      {{1, neg_nan}, neg_nan, 1.0},
      {{neg_nan, 1}, neg_nan, 1.0},
      {{pos_nan, inf, -inf}, -inf, pos_nan},
      {{neg_nan, -inf, pos_nan}, neg_nan, pos_nan},
      {{pos_nan}, pos_nan, pos_nan},
      {{-inf, inf}, -inf, inf},
      {{0.0, -0.0}, -0.0, 0.0},
      {{-0.0, 0.0}, -0.0, 0.0},
      {{-5, -0.0, -7, 2}, -7.0, 2.0},
  };
  for (const auto& c : cases) {
    const Serie s = points(c.ys);
    EXPECT_EQ(bits(serie_min(s)), bits(c.min));
    EXPECT_EQ(bits(serie_max(s)), bits(c.max));
  }
  // Rows plot their third number.
  const Serie rows = serie_new(0, 0, SerieType::Line, {}, Rows{{3, {9, 9, 4, -9, -9, 6}}});
  EXPECT_EQ(serie_min(rows), 4.0);
  EXPECT_EQ(serie_max(rows), 6.0);
  // Counts give no extreme even when they hold values.
  EXPECT_EQ(serie_max(serie_new(0, 0, SerieType::Bar, {}, Counts{{1, 2}})), std::nullopt);
  // What a log axis can show: finite positive values only.
  const auto positive = [](double v) { return std::isfinite(v) && v > 0.0; };
  EXPECT_EQ(serie_min(points({nan, 0.0, 3, 0.5}), positive), 0.5);
  EXPECT_EQ(serie_max(points({nan, 0.0, 3, 0.5}), positive), 3.0);
  EXPECT_EQ(serie_min(points({0.0, -2, 0.5, inf, 4}), positive), 0.5);
  EXPECT_EQ(serie_max(points({0.0, -2, 0.5, inf, 4}), positive), 4.0);
  EXPECT_EQ(serie_max(points({0.0, -2}), positive), std::nullopt);
}

TEST(OptionsJson, KeyOrderFixedToolboxTooltipAndRenderItem) {
  // A default Options writes grid, dataZoom and renderItem as null, animation as false, and the
  // fixed toolbox and tooltip text.
  Options o;
  EXPECT_EQ(to_json(o),
            R"({"grid":null,"animation":false,"toolbox":{"feature":{"dataZoom":)"
            R"({"yAxisIndex":""},"restore":{},"saveAsImage":{}}},"dataZoom":null,"xAxis":[],)"
            R"("yAxis":[],"series":[],"tooltip":{"formatter":"{b}: {c}"},"renderItem":null})");
  o.grid = std::vector<Grid>{};
  o.dataZoom = std::vector<DataZoom>{};
  o.renderItem = "xy_graph_render_function";
  const std::string text = to_json(o);
  EXPECT_NE(text.find(R"("grid":[],)"), std::string::npos);
  EXPECT_NE(text.find(R"("dataZoom":[],)"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"("renderItem":"xy_graph_render_function"})"));
  // ordered_json keeps keys in the order they appear in the text, so the list below checks the
  // writer's order; plain json would sort them.
  const auto parsed = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : parsed.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"grid", "animation", "toolbox", "dataZoom", "xAxis",
                                            "yAxis", "series", "tooltip", "renderItem"}));
}

// Nine series of 5000 points each make a chart large enough for this test; however to_json writes
// it, the series part must equal each serie's own text joined by commas.
TEST(OptionsJson, LargeChartsWriteTheSameTextOnThePool) {
  Options o;
  std::string expected = R"("series":[)";
  for (int k = 0; k < 9; ++k) {
    NumberRows rows{2, {}};
    for (int i = 0; i < 5000; ++i) {
      rows.values.push_back(i * 0.001);
      rows.values.push_back(std::sin(i + k) * 1e-3);
    }
    o.series.push_back(serie_new(0, 0, SerieType::Line, std::nullopt, Points{rows}));
    if (k != 0) expected += ',';
    expected += to_json(o.series.back());
  }
  // Ending on `],"tooltip"` makes sure the series list closes exactly there, with nothing extra
  // between the series.
  expected += R"(],"tooltip")";
  EXPECT_NE(to_json(o).find(expected), std::string::npos);
}

TEST(OptionsCopy, IsDeepAndIndependent) {
  Options a;
  a.series.push_back(serie_new(0, 0, SerieType::Line, {}, Points{{2, {0.0, 1.0}}}));
  // Changing the copy's first y value must leave the source unchanged, and the two must then
  // compare unequal.
  Options b = a;
  std::get<Points>(b.series[0].data).rows.values[1] = 5.0;
  EXPECT_EQ(std::get<Points>(a.series[0].data).rows.values[1], 1.0);
  EXPECT_NE(a, b);
}

// A chart with every list filled: grids, sliders, axes with categories, one series of each data
// form and texts too long to sit inside their string.
Options full_chart() {
  Options o;
  o.grid = std::vector<Grid>{grid_new({{Side::Left, 10}, {Side::Top, 5}})};
  o.dataZoom =
      std::vector<DataZoom>{data_zoom_new("dataZoomX", 0.5, 2.0, std::vector<std::uint64_t>{0, 1},
                                          std::nullopt, Orient::Horizontal, {{Side::Bottom, 2}})};
  o.xAxis = {axis_new(AxisType::Category, 0, std::nullopt, std::nullopt,
                      std::vector<double>{1.0, 2.0, 3.0}, "a time axis named at length")};
  o.yAxis = {axis_new(AxisType::Value, 0, -1.0, 1.0, std::nullopt, "current of the first grid")};
  o.series.push_back(serie_new(0, 0, SerieType::Line, "the first line series of the chart",
                               Points{{2, {0.0, 1.0, 0.5, -1.0}}}));
  // A trace whose x values are shared with the other traces of its window.
  o.series.push_back(serie_new(
      0, 0, SerieType::Line, std::nullopt,
      Points{{2, {1.0, -1.0}, std::make_shared<const NumberValues>(NumberValues{0.0, 0.5})}}));
  o.series.push_back(serie_new(0, 0, SerieType::Bar, std::nullopt, Counts{{3, 0, 7}}));
  o.series.push_back(serie_new(0, 0, SerieType::Bar, std::nullopt, Values{{0.25, 0.75}}));
  Serie rows = serie_new(0, 0, SerieType::Custom, std::nullopt, Rows{{3, {1.0, 0.5, 1.5}}});
  // Only this series has an encode, so the clone test can check it through series.back().
  rows.encode = Encode{{0, 1, 2}};
  o.series.push_back(std::move(rows));
  o.renderItem = "xy_graph_render_function";
  return o;
}

// Returns the address of the first element of whichever buffer a data form holds, chosen at
// compile time by whether the type has rows, counts or neither, so two series can be checked for
// sharing storage.
const void* storage(const SerieData& d) {
  return std::visit(
      [](const auto& v) -> const void* {
        if constexpr (requires { v.rows; })
          return v.rows.values.data();
        else if constexpr (requires { v.counts; })
          return v.counts.data();
        else
          return v.values.data();
      },
      d);
}

TEST(OptionsClone, EqualAndSharingNoStorage) {
  const Options o = full_chart();
  // Besides being equal and writing the same text, the clone must share no buffer with its source,
  // down to the x values that Points can hold behind a shared pointer.
  const Options c = options_clone(o);
  EXPECT_EQ(c, o);
  EXPECT_EQ(to_json(c), to_json(o));
  EXPECT_NE(c.grid->data(), o.grid->data());
  EXPECT_NE(c.dataZoom->data(), o.dataZoom->data());
  EXPECT_NE(c.dataZoom->front().xAxisIndex->data(), o.dataZoom->front().xAxisIndex->data());
  EXPECT_NE(c.xAxis.front().data->data(), o.xAxis.front().data->data());
  // The names are longer than a string keeps inside itself, so their data lives in separate
  // storage and a shared buffer would show the same address.
  EXPECT_NE(c.xAxis.front().name->data(), o.xAxis.front().name->data());
  EXPECT_NE(c.series.data(), o.series.data());
  for (std::size_t i = 0; i < o.series.size(); ++i) {
    EXPECT_NE(storage(c.series[i].data), storage(o.series[i].data)) << i;
    EXPECT_EQ(c.series[i].data.index(), o.series[i].data.index()) << i;
    // Only Points series that carry shared x values are checked, and their pointer must differ in
    // the clone.
    if (const auto* p = std::get_if<Points>(&o.series[i].data); p && p->rows.first) {
      EXPECT_NE(std::get<Points>(c.series[i].data).rows.first, p->rows.first) << i;
    }
  }
  EXPECT_NE(c.series.front().name->data(), o.series.front().name->data());
  EXPECT_NE(c.series.back().encode->y.data(), o.series.back().encode->y.data());
}

}  // namespace
}  // namespace voluk
