// Recording, histogram, XY-graph and spectrum charts: whole JSON texts of small charts, the
// numeric edge cases of the reductions and windows, and the mended empty cases.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "measurement/measurement2d.hpp"
#include "norvane/data/amm.hpp"
#include "norvane/data/extremes.hpp"
#include "norvane/data/gapfree.hpp"
#include "norvane/data/xy_graph.hpp"
#include "norvane/rescaler/min_max_rescaler.hpp"
#include "testing/shared_data.hpp"
#include "voluk/implementations.hpp"

namespace voluk {
namespace {

using measurement::BaseUnit;
using measurement::Measurement2D;
using measurement::Prefix;
using measurement::uom_of;

// Starting bounds of each chunk in chunk_extremes: the first sample below +inf or above −inf
// replaces them, and because every comparison with NaN is false, a NaN sample leaves both as they
// are.
constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Builds a measurement from rows, a prefix and a base unit; when measurement2d_new refuses the
// rows, EXPECT_TRUE marks the test failed and the run goes on.
Measurement2D matrix(std::vector<std::vector<double>> rows, Prefix prefix, BaseUnit unit) {
  auto m = measurement::measurement2d_new(std::move(rows), prefix, uom_of(unit));
  EXPECT_TRUE(m.has_value());
  return *m;
}

// Row r holds sin(0.001·c + r), so rows differ only by a phase of r radians and every value lies
// within [−1, 1]; row 1, column 0 is sin(1), about 0.841. The unit is always volts, in milli
// unless another prefix is given.
Measurement2D ramp(std::size_t rows, std::size_t cols, Prefix prefix = Prefix::Milli) {
  std::vector<std::vector<double>> data(rows, std::vector<double>(cols));
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      data[r][c] = std::sin(0.001 * static_cast<double>(c) + static_cast<double>(r));
    }
  }
  return matrix(std::move(data), prefix, BaseUnit::Volt);
}

// Wraps one matrix of one unit and a sampling rate in hertz as a gap-free recording; the tests
// pass zero, negative and NaN rates through it unchanged.
norvane::Recording gap_free(Measurement2D m, double rate) {
  return norvane::GapFreeOneUom{std::move(m), measurement::hertz(rate)};
}

// Each matrix becomes one sweep at the given rate, in the order given, and the set's own
// sampling_rate gets the same rate, so the sweeps and the set agree.
norvane::SweepSet sweep_set(std::vector<Measurement2D> sweeps, double rate) {
  norvane::SweepSet set;
  for (auto& m : sweeps)
    set.sweeps.push_back(norvane::Sweep{std::move(m), measurement::hertz(rate)});
  set.sampling_rate = measurement::hertz(rate);
  return set;
}

// Takes the point rows of a series; std::get throws std::bad_variant_access when the series holds
// another alternative, such as the Counts of a histogram's bars.
const NumberRows& points(const Serie& s) {
  return std::get<Points>(s.data).rows;
}

// Reads column k of every row in order; in the two-wide rows of line series column 0 is x and
// column 1 is y.
std::vector<double> column(const NumberRows& rows, std::size_t k) {
  std::vector<double> out;
  for (std::size_t i = 0; i < rows.size(); ++i) out.push_back(rows.at(i, k));
  return out;
}

// Gives the raw bit pattern so doubles compare exactly: == holds between 0.0 and −0.0 and fails
// for NaN against NaN, while equal bits tell the signed zeros apart and match a NaN with an
// identical NaN.
std::uint64_t bits(double v) {
  return std::bit_cast<std::uint64_t>(v);
}

// What the page is sent of a row, worked out from the chunk size alone: the minimum and the
// maximum of each chunk of `chunk` samples in order, NaN never taken, the first of equal values
// kept, and a chunk of only NaN giving (+inf, -inf); chunk 0 leaves the row as it is.
std::vector<double> chunk_extremes(const std::vector<double>& row, std::size_t chunk) {
  if (chunk == 0) return row;
  std::vector<double> out;
  // The last chunk may be short: 5 samples with chunk 2 form chunks {0,1}, {2,3} and {4}, giving 6
  // values, the last pair being the lone sample twice.
  for (std::size_t at = 0; at < row.size(); at += chunk) {
    double lo = inf;
    double hi = -inf;
    for (std::size_t i = at; i < std::min(row.size(), at + chunk); ++i) {
      // Strict comparisons keep the first of equal values: with 0.0 then −0.0 the minimum stays
      // 0.0, since −0.0 < 0.0 is false, and the reduction tests compare exactly this bit-level
      // choice.
      if (row[i] < lo) lo = row[i];
      if (row[i] > hi) hi = row[i];
    }
    // Each chunk yields its minimum before its maximum, so the output is twice the number of
    // chunks, and a falling chunk comes out in reversed order.
    out.push_back(lo);
    out.push_back(hi);
  }
  return out;
}

// Pieces every chart shares, exactly as the page receives them.
const std::string toolbox =
    R"("toolbox":{"feature":{"dataZoom":{"yAxisIndex":""},"restore":{},"saveAsImage":{}}})";
const std::string tooltip = R"("tooltip":{"formatter":"{b}: {c}"})";
// Fields every series carries, in this order, between its "type" and its "data".
const std::string serie_fixed =
    R"("symbol":"none","lineStyle":{"width":1},"large":true,"largeThreshold":2000,)"
    R"("progressive":5000,"progressiveThreshold":10000)";
const std::string single_grid =
    R"("grid":[{"left":"10%","right":"7%","top":"10%","bottom":"12%"}])";
