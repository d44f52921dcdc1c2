// XY graphs: binning of y by x, bin statistics and the bounds on the number of bins.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "data_support.hpp"
#include "norvane/data/xy_graph.hpp"

namespace norvane {
namespace {

using measurement::BaseUnit;
using measurement::Prefix;
using test::matrix;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(XyGraph, BinsAndStatistics) {
  struct Case {
    std::vector<std::vector<double>> x, y;
    std::size_t bins;
    double start, end, step;
    std::vector<double> means, stds;
  };
  const Case cases[] = {
      // The largest x sits on the upper edge and counts in the last bin.
      {{{0, 1, 2, 3}},
       {{10, 20, 30, 40}},
       2,
       0,
       3,
       1.5,
       {15, 35},
       {std::sqrt(50.0), std::sqrt(50.0)}},
      // All x equal: step 0, every quotient NaN, all values in bin 0; empty bins are 0, 0.
      {{{5, 5, 5}}, {{1, 2, 3}}, 3, 5, 5, 0, {2, 0, 0}, {1, 0, 0}},
      // A NaN x puts its y into bin 0 and is left out of the range.
      {{{nan, 1, 2}}, {{9, 3, 4}}, 2, 1, 2, 0.5, {6, 4}, {std::sqrt(18.0), 0}},
      // One value: its mean, deviation 0.
      {{{0, 1}}, {{7, 8}}, 2, 0, 1, 0.5, {7, 8}, {0, 0}},
  };
  for (const Case& c : cases) {
    auto g = build_xy_graph(Amm{matrix(c.x, Prefix::Milli, BaseUnit::Volt)},
                            Amm{matrix(c.y, Prefix::Pico, BaseUnit::Ampere)}, c.bins);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->x_axis.start, c.start);
    EXPECT_EQ(g->x_axis.end, c.end);
    EXPECT_EQ(g->x_axis.step, c.step);
    EXPECT_EQ(g->x_axis.prefix, Prefix::Milli);
    EXPECT_EQ(g->means.prefix, Prefix::Pico);
    EXPECT_TRUE(measurement::uom_eq(g->means.uom, measurement::uom_of(BaseUnit::Ampere)));
    ASSERT_EQ(g->means.data->cols(), static_cast<Eigen::Index>(c.bins));
    for (std::size_t k = 0; k < c.bins; ++k) {
      EXPECT_DOUBLE_EQ((*g->means.data)(0, Eigen::Index(k)), c.means[k]) << k;
      EXPECT_DOUBLE_EQ((*g->stds.data)(0, Eigen::Index(k)), c.stds[k]) << k;
    }
  }
}

TEST(XyGraph, RowPairsFollowTheShorterSide) {
  auto g = build_xy_graph(Amm{matrix({{0, 1, 2}, {2, 1, 0}})}, Amm{matrix({{1, 2, 3}})}, 4);
  ASSERT_TRUE(g);
  EXPECT_EQ(measurement::measurement2d_shape(g->means), (measurement::Shape{1, 4}));
  EXPECT_EQ(measurement::measurement2d_shape(g->stds), (measurement::Shape{1, 4}));

  // Rows of different lengths are cut to the shorter one.
  auto cut = build_xy_graph(Amm{matrix({{0, 1, 2, 3}})}, Amm{matrix({{5, 6}})}, 1);
  EXPECT_DOUBLE_EQ((*cut->means.data)(0, 0), 5.5);
}

TEST(XyGraph, MeanStdPairsHaveTheShapeOfTheMeans) {
  auto g = build_xy_graph(Amm{test::ramp(3, 50)}, Amm{test::ramp(3, 50, Prefix::Pico)}, 10);
  ASSERT_TRUE(g);
  const auto pairs = xy_graph_mean_std_pairs(*g);
  ASSERT_EQ(pairs.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(pairs[i].size(), 10u);
    for (Eigen::Index k = 0; k < 10; ++k) {
      EXPECT_EQ(pairs[i][std::size_t(k)].first, (*g->means.data)(Eigen::Index(i), k));
      EXPECT_EQ(pairs[i][std::size_t(k)].second, (*g->stds.data)(Eigen::Index(i), k));
    }
  }
  EXPECT_TRUE(xy_graph_means(*g).data.shares_with(g->means.data));
}

TEST(XyGraph, BinCountsOutsideTheBoundGiveNoGraph) {
  for (std::size_t bins :
       {std::size_t{0}, max_xy_bins + 1, std::numeric_limits<std::size_t>::max()})
    EXPECT_FALSE(build_xy_graph(Amm{matrix({{0, 1}})}, Amm{matrix({{0, 1}})}, bins)) << bins;
  EXPECT_TRUE(build_xy_graph(Amm{matrix({{0, 1}})}, Amm{matrix({{0, 1}})}, max_xy_bins));
}

TEST(XyGraph, AxisValuesAreTheLowerBinEdges) {
  auto g = build_xy_graph(Amm{matrix({{0, 1, 2, 3}})}, Amm{matrix({{1, 1, 1, 1}})}, 2);
  const auto edges = range_copy_to_measurement1d(g->x_axis);
  ASSERT_TRUE(edges);
  EXPECT_EQ(test::values(*edges), (std::vector<double>{0, 1.5}));

  auto flat = build_xy_graph(Amm{matrix({{5, 5}})}, Amm{matrix({{1, 1}})}, 2);
  const auto none = range_copy_to_measurement1d(flat->x_axis);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->data->size(), 0);
}

}  // namespace
}  // namespace norvane
