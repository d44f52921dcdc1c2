// Histograms of matrices and sweep sets: counts, axes, bounds and stacking.
#include "norvane/data/histogram.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "measurement/measurement2d.hpp"
#include "norvane/transformation_ast/histogram.hpp"

namespace {

using measurement::BaseUnit;
using measurement::Measurement2D;
using measurement::Prefix;
using norvane::CountMatrix;
using norvane::HistArgs;
using norvane::Histogram;

// Non-finite bounds and samples, used to check the edge rules of counting and of axis comparison.
constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Builds a matrix in amperes with prefix p (pico unless given). It calls value(), so it assumes
// measurement2d_new accepts the rows.
Measurement2D matrix(std::vector<std::vector<double>> rows, Prefix p = Prefix::Pico) {
  return measurement::measurement2d_new(std::move(rows), p, measurement::uom_of(BaseUnit::Ampere))
      .value();
}

// Copies row r of the counts by reading cols() entries from the row's data pointer. This assumes
// each row's counts lie next to each other in memory.
std::vector<std::uint32_t> row_counts(const Histogram& h, Eigen::Index r) {
  const CountMatrix& c = h.counts.read();
  return {c.row(r).data(), c.row(r).data() + c.cols()};
}

TEST(RowHistograms, CountsStrictlyInsideWithUpperBinOnEdges) {
  struct Case {
    HistArgs args;
    std::vector<double> row;
    std::vector<std::uint32_t> want;
  };
  // Bin width is (max − min) / bins. For {4, 0, 8} the width is 2, so 1 goes to bin 0, 4 to bin 2
  // and 7.99 to bin 3. In the last case 1e308 divided by an infinite width lands in bin 0, as 1
  // does.
  const Case cases[] = {
      // 0, 8, −1 and NaN are not counted; 2 sits on an inner edge and goes to the upper bin.
      {{4, 0, 8}, {0, 1, 2, 7.99, 8, -1, nan, 4}, {1, 1, 1, 1}},
      {{4, 0, 8}, {2, 4, 6, 6, 5.999}, {0, 1, 2, 2}},
      // Rounding puts 0.9999999999999999 at index 3 of 3 bins: it is in the last bin.
      {{3, 0, 1}, {0.9999999999999999, 0.5}, {0, 1, 1}},
      // min equal to or above max counts nothing.
      {{4, 2, 2}, {2, 1, 3}, {0, 0, 0, 0}},
      {{2, 5, 1}, {2, 3, 4}, {0, 0}},
      {{1, -inf, inf}, {-1e300, 0, 1e300, inf}, {3}},
      {{2, 0, inf}, {1, 1e308, -1}, {2, 0}},
  };
  for (const auto& c : cases) {
    // Labels any failure with the bins, min and max of the case, since the loop otherwise hides
    // which case failed.
    SCOPED_TRACE(testing::Message() << c.args.bins << " " << c.args.min << " " << c.args.max);
    const auto h = norvane::row_histograms(matrix({c.row}), c.args);
    ASSERT_TRUE(h);
    EXPECT_EQ(row_counts(*h, 0), c.want);
  }
}

TEST(RowHistograms, AxisAndRowsFollowTheData) {
  // With {5, 0, 10} the width is 2: each 1 goes to bin 0 and each 9 to bin 4. The axis step is (10
  // − 0) / 5 = 2, and the prefix comes from the matrix.
  const auto h = norvane::row_histograms(matrix({{1, 1, 9}, {9, 9, 9}}, Prefix::Nano), {5, 0, 10});
  ASSERT_TRUE(h);
  EXPECT_EQ(row_counts(*h, 0), (std::vector<std::uint32_t>{2, 0, 0, 0, 1}));
  EXPECT_EQ(row_counts(*h, 1), (std::vector<std::uint32_t>{0, 0, 0, 0, 3}));
  EXPECT_EQ(h->x_axis.start, 0.0);
  EXPECT_EQ(h->x_axis.end, 10.0);
  EXPECT_EQ(h->x_axis.step, 2.0);
  EXPECT_EQ(h->x_axis.prefix, Prefix::Nano);
  EXPECT_TRUE(measurement::uom_eq(h->x_axis.uom, measurement::uom_of(BaseUnit::Ampere)));
  // With min above max there is still a result, and its step is (1 − 3) / 4 = −0.5.
  EXPECT_LT(norvane::row_histograms(matrix({{1}}), {4, 3, 1})->x_axis.step, 0.0);
}

// Only bin counts from 1 to max_histogram_bins give a result. std::uint64_t(-1) checks that a huge
// count does not wrap into range.
TEST(RowHistograms, BinCountOutsideTheBoundGivesNoResult) {
  EXPECT_FALSE(norvane::row_histograms(matrix({{1, 2}}), {0, 0, 8}));
  EXPECT_FALSE(norvane::row_histograms(matrix({{1, 2}}), {norvane::max_histogram_bins + 1, 0, 8}));
  EXPECT_FALSE(norvane::row_histograms(matrix({{1, 2}}), {std::uint64_t(-1), 0, 8}));
  const auto widest =
      norvane::row_histograms(matrix({{1, 2}}), {norvane::max_histogram_bins, 0, 8});
  ASSERT_TRUE(widest);
  EXPECT_EQ(widest->counts->cols(), static_cast<Eigen::Index>(norvane::max_histogram_bins));
  // Both samples lie strictly inside 0..8, so the widest histogram still holds both counts.
  EXPECT_EQ(widest->counts->sum(), 2u);
}

// Makes n sweeps of rows × cols normal draws (mean 0, deviation 3) at 1000 Hz. The seed makes each
// set repeatable, and some draws fall outside ±5 and go uncounted.
norvane::SweepSet sweeps(std::size_t n, std::size_t rows, std::size_t cols, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> d(0, 3);
  norvane::SweepSet set;
  set.sampling_rate = {1000.0, Prefix::None, measurement::uom_of(BaseUnit::Hertz)};
  for (std::size_t s = 0; s < n; ++s) {
    std::vector<std::vector<double>> m(rows, std::vector<double>(cols));
    for (auto& r : m)
      for (double& v : r) v = d(gen);
    set.sweeps.push_back({matrix(std::move(m)), set.sampling_rate});
  }
  return set;
}

TEST(SweepSetHistogram, StacksSweepsInOrderAndEqualsSequentialFold) {
  // For n = 1 the fold loop below never runs, so the result must equal a single row_histograms.
  for (std::size_t n : {1u, 3u, 37u}) {
    SCOPED_TRACE(n);
    const norvane::SweepSet set = sweeps(n, 2, 500, static_cast<unsigned>(n));
    const HistArgs args{16, -5, 5};
    const auto h = norvane::sweep_set_histogram(set, args);
    ASSERT_TRUE(h);
    // Each sweep adds its two rows, so n sweeps give 2n rows.
    ASSERT_EQ(h->counts->rows(), static_cast<Eigen::Index>(2 * n));
    // The left fold of histogram_stack over the per-sweep histograms, one at a time.
    auto folded = norvane::row_histograms(set.sweeps[0].data, args);
    for (std::size_t s = 1; s < n; ++s) {
      folded =
          norvane::histogram_stack(*folded, *norvane::row_histograms(set.sweeps[s].data, args));
      ASSERT_TRUE(folded);
    }
    EXPECT_EQ(h->counts.read(), folded->counts.read());
    EXPECT_TRUE(measurement::range_eq(h->x_axis, folded->x_axis));
    // Row 2k + 1 is sweep k's second row.
    const auto alone = norvane::row_histograms(set.sweeps[n - 1].data, args);
    // Row 2n − 1 is the second row of the last sweep, which checks that sweeps stack in order.
    EXPECT_EQ(h->counts->row(static_cast<Eigen::Index>(2 * n - 1)), alone->counts->row(1));
  }
}

TEST(SweepSetHistogram, UnstackableAxesGiveNoResultInsteadOfStopping) {
  // Both bounds infinite of one sign: the width is NaN and no two axes compare equal.
  const HistArgs nan_width{4, inf, inf};
  // Here the width inf − inf is NaN, so the per-sweep axes never compare equal and stacking fails.
  // The result is then empty rather than an abort.
  EXPECT_FALSE(norvane::sweep_set_histogram(sweeps(3, 2, 10, 1), nan_width));
  // A lone sweep has nothing to stack with.
  EXPECT_TRUE(norvane::sweep_set_histogram(sweeps(1, 2, 10, 1), nan_width));
  // An empty set gives no result, and a zero bin count gives none either.
  EXPECT_FALSE(norvane::sweep_set_histogram(norvane::SweepSet{}, {4, 0, 1}));
  EXPECT_FALSE(norvane::sweep_set_histogram(sweeps(2, 1, 10, 1), {0, 0, 1}));
}

TEST(HistogramStack, JoinsRowsOnlyForEqualAxes) {
  const auto a = norvane::row_histograms(matrix({{1}}), {4, 0, 8});
  const auto b = norvane::row_histograms(matrix({{7}, {3}}), {4, 0, 8});
  // With width 2, a puts 1 in bin 0 and b puts 7 in bin 3 and 3 in bin 1. The stack keeps a's row
  // first, so row 2 is b's second row.
  const auto s = norvane::histogram_stack(*a, *b);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->counts->rows(), 3);
  EXPECT_EQ(row_counts(*s, 0), (std::vector<std::uint32_t>{1, 0, 0, 0}));
  EXPECT_EQ(row_counts(*s, 2), (std::vector<std::uint32_t>{0, 1, 0, 0}));
  // Another range or another bin count does not stack.
  EXPECT_FALSE(norvane::histogram_stack(*a, *norvane::row_histograms(matrix({{1}}), {4, 0, 9})));
  EXPECT_FALSE(norvane::histogram_stack(*a, *norvane::row_histograms(matrix({{1}}), {8, 0, 8})));
  const auto n1 = norvane::row_histograms(matrix({{1}}), {4, -inf, -inf});
  // Bounds of −inf give a NaN step. An axis with a NaN step is not equal even to itself, so a
  // histogram cannot stack with itself.
  EXPECT_FALSE(norvane::histogram_stack(*n1, *n1));
}

}  // namespace