// start and end are spliced in as raw JSON text, so callers pass numbers written like "0.0" or the
// literal "null"; the first slider drives x axis 0 along the bottom, the second drives y axis 0 at
// 95% from the left.
std::string single_sliders(const std::string& start, const std::string& end) {
  return R"("dataZoom":[{"id":"dataZoomX","type":"slider","startValue":)" + start +
         R"(,"endValue":)" + end +
         R"(,"xAxisIndex":[0],"yAxisIndex":null,"filterMode":"none","orient":null,)"
         R"("right":"7%","left":"10%","top":null,"bottom":"5%"},{"id":"dataZoomY",)"
         R"("type":"slider","startValue":null,"endValue":null,"xAxisIndex":null,)"
         R"("yAxisIndex":[0],"filterMode":"none","orient":null,"right":null,"left":"95%",)"
         R"("top":"10%","bottom":"10%"}])";
}
// One index serves both xAxisIndex and yAxisIndex, since each grid here has its own pair of axes;
// data is raw JSON text of [x,y] pairs.
std::string line_serie(int axis, const std::string& data) {
  const std::string a = std::to_string(axis);
  return R"({"xAxisIndex":)" + a + R"(,"yAxisIndex":)" + a + R"(,"name":null,"type":"line",)" +
         serie_fixed + R"(,"data":)" + data + "}";
}

TEST(RecordingChartText, OneGroup) {
  // 3 samples at 1 Hz: 3 s long, x at 0, 1.5 and 3; data 2 to 12 mV gives the axis 1 to 13.
  const Options o = plot_recording(
      gap_free(matrix({{2, 12, 7}}, Prefix::Milli, BaseUnit::Volt), 1.0), std::nullopt);
  // The expected text fixes the key order: grid, animation, toolbox, dataZoom, xAxis, yAxis,
  // series, tooltip, renderItem. The x points span 0 to the whole duration, a spacing of
  // duration/(n−1) rather than 1/rate.
  EXPECT_EQ(to_json(o),
            "{" + single_grid + R"(,"animation":false,)" + toolbox + "," +
                single_sliders("0.0", "3.0") +
                R"(,"xAxis":[{"type":"value","gridIndex":null,"min":0.0,"max":3.0,"data":null,)"
                R"("name":"s","nameLocation":"center","nameGap":35}],"yAxis":[{"type":"value",)"
                R"("gridIndex":null,"min":1.0,"max":13.0,"data":null,"name":"mV",)"
                R"("nameLocation":"center","nameGap":35}],"series":[)" +
                line_serie(0, "[[0.0,2.0],[1.5,12.0],[3.0,7.0]]") + "]," + tooltip +
                R"(,"renderItem":null})");
}

TEST(RecordingChartText, TwoGroups) {
  // The current group (first) in the top grid, the voltage group below.
  norvane::Recording r = norvane::GapFreeTwoUom{
      matrix({{0, 10, 5}}, Prefix::Pico, BaseUnit::Ampere),
      matrix({{-5, 5, 0}, {1, 1, 1}}, Prefix::Milli, BaseUnit::Volt), measurement::hertz(1.0)};
  // The text every axis shares between its "max" value and the value of its "name".
  const std::string axis_tail = R"(,"data":null,"name":)";
  // Margins follow each group's own span: pA data from 0 to 10 gets 1 on each side, −1 to 11, and
  // mV rows from −5 to 5 get −6 to 6. One x slider drives both x axes, each grid gets its own
  // vertical y slider, and only the bottom x axis is named "s".
  EXPECT_EQ(to_json(plot_recording(std::move(r), std::nullopt)),
            R"({"grid":[{"left":"10%","right":"7%","top":"5%","bottom":"52%"},)"
            R"({"left":"10%","right":"7%","top":"52%","bottom":"10%"}],"animation":false,)" +
                toolbox +
                R"(,"dataZoom":[{"id":"dataZoomX","type":"slider","startValue":0.0,"endValue":3.0,)"
                R"("xAxisIndex":[0,1],"yAxisIndex":null,"filterMode":"none","orient":null,)"
                R"("right":"7%","left":"10%","top":"95%","bottom":null},{"id":"topZoomY",)"
                R"("type":"slider","startValue":null,"endValue":null,"xAxisIndex":null,)"
                R"("yAxisIndex":[0],"filterMode":"none","orient":"vertical","right":null,)"
                R"("left":"95%","top":"5%","bottom":"52%"},{"id":"bottomZoomY","type":"slider",)"
                R"("startValue":null,"endValue":null,"xAxisIndex":null,"yAxisIndex":[1],)"
                R"("filterMode":"none","orient":"vertical","right":null,"left":"95%","top":"52%",)"
                R"("bottom":"10%"}],"xAxis":[{"type":"value","gridIndex":0,"min":0.0,"max":3.0)" +
                axis_tail +
                R"(null,"nameLocation":"center","nameGap":35},{"type":"value","gridIndex":1,)"
                R"("min":0.0,"max":3.0)" +
                axis_tail +
                R"("s","nameLocation":"center","nameGap":35}],"yAxis":[{"type":"value",)"
                R"("gridIndex":0,"min":-1.0,"max":11.0)" +
                axis_tail +
                R"("pA","nameLocation":"center","nameGap":35},{"type":"value","gridIndex":1,)"
                R"("min":-6.0,"max":6.0)" +
                axis_tail + R"("mV","nameLocation":"center","nameGap":35}],"series":[)" +
                line_serie(0, "[[0.0,0.0],[1.5,10.0],[3.0,5.0]]") + "," +
                line_serie(1, "[[0.0,-5.0],[1.5,5.0],[3.0,0.0]]") + "," +
                line_serie(1, "[[0.0,1.0],[1.5,1.0],[3.0,1.0]]") + "]," + tooltip +
                R"(,"renderItem":null})");
}

