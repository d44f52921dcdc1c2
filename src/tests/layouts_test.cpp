// The chart layouts: geometry, slider wiring, y margins and the log-log ranges.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "voluk/implementations.hpp"

namespace voluk {
namespace {

// These are used as the ends of a panel with no data: lo is inf and hi is -inf.
constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// flat holds x,y pairs, two numbers a row. The same index selects both the x and the y axis.
Serie line(std::vector<double> flat, std::uint64_t axis = 0) {
  return serie_new(axis, axis, SerieType::Line, std::nullopt,
                   Points{{2, NumberValues(flat.begin(), flat.end())}});
}

// One line from (0, lo) to (1, hi). lo and hi are also given as the panel's value range, from
// which the y margins are taken.
Panel panel(double lo, double hi, std::string name = "mV") {
  return Panel{{line({0.0, lo, 1.0, hi})}, std::move(name), lo, hi};
}

// The y range 2..12 spans 10, so a margin of 1 gives min 1 and max 13. with_x_zoom fills in only
// the x slider's start 0 and end 1.
TEST(SingleGrid, WholeTextOfASmallChart) {
  const Options o = with_x_zoom(single_grid_options(panel(2, 12), XExtent{"s", 1.0}), 0.0, 1.0);
  EXPECT_EQ(
      to_json(o),
      R"({"grid":[{"left":"10%","right":"7%","top":"10%","bottom":"12%"}],"animation":false,)"
      R"("toolbox":{"feature":{"dataZoom":{"yAxisIndex":""},"restore":{},"saveAsImage":{}}},)"
      R"("dataZoom":[{"id":"dataZoomX","type":"slider","startValue":0.0,"endValue":1.0,)"
      R"("xAxisIndex":[0],"yAxisIndex":null,"filterMode":"none","orient":null,"right":"7%",)"
      R"("left":"10%","top":null,"bottom":"5%"},{"id":"dataZoomY","type":"slider",)"
      R"("startValue":null,"endValue":null,"xAxisIndex":null,"yAxisIndex":[0],)"
      R"("filterMode":"none","orient":null,"right":null,"left":"95%","top":"10%",)"
      R"("bottom":"10%"}],"xAxis":[{"type":"value","gridIndex":null,"min":0.0,"max":1.0,)"
      R"("data":null,"name":"s","nameLocation":"center","nameGap":35}],"yAxis":[{"type":"value",)"
      R"("gridIndex":null,"min":1.0,"max":13.0,"data":null,"name":"mV","nameLocation":"center",)"
      R"("nameGap":35}],"series":[{"xAxisIndex":0,"yAxisIndex":0,"name":null,"type":"line",)"
      R"("symbol":"none","lineStyle":{"width":1},"large":true,"largeThreshold":2000,)"
      R"("progressive":5000,"progressiveThreshold":10000,"data":[[0.0,2.0],[1.0,12.0]]}],)"
      R"("tooltip":{"formatter":"{b}: {c}"},"renderItem":null})");
}

// A span of 10, as in -3..7, widens each end by 1, giving -4..8. A flat panel is widened by a
// tenth of its value: 5 gives 4.5..5.5 and -70 gives -77..-63. A flat panel at 0 gets ±10.
TEST(RecordingYRange, MarginOfATenthOfTheSpan) {
  const struct {
    double lo, hi;
    std::optional<double> axis_min, axis_max;
  } cases[] =
      {
          {2, 12, 1.0, 13.0},     {-3, 7, -4.0, 8.0},  {5, 5, 4.5, 5.5},
          {-5, -5, -5.5, -4.5},   {0, 0, -10.0, 10.0}, {-70, -70, -77.0, -63.0},
          {inf, -inf, inf, -inf},  // a panel without data: both ends written as null
      };
  for (const auto& c : cases) {
    const Options o = single_grid_options(panel(c.lo, c.hi), XExtent{"s", 2.0});
    EXPECT_EQ(o.yAxis[0].min, c.axis_min) << c.lo << " " << c.hi;
    EXPECT_EQ(o.yAxis[0].max, c.axis_max) << c.lo << " " << c.hi;
  }
  // A panel with no series and inverted infinite ends writes both y ends as null in the text.
  const Options empty = single_grid_options(Panel{{}, "pA", inf, -inf}, XExtent{"s", 2.0});
  EXPECT_NE(to_json(empty).find(R"("min":null,"max":null,"data":null,"name":"pA")"),
            std::string::npos);
}

// Top-grid series are expected on axis 0 and bottom-grid series on axis 1. Only the bottom x axis
// carries the unit name, and both x axes run from 0 to the extent 3. The margins follow the single
// grid: 0..10 gives a min of -1, and -5..5 gives a max of 6.
TEST(DualGrid, AxesSlidersAndSeriesOrder) {
  Panel top = panel(0, 10, "pA");
  Panel bottom = panel(-5, 5, "mV");
  // The bottom panel's series are replaced by two on axis 1, so with the top line the chart has
  // three, top first.
  bottom.series = {line({0.0, 1.0}, 1), line({0.0, 2.0}, 1)};
  const Options o = dual_grid_options(std::move(top), std::move(bottom), XExtent{"s", 3.0});
  const auto j = nlohmann::json::parse(to_json(o));
  EXPECT_EQ(j["grid"][0],
            nlohmann::json::parse(R"({"left":"10%","right":"7%","top":"5%","bottom":"52%"})"));
  EXPECT_EQ(j["grid"][1],
            nlohmann::json::parse(R"({"left":"10%","right":"7%","top":"52%","bottom":"10%"})"));
  EXPECT_EQ(j["xAxis"][0]["name"], nullptr);
  EXPECT_EQ(j["xAxis"][0]["gridIndex"], 0);
  EXPECT_EQ(j["xAxis"][1]["name"], "s");
  EXPECT_EQ(j["xAxis"][1]["gridIndex"], 1);
  for (const auto& x : j["xAxis"]) {
    EXPECT_EQ(x["min"], 0.0);
    EXPECT_EQ(x["max"], 3.0);
  }
  EXPECT_EQ(j["yAxis"][0]["name"], "pA");
  EXPECT_EQ(j["yAxis"][0]["min"], -1.0);
  EXPECT_EQ(j["yAxis"][1]["name"], "mV");
  EXPECT_EQ(j["yAxis"][1]["gridIndex"], 1);
  EXPECT_EQ(j["yAxis"][1]["max"], 6.0);
  const auto& z = j["dataZoom"];
  // The layout has one x slider driving both x axes, then one vertical y slider per grid, top
  // before bottom.
  ASSERT_EQ(z.size(), 3u);
  EXPECT_EQ(z[0]["id"], "dataZoomX");
  EXPECT_EQ(z[0]["xAxisIndex"], nlohmann::json::parse("[0,1]"));
  EXPECT_EQ(z[0]["yAxisIndex"], nullptr);
  EXPECT_EQ(z[0]["top"], "95%");
  EXPECT_EQ(z[0]["bottom"], nullptr);
  EXPECT_EQ(z[1]["id"], "topZoomY");
  EXPECT_EQ(z[1]["orient"], "vertical");
  EXPECT_EQ(z[1]["yAxisIndex"], nlohmann::json::parse("[0]"));
  EXPECT_EQ(z[1]["left"], "95%");
  EXPECT_EQ(z[1]["right"], nullptr);
  EXPECT_EQ(z[2]["id"], "bottomZoomY");
  EXPECT_EQ(z[2]["yAxisIndex"], nlohmann::json::parse("[1]"));
  EXPECT_EQ(z[2]["top"], "52%");
  EXPECT_EQ(z[2]["bottom"], "10%");
  ASSERT_EQ(o.series.size(), 3u);
  EXPECT_EQ(o.series[0].yAxisIndex, 0u);
  EXPECT_EQ(o.series[1].yAxisIndex, 1u);

  // Only the x slider moves.
  const Options zoomed = with_x_zoom(o, 0.5, 1.5);
  EXPECT_EQ((*zoomed.dataZoom)[0].startValue, 0.5);
  EXPECT_EQ((*zoomed.dataZoom)[0].endValue, 1.5);
  Options back = zoomed;
  (*back.dataZoom)[0].startValue.reset();
  (*back.dataZoom)[0].endValue.reset();
  EXPECT_EQ(back, o);
}

// A bar chart has no sliders, so with_x_zoom must return it unchanged. Its x axis is a category
// axis holding the bin values.
TEST(BarLayouts, NoSlidersCategoryAxisAndRenderItem) {
  const Options bar = bar_options({serie_new(0, 0, SerieType::Bar, "name", Counts{{1, 2}})},
                                  std::vector<double>{0.25, 0.75}, "mV", "count");
  const std::string text = to_json(bar);
  EXPECT_NE(text.find(R"("dataZoom":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("xAxis":[{"type":"category","gridIndex":null,"min":null,"max":null,)"
                      R"("data":[0.25,0.75],"name":"mV")"),
            std::string::npos);
  EXPECT_NE(text.find(R"("yAxis":[{"type":"value","gridIndex":null,"min":null,"max":null,)"
                      R"("data":null,"name":"count")"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with(R"("renderItem":null})"));
  EXPECT_EQ(with_x_zoom(bar, 1.0, 2.0), bar);

  // An error-bar chart names its render function and has neither category data nor sliders.
  const Options err = error_bar_options({}, std::nullopt, "mV", "pA");
  EXPECT_EQ(err.renderItem, "xy_graph_render_function");
  EXPECT_EQ(err.xAxis[0].data, std::nullopt);
  EXPECT_EQ(err.dataZoom, std::nullopt);
}

TEST(LogLog, RangesFromTheFiniteFrequenciesAndPowers) {
  const auto psd = [](std::vector<double> flat) {
    return serie_new(0, 0, SerieType::Line, "psd",
                     Points{{2, NumberValues(flat.begin(), flat.end())}});
  };
  // The y ends are the smallest and largest positive finite power times 0.9 and 1.1, with no
  // span-based margin. In the second case the powers 4, 3, 8 and 1 give 0.9 and 8.8, and the x
  // range 1..2 covers both series. In the third case 0 and NaN are skipped, leaving 3, which gives
  // 2.7 and 3.3.
  const struct {
    std::vector<Serie> series;
    std::optional<double> x_min, x_max, y_min, y_max;
  } cases[] = {
      // 0.9 × 0.5 and 1.1 × 2.0 as computed in doubles.
      {{psd({250, 0.5, 500, 2.0})}, 250.0, 500.0, 0.9 * 0.5, 1.1 * 2.0},
      {{psd({1, 4, 2, 3}), psd({1, 8, 2, 1})}, 1.0, 2.0, 0.9, 8.8},
      // A zero or NaN power has no place on a log axis and is passed over.
      {{psd({1, 0.0, 2, 3, 3, nan})}, 1.0, 3.0, 0.9 * 3, 1.1 * 3},
      // All powers NaN: both y ends null.
      {{psd({1, nan, 2, nan})}, 1.0, 2.0, inf, -inf},
      // A frequency of 0 (a rate of 0 Hz) is passed over too.
      {{psd({0, 1, 0, 1})}, std::nullopt, std::nullopt, 0.9, 1.1},
      // A first series of Rows gives no x range; the y axis still spans the plotted values.
      {{serie_new(0, 0, SerieType::Line, {}, Rows{{3, {0, 0, 2, 0, 0, 4}}})},
       std::nullopt,
       std::nullopt,
       0.9 * 2,
       1.1 * 4},
  };
  for (const auto& c : cases) {
    const auto o = log_log_options(c.series, "Hz", "mV²/Hz");
    ASSERT_TRUE(o);
    EXPECT_EQ(o->xAxis[0].type, "log");
    EXPECT_EQ(o->yAxis[0].type, "log");
    EXPECT_EQ(o->xAxis[0].min, c.x_min);
    EXPECT_EQ(o->xAxis[0].max, c.x_max);
    EXPECT_EQ(o->yAxis[0].min, c.y_min);
    EXPECT_EQ(o->yAxis[0].max, c.y_max);
    // The series are expected back unchanged. They are compared as text because NaN points never
    // compare equal.
    ASSERT_EQ(o->series.size(), c.series.size());
    for (std::size_t i = 0; i < c.series.size(); ++i) {
      EXPECT_EQ(to_json(o->series[i]), to_json(c.series[i]));  // NaN points compare unequal
    }
    // A log-log chart keeps two sliders.
    EXPECT_EQ(o->dataZoom->size(), 2u);
  }
  // With no series, or only an empty one, no chart is made.
  EXPECT_EQ(log_log_options({}, "Hz", "V"), std::nullopt);
  EXPECT_EQ(log_log_options({psd({})}, "Hz", "V"), std::nullopt);
}

}  // namespace
}  // namespace voluk