TEST(RecordingChartText, SweepsLastSweepFirst) {
  // Two sweeps of 2 samples at 1 Hz: the x axis spans one sweep (2 s); data 1 to 4 pA gives
  // the axis 0.7 to 4.3.
  norvane::Recording r =
      norvane::SweepsOneUom{sweep_set({matrix({{1, 2}}, Prefix::Pico, BaseUnit::Ampere),
                                       matrix({{3, 4}}, Prefix::Pico, BaseUnit::Ampere)},
                                      1.0),
                            measurement::hertz(1.0)};
  // Each sweep has 2 samples at 1 Hz, a duration of 2 s, so its two x points sit at 0 and 2; the
  // sweep of 3 and 4 pA comes first in the series.
  EXPECT_EQ(to_json(plot_recording(std::move(r), std::nullopt)),
            "{" + single_grid + R"(,"animation":false,)" + toolbox + "," +
                single_sliders("0.0", "2.0") +
                R"(,"xAxis":[{"type":"value","gridIndex":null,"min":0.0,"max":2.0,"data":null,)"
                R"("name":"s","nameLocation":"center","nameGap":35}],"yAxis":[{"type":"value",)"
                R"("gridIndex":null,"min":0.7,"max":4.3,"data":null,"name":"pA",)"
                R"("nameLocation":"center","nameGap":35}],"series":[)" +
                line_serie(0, "[[0.0,3.0],[2.0,4.0]]") + "," +
                line_serie(0, "[[0.0,1.0],[2.0,2.0]]") + "]," + tooltip + R"(,"renderItem":null})");
}

TEST(RecordingChart, ThreeChannelsOfTwentyThousandSamplesAtTenKilohertz) {
  const Measurement2D data = ramp(3, 20000);
  const Options o = plot_recording(gap_free(data, 10000.0), std::nullopt);
  // 20000 samples at 10 kHz make 2 s, and the axis covers that whole span although the series are
  // reduced.
  EXPECT_EQ(o.xAxis[0].min, 0.0);
  EXPECT_EQ(o.xAxis[0].max, 2.0);
  EXPECT_EQ(o.xAxis[0].name, "s");
  EXPECT_EQ((*o.dataZoom)[0].id, "dataZoomX");
  EXPECT_EQ((*o.dataZoom)[0].startValue, 0.0);
  EXPECT_EQ((*o.dataZoom)[0].endValue, 2.0);
  // The y slider carries no start value, leaving the vertical range free.
  EXPECT_EQ((*o.dataZoom)[1].startValue, std::nullopt);
  ASSERT_EQ(o.series.size(), 3u);
  for (std::size_t r = 0; r < 3; ++r) {
    const NumberRows& p = points(o.series[r]);
    // Both reductions keep the count: 20000 samples in chunks of 8 give 2500 chunks, so 5000
    // values, and those in chunks of 2 give 2500 chunks, 5000 values again.
    ASSERT_EQ(p.size(), 5000u);
    EXPECT_EQ(p.at(0, 0), 0.0);
    EXPECT_EQ(p.at(4999, 0), 2.0);
    // Chunks of 8 samples (20000 / 5000 = 4, twice that), then of 2 over the 5000 values.
    std::vector<double> row(data.data->row(static_cast<Eigen::Index>(r)).begin(),
                            data.data->row(static_cast<Eigen::Index>(r)).end());
    EXPECT_EQ(column(p, 1), chunk_extremes(chunk_extremes(row, 8), 2));
  }
  // The y range comes from every sample, not from the drawn points.
  const double lo = norvane::min_value(norvane::Amm{data}).value;
  const double hi = norvane::max_value(norvane::Amm{data}).value;
  // The margin is a tenth of the span on either side; data spanning −1 to 1 would get 0.2 on each
  // side.
  EXPECT_EQ(o.yAxis[0].min, lo - (hi - lo) / 10.0);
  EXPECT_EQ(o.yAxis[0].max, hi + (hi - lo) / 10.0);
}

TEST(RecordingChart, ZoomWindows) {
  const Measurement2D data = ramp(3, 20000);
  // Each case pairs a zoom window with the slider values it must give, the first column and number
  // of samples cut from the matrix, and the chunk size expected of both reductions.
  const struct {
    ZoomInfo window;
    double start, end;
    std::size_t first_column, columns;
    std::size_t chunk;  // of both reductions; 0: drawn unreduced
  } cases[] = {
      // 0.5 s / 0.0001 s = 5000 and 0.9 s gives 8999 (the period divides): 4000 samples, drawn
      // unreduced.
      {{{0.5, 0.9}, false}, 0.5, 0.9, 5000, 4000, 0},
      {{{25, 50}, true}, 0.5, 1.0, 5000, 5000, 2},
      {{{0.3, 0.7}, false}, 0.3, 0.7, 2999, 4000, 0},
  };
  // In the percentage case 25 to 50 percent of 2 s is 0.5 to 1.0 s: 5000 samples from column 5000,
  // halved into min/max pairs twice and still 5000 values.
  for (const auto& c : cases) {
    const Options o = plot_recording(gap_free(data, 10000.0), c.window);
    // Zooming moves only the sliders: the x axis still spans the whole 2 s.
    EXPECT_EQ(o.xAxis[0].min, 0.0);
    EXPECT_EQ(o.xAxis[0].max, 2.0);
    EXPECT_EQ((*o.dataZoom)[0].startValue, c.start);
    EXPECT_EQ((*o.dataZoom)[0].endValue, c.end);
    ASSERT_EQ(o.series.size(), 3u);
    // x points are spread over the window itself, at most 5000 of them, so 4000 unreduced samples
    // get 4000 evenly spaced x values from start to end.
    const std::vector<double> x =
        norvane::linspace(c.start, c.end, std::min<std::size_t>(c.columns, 5000));
    for (Eigen::Index r = 0; r < 3; ++r) {
      const NumberRows& p = points(o.series[static_cast<std::size_t>(r)]);
      EXPECT_EQ(column(p, 0), x);
      // The expected y values are cut straight from the matrix and reduced by chunk_extremes,
      // chunk 0 leaving them unchanged.
      std::vector<double> window(c.columns);
      for (std::size_t k = 0; k < c.columns; ++k)
        window[k] = (*data.data)(r, static_cast<Eigen::Index>(c.first_column + k));
      EXPECT_EQ(column(p, 1), chunk_extremes(chunk_extremes(window, c.chunk), c.chunk));
    }
  }
}

TEST(RecordingChart, ReductionLengthsAndChunkExtremes) {
  // NaN, signed zeros and ties stress the order rules of the chunk extremes.
  std::mt19937_64 rng(3);
  std::uniform_int_distribution<int> pick(0, 9);
  // Lengths around 5000 and its multiples probe the reduction's edges; expected holds the point
  // count each must produce.
  const std::size_t lengths[] = {0, 1, 4000, 4999, 5000, 5001, 7499, 10000, 12000, 100003};
  // For 12000 samples the first chunk is floor(24000 / 5000) = 4, giving 3000 chunks and 6000
  // values, and the second is floor(12000 / 5000) = 2, giving 6000 again. For 5001 both chunks are
  // 2: 2501 chunks, the last of one sample, so 5002 values.
  const std::size_t expected[] = {0, 1, 4000, 4999, 5000, 5002, 5000, 5000, 6000, 5002};
  // The chunk sizes of the two reductions (floor of twice length / 5000; 0: below 5000, kept):
  // 7499 samples give 7500 values in pairs, then 5000 in threes.
  const std::pair<std::size_t, std::size_t> chunks[] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {2, 2},
                                                        {2, 2}, {2, 3}, {4, 2}, {4, 2}, {40, 2}};
  for (std::size_t t = 0; t < std::size(lengths); ++t) {
    std::vector<std::vector<double>> rows(2, std::vector<double>(lengths[t]));
    for (auto& row : rows) {
      for (double& v : row) {
        const int k = pick(rng);
        // k gives NaN for 0, +0.0 for 1, −0.0 for 2 and k % 4 otherwise, so 3 to 9 give 3, 0, 1,
        // 2, 3, 0, 1: about a tenth NaN, zeros of both signs and many ties.
        v = k == 0 ? nan : k == 1 ? 0.0 : k == 2 ? -0.0 : static_cast<double>(k % 4);
      }
    }
    // Whole chunks of NaN give (+inf, −inf) pairs, which are no samples.
    std::fill_n(rows[1].begin(), std::min<std::size_t>(lengths[t], 300), nan);
    const Measurement2D m = matrix(rows, Prefix::None, BaseUnit::Volt);
    const Panel panel = gap_free_panel(m, 0.0, 1.0, 0, 0);
    ASSERT_EQ(panel.series.size(), 2u);
    for (std::size_t r = 0; r < 2; ++r) {
      const NumberRows& p = points(panel.series[r]);
      // Both rows have the same length, so both series must carry the expected count; the expected
      // values are rebuilt with the chunk pair from the table.
      ASSERT_EQ(p.size(), expected[t]) << lengths[t];
      const auto want = chunk_extremes(chunk_extremes(rows[r], chunks[t].first), chunks[t].second);
      ASSERT_EQ(want.size(), expected[t]) << lengths[t];
      const auto got = column(p, 1);
      // Bits are compared so that −0.0 in place of 0.0, or an infinity of the other sign, fails
      // the case.
      for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(bits(got[i]), bits(want[i])) << i;
    }
    // The panel's y ends must equal, bit for bit, the minimum and maximum over the whole matrix,
    // the NaN-filled row included.
    EXPECT_EQ(bits(panel.y_min), bits(norvane::min_value(norvane::Amm{m}).value));
    EXPECT_EQ(bits(panel.y_max), bits(norvane::max_value(norvane::Amm{m}).value));
    // The same rows as sweeps, the one with NaN chunks first.
    const norvane::SweepSet set = sweep_set({matrix({rows[1]}, Prefix::None, BaseUnit::Volt),
                                             matrix({rows[0]}, Prefix::None, BaseUnit::Volt)},
                                            1000.0);
    // The same samples as a sweep set at 1 kHz, the mostly NaN sweep first, must give y ends equal
    // to sweep_set_min and sweep_set_max of that set.
    const Panel sweeps = sweeps_panel(set, 0.0, 1.0, 0, 0);
    EXPECT_EQ(bits(sweeps.y_min), bits(norvane::sweep_set_min(set).value)) << lengths[t];
    EXPECT_EQ(bits(sweeps.y_max), bits(norvane::sweep_set_max(set).value)) << lengths[t];
  }
}

TEST(RecordingChart, ExactlyTheTargetIsStillReducedInPairs) {
  std::vector<double> row(5000);
  // Even indices hold 1 + i and odd ones −i, so each pair falls: samples 0 and 1 are 1.0 and −1.0,
  // and the reduced series gives −1.0 then 1.0, which an unreduced copy would not.
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = (i % 2 == 0) ? 1.0 + i : -1.0 * i;
  const auto series =
      line_series_in_window(matrix({row}, Prefix::None, BaseUnit::Volt), 0, 0, 0.0, 1.0);
  const auto y = column(points(series[0]), 1);
  ASSERT_EQ(y.size(), 5000u);
  for (std::size_t k = 0; k < 2500; ++k) {
    EXPECT_EQ(y[2 * k], std::min(row[2 * k], row[2 * k + 1]));
    EXPECT_EQ(y[2 * k + 1], std::max(row[2 * k], row[2 * k + 1]));
  }
  // A matrix of two empty rows gives one series per row, each of width 2 with no values; the
  // second one is checked.
  EXPECT_TRUE(
      line_series_in_window(matrix({{}, {}}, Prefix::None, BaseUnit::Volt), 0, 0, 0, 1)[1].data ==
      SerieData(Points{{2, {}}}));
}

TEST(RecordingChart, SameResultOnOneThreadAndMany) {
  // By the rule floor(2·n / 5000), 123457 samples give chunks of 49 and a last chunk of only 26,
  // so the final chunk is uneven.
  const Measurement2D data = ramp(4, 123457);
  const std::string many = to_json(plot_recording(gap_free(data, 20000.0), std::nullopt));
  // While one lives, TBB runs with at most one thread; the text built before it, with default
  // parallelism, must match byte for byte.
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  EXPECT_EQ(to_json(plot_recording(gap_free(data, 20000.0), std::nullopt)), many);
}

TEST(RecordingChart, TenSweepsDrawnFromTheLast) {
  std::vector<Measurement2D> sweeps;
  // Sweep k holds the constant k pA, so a series' value shows which sweep it came from.
  for (int k = 1; k <= 10; ++k)
    sweeps.push_back(matrix({{double(k), double(k)}}, Prefix::Pico, BaseUnit::Ampere));
  const Options o = plot_recording(
      norvane::SweepsOneUom{sweep_set(std::move(sweeps), 1.0), measurement::hertz(1.0)},
      std::nullopt);
  ASSERT_EQ(o.series.size(), 10u);
  // Series i holds sweep 10 − i: the last sweep is drawn first and the first sweep last.
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(points(o.series[i]).at(0, 1), 10.0 - i);
  // The x axis spans one sweep of 2 samples at 1 Hz, not the 20 samples of all sweeps.
  EXPECT_EQ(o.xAxis[0].max, 2.0);
}

TEST(RecordingChart, SweepsInOnePrefixWithExtremesOfTheSet) {
  // One sweep is in pA and one in nA, so the panel has to bring both to one prefix before drawing
  // and taking extremes.
  norvane::SweepSet set = sweep_set({matrix({{1, 5}}, Prefix::Pico, BaseUnit::Ampere),
                                     matrix({{-0.5, 0.25}}, Prefix::Nano, BaseUnit::Ampere)},
                                    1000.0);
  const norvane::SweepSet common = norvane::sweep_set_common_prefix(set);
  const Panel p = sweeps_panel(set, 0.0, 0.002, 0, 0);
  // The panel's unit is the common prefix, pA here, and its y ends are those of the set in that
  // prefix.
  EXPECT_EQ(p.y_name, "pA");
  EXPECT_EQ(p.y_min, norvane::sweep_set_min(common).value);
  EXPECT_EQ(p.y_max, norvane::sweep_set_max(common).value);
  // The first series is the last sweep, read from the common-prefix set, so its values are in the
  // same unit as the axis.
  EXPECT_EQ(column(points(p.series[0]), 1),
            (std::vector<double>{(*common.sweeps[1].data.data)(0, 0),
                                 (*common.sweeps[1].data.data)(0, 1)}));
}

// Each case draws 100 samples a row, 0.01 s at 10 kHz: a window past that span, a reversed window,
// a NaN window, and rates of zero, below zero or NaN, with and without a window.
TEST(RecordingChart, EmptyWindowsAndUnusableRatesGiveEmptySeriesAndNullBounds) {
  const struct {
    double rate;
    std::optional<ZoomInfo> window;
  } cases[] = {
      {10000.0, ZoomInfo{{5.0, 6.0}, false}},  // beyond the data
      {10000.0, ZoomInfo{{1.0, 0.5}, false}},  // end before start
      {10000.0, ZoomInfo{{nan, nan}, false}},
      {0.0, std::nullopt},
      {0.0, ZoomInfo{{0, 50}, true}},
      {-5.0, std::nullopt},
      {nan, std::nullopt},
  };
  for (const auto& c : cases) {
    const Options o = plot_recording(gap_free(ramp(2, 100), c.rate), c.window);
    const std::string text = to_json(o);
    // Every case must still serialize to JSON that parses.
    ASSERT_TRUE(nlohmann::json::accept(text));
    ASSERT_EQ(o.series.size(), 2u);
    for (const Serie& s : o.series) EXPECT_TRUE(points(s).empty());
    // Empty series leave both y ends null in the text rather than a number.
    EXPECT_NE(text.find(R"("yAxis":[{"type":"value","gridIndex":null,"min":null,"max":null,)"),
              std::string::npos)
        << c.rate;
  }
  // A zero rate gives no duration, so the x axis max is null.
  const Options zero_rate = plot_recording(gap_free(ramp(1, 100), 0.0), std::nullopt);
  EXPECT_EQ(to_json(zero_rate.xAxis[0]).find(R"("max":null)") != std::string::npos, true);
  // Two groups with an empty window: both panels empty.
  norvane::Recording two =
      norvane::GapFreeTwoUom{ramp(1, 100, Prefix::Pico), ramp(2, 100), measurement::hertz(1000.0)};
  // 100 samples at 1 kHz last 0.1 s, so a window from 1 s to 2 s holds nothing in either group:
  // one pA row and two mV rows, three empty series.
  const Options o = plot_recording(std::move(two), ZoomInfo{{1.0, 2.0}, false});
  ASSERT_EQ(o.series.size(), 3u);
  for (const Serie& s : o.series) EXPECT_TRUE(points(s).empty());
  // The second group's y axis still holds a min there, but it is not finite.
  EXPECT_FALSE(std::isfinite(*o.yAxis[1].min));
}

TEST(RecordingChart, TwoGroupsWithAWindowCutBoth) {
  // 10000 samples at 1 kHz last 10 s; the window from 2 s to 3 s cuts 1000 samples from each row,
  // few enough to be drawn as they are.
  norvane::Recording two = norvane::GapFreeTwoUom{ramp(1, 10000, Prefix::Pico), ramp(2, 10000),
                                                  measurement::hertz(1000.0)};
  const Options o = plot_recording(std::move(two), ZoomInfo{{2.0, 3.0}, false});
  ASSERT_EQ(o.series.size(), 3u);
  EXPECT_EQ(o.series[0].xAxisIndex, 0u);
  EXPECT_EQ(o.series[1].yAxisIndex, 1u);
  for (const Serie& s : o.series) EXPECT_EQ(points(s).size(), 1000u);
  // The current group is a ramp of volts with a pico prefix, hence "pV": axis names follow the
  // units given.
  EXPECT_EQ(o.yAxis[0].name, "pV");
  EXPECT_EQ(o.yAxis[1].name, "mV");
  // The lower x axis still spans the whole 10 s while the sliders hold the window.
  EXPECT_EQ(o.xAxis[1].max, 10.0);
}

// A flat trace has span 0, so the margin is a tenth of the value's size: 70 mV / 10 = 7, giving
// −77 to −63.
TEST(RecordingChart, FlatTraceGetsAMarginOfATenth) {
  const Options o = plot_recording(
      gap_free(matrix({std::vector<double>(50, -70.0)}, Prefix::Milli, BaseUnit::Volt), 1000.0),
      std::nullopt);
  EXPECT_EQ(o.yAxis[0].min, -77.0);
  EXPECT_EQ(o.yAxis[0].max, -63.0);
}

norvane::Histogram histogram(std::vector<std::vector<std::uint32_t>> rows, double min, double max,
                             std::size_t bins) {
  // One count row per histogram row, bins columns each; step is the bin width, so 0 to 2 mV in 4
  // bins gives 0.5.
  norvane::CountMatrix counts(rows.size(), bins);
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t b = 0; b < bins; ++b) counts(r, b) = rows[r][b];
  const double step = (max - min) / static_cast<double>(bins);
  return norvane::Histogram{{min, max, step, Prefix::Milli, uom_of(BaseUnit::Volt)},
                            measurement::Shared<norvane::CountMatrix>(counts)};
}

TEST(HistogramChart, WholeText) {
  // Categories are bin centres, min + step/2 + k·step: 0.25, 0.75, 1.25 and 1.75 for 4 bins of
  // 0.5. Bar charts get no sliders, and counts are written as integers.
  EXPECT_EQ(to_json(plot_histogram(histogram({{1, 0, 3, 2}}, 0.0, 2.0, 4))),
            "{" + single_grid + R"(,"animation":false,)" + toolbox +
                R"(,"dataZoom":null,"xAxis":[{"type":"category","gridIndex":null,"min":null,)"
                R"("max":null,"data":[0.25,0.75,1.25,1.75],"name":"mV","nameLocation":"center",)"
                R"("nameGap":35}],"yAxis":[{"type":"value","gridIndex":null,"min":null,)"
                R"("max":null,"data":null,"name":"count","nameLocation":"center","nameGap":35}],)"
                R"("series":[{"xAxisIndex":0,"yAxisIndex":0,"name":"name","type":"bar",)" +
                serie_fixed + R"(,"data":[1,0,3,2]}],)" + tooltip + R"(,"renderItem":null})");
}

TEST(HistogramChart, Categories) {
  const struct {
    double min, max;
    std::size_t bins, rows, categories;
  } cases[] = {
      // (end − start) / step is 185.99999999999997.
      {-1.0, 1.0, 186, 1, 186},
      {0.0, 2.0, 4, 2, 4},
      // Step 0 gives no categories.
      {3.0, 3.0, 5, 1, 0},
      // A negative step over a negative span still has a positive quotient.
      {3.0, 1.0, 5, 1, 5},
      {0.0, 5e-324, 1000, 1, 1000},  // the bin width underflows to 0: no more than the bars
  };
  for (const auto& c : cases) {
    std::vector<std::vector<std::uint32_t>> rows(c.rows, std::vector<std::uint32_t>(c.bins, 1));
    const Options o = plot_histogram(histogram(rows, c.min, c.max, c.bins));
    // Categories come from the range and step while each series keeps every bin count, so the two
    // sizes can differ, as in the step-0 case with no categories and 5 counts.
    EXPECT_EQ(o.xAxis[0].data->size(), c.categories) << c.min << " " << c.bins;
    ASSERT_EQ(o.series.size(), c.rows);
    for (const Serie& s : o.series) {
      EXPECT_EQ(s.name, "name");
      EXPECT_EQ(std::get<Counts>(s.data).counts.size(), c.bins);
    }
  }
  const Options o = plot_histogram(histogram({{1, 2}, {3, 4}}, 0.0, 2.0, 2));
  // Count rows map to series in order: the second row's 3 and 4 form the second series.
  EXPECT_EQ(std::get<Counts>(o.series[1].data).counts, (std::vector<std::uint32_t>{3, 4}));
}

TEST(XyGraphChart, WholeTextWithErrorBars) {
  norvane::XyGraph g;
  g.x_axis = measurement::MeasurementRange{0.0, 2.0, 0.5, Prefix::None, uom_of(BaseUnit::Volt)};
  g.means = matrix({{1, 2, 0, 4}}, Prefix::Pico, BaseUnit::Ampere);
  g.stds = matrix({{0.5, 0, 0, 1}}, Prefix::Pico, BaseUnit::Ampere);
  // Each point is written as mean, mean − std, mean + std: a mean of 4 with std 1 gives
  // [4.0,3.0,5.0], and a std of 0 repeats the mean. Categories are the range's left edges from 0
  // in steps of 0.5 below 2, and the custom series is drawn by the named render function.
  EXPECT_EQ(to_json(plot_xy_graph(g)),
            "{" + single_grid + R"(,"animation":false,)" + toolbox +
                R"(,"dataZoom":null,"xAxis":[{"type":"category","gridIndex":null,"min":null,)"
                R"("max":null,"data":[0.0,0.5,1.0,1.5],"name":"V","nameLocation":"center",)"
                R"("nameGap":35}],"yAxis":[{"type":"value","gridIndex":null,"min":null,)"
                R"("max":null,"data":null,"name":"pA","nameLocation":"center","nameGap":35}],)"
                R"("series":[{"xAxisIndex":0,"yAxisIndex":0,"name":"name","type":"custom",)" +
                serie_fixed +
                R"(,"data":[[1.0,0.5,1.5],[2.0,2.0,2.0],[0.0,0.0,0.0],[4.0,3.0,5.0]],)"
                R"("encode":{"x":-1,"y":[0,1,2]}}],)" +
                tooltip + R"(,"renderItem":"xy_graph_render_function"})");
}

TEST(XyGraphChart, CategoriesAreTheLeftBinEdges) {
  const double x[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9.3};
  std::vector<double> xs(std::begin(x), std::end(x));
  // The graph built with 7 must give 7 categories and 7 points in each of its two series.
  const auto graph =
      norvane::build_xy_graph(norvane::Amm{matrix({xs, xs}, Prefix::Milli, BaseUnit::Volt)},
                              norvane::Amm{matrix({xs, xs}, Prefix::Pico, BaseUnit::Ampere)}, 7);
  ASSERT_TRUE(graph);
  const Options o = plot_xy_graph(*graph);
  const auto edges = norvane::range_copy_to_measurement1d(graph->x_axis);
  ASSERT_TRUE(edges);
  const auto& v = edges->data.read();
  // Categories copy the graph's x range as a vector, so the chart adds and drops no edge.
  EXPECT_EQ(*o.xAxis[0].data, std::vector<double>(v.begin(), v.end()));
  EXPECT_EQ(o.xAxis[0].data->size(), 7u);
  EXPECT_EQ(o.xAxis[0].name, "mV");
  ASSERT_EQ(o.series.size(), 2u);
  EXPECT_EQ(points(o.series[1]).size(), 7u);
  // Each point row is three wide: the mean and the two ends of its error bar.
  EXPECT_EQ(points(o.series[1]).width, 3u);
}

TEST(SpectrumChart, PsdOfFourAtOneKilohertz) {
  const auto s = norvane::psd_measurement2d(
      matrix({{1, 3, 2, 7, 0, 1, 5, 2}, {1, -1, 1, -1, 2, 2, 0, 0}}, Prefix::Milli, BaseUnit::Volt),
      4, measurement::hertz(1000.0));
  ASSERT_TRUE(s);
  const auto o = plot_psd(*s);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->xAxis[0].type, "log");
  // The logarithmic x axis spans the lowest to the highest bin, 250 to 500 Hz here.
  EXPECT_EQ(o->xAxis[0].min, 250.0);
  EXPECT_EQ(o->xAxis[0].max, 500.0);
  EXPECT_EQ(o->xAxis[0].name, "Hz");
  // The power axis is named with the squared input unit per hertz.
  EXPECT_EQ(o->yAxis[0].name, "mV²/Hz");
  ASSERT_EQ(o->series.size(), 2u);
  double lo = inf, hi = -inf;
  for (Eigen::Index r = 0; r < 2; ++r) {
    const Serie& serie = o->series[static_cast<std::size_t>(r)];
    EXPECT_EQ(serie.name, "psd");
    const NumberRows& p = points(serie);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(column(p, 0), (std::vector<double>{250.0, 500.0}));
    // Each point is a bin frequency and that row's power in it, copied unchanged.
    EXPECT_EQ(p.at(0, 1), (*s->power.data)(r, 0));
    EXPECT_EQ(p.at(1, 1), (*s->power.data)(r, 1));
    lo = std::min({lo, p.at(0, 1), p.at(1, 1)});
    hi = std::max({hi, p.at(0, 1), p.at(1, 1)});
  }
  // The y ends come from every power across both series, 0.9 times the lowest and 1.1 times the
  // highest, ratios rather than a share of the span, so positive powers keep positive ends on the
  // log axis.
  EXPECT_EQ(o->yAxis[0].min, 0.9 * lo);
  EXPECT_EQ(o->yAxis[0].max, 1.1 * hi);
}

norvane::Spectrum spectrum(std::vector<std::vector<double>> power, std::vector<double> freq) {
  // Frequencies are copied into an Eigen vector; the power rows are given in millivolts, so the
  // axis name below is "mV".
  measurement::Vector f(static_cast<Eigen::Index>(freq.size()));
  for (std::size_t i = 0; i < freq.size(); ++i) f[static_cast<Eigen::Index>(i)] = freq[i];
  return norvane::Spectrum{matrix(std::move(power), Prefix::Milli, measurement::BaseUnit::Volt),
                           measurement::Measurement1D{uom_of(BaseUnit::Hertz),
                                                      measurement::SharedVector(f), Prefix::None}};
}

TEST(SpectrumChart, WholeTextAndEmptyCases) {
  const auto o = plot_psd(spectrum({{0.5, 2.0}}, {250.0, 500.0}));
  ASSERT_TRUE(o);
  // The y ends are 0.9 · 0.5 = 0.45 and 1.1 · 2.0 = 2.2, and the spectrum carries the same pair of
  // sliders with null start and end.
  EXPECT_EQ(to_json(*o),
            "{" + single_grid + R"(,"animation":false,)" + toolbox + "," +
                single_sliders("null", "null") +
                R"(,"xAxis":[{"type":"log","gridIndex":null,"min":250.0,"max":500.0,"data":null,)"
                R"("name":"Hz","nameLocation":"center","nameGap":35}],"yAxis":[{"type":"log",)"
                R"("gridIndex":null,"min":0.45,"max":2.2,"data":null,"name":"mV",)"
                R"("nameLocation":"center","nameGap":35}],"series":[{"xAxisIndex":0,)"
                R"("yAxisIndex":0,"name":"psd","type":"line",)" +
                serie_fixed + R"(,"data":[[250.0,0.5],[500.0,2.0]]}],)" + tooltip +
                R"(,"renderItem":null})");
  // All powers NaN: null y ends; no bins: no chart.
  const auto all_nan = plot_psd(spectrum({{nan, nan}}, {250.0, 500.0}));
  ASSERT_TRUE(all_nan);
  // With no finite power both y ends are written as null.
  EXPECT_NE(to_json(all_nan->yAxis[0]).find(R"("min":null,"max":null)"), std::string::npos);
  // No bins at all give no chart, not an empty one.
  EXPECT_EQ(plot_psd(spectrum({{}}, {})), std::nullopt);
}

}  // namespace
}  // namespace voluk

namespace voluk {
namespace {

// Every real recording gives a chart the page can read: valid JSON, one series per row (and
// sweep), bounded traces, and y axes that hold every drawn point.
TEST(RecordingChart, RealRecordings) {
  const std::string dir = "../shared/data/abf/";
  // Missing recordings end the test by returning, which GoogleTest reports as passed rather than
  // skipped.
  if (!voluk::testing::shared_data({dir})) return;
  const char* files[] = {"16d22006_kim_gapfree.abf", "2020_07_29_0062.abf",
                         "17o05024_vc_steps.abf",    "14o16001_vc_pair_step.abf",
                         "2020_03_02_0000.abf",      "17o05028_ic_steps.abf"};
  for (const char* name : files) {
    const auto recording = norvane::load_recording_file(dir + name);
    ASSERT_TRUE(recording) << name;
    // Each recording is drawn whole and zoomed to 10–20 percent.
    for (const auto& zoom : {std::optional<ZoomInfo>{}, std::optional(ZoomInfo{{10, 20}, true})}) {
      const Options o = plot_recording(*recording, zoom);
      ASSERT_TRUE(nlohmann::json::accept(to_json(o))) << name;
      const bool two = std::holds_alternative<norvane::GapFreeTwoUom>(*recording) ||
                       std::holds_alternative<norvane::SweepsTwoUom>(*recording);
      // Recordings of two units get two grids, the rest one.
      EXPECT_EQ(o.grid->size(), two ? 2u : 1u) << name;
      EXPECT_FALSE(o.series.empty()) << name;
      for (const Serie& s : o.series) {
        const NumberRows& p = points(s);
        EXPECT_GT(p.size(), 0u) << name;
        // No series may exceed 7498 points, whole or zoomed.
        EXPECT_LE(p.size(), 7498u) << name;
        const Axis& y = o.yAxis[s.yAxisIndex];
        for (std::size_t i = 0; i < p.size(); ++i) {
          // Non-finite y values, such as the infinities a chunk of only NaN leaves, are passed
          // over; every finite one must lie within the y axis named by its series' yAxisIndex.
          if (!std::isfinite(p.at(i, 1))) continue;
          ASSERT_GE(p.at(i, 1), *y.min) << name;
          ASSERT_LE(p.at(i, 1), *y.max) << name;
        }
      }
    }
  }
}

}  // namespace
}  // namespace voluk
