// Row statistics, extremes, stacking, slicing, time windows, union and selection by unit.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <limits>
#include <random>

#include "data_support.hpp"
#include "norvane/data/extremes.hpp"
#include "norvane/data/row_statistics.hpp"
#include "norvane/data/stack_rows.hpp"
#include "norvane/data/time_window.hpp"
#include "norvane/data/unit_groups.hpp"

namespace norvane {
namespace {

using measurement::BaseUnit;
using measurement::Measurement;
using measurement::Measurement2D;
using measurement::Prefix;
using test::matrix;
using test::ramp;
using test::seconds;
using test::values;

// Expected values use NaN for rows that have no defined result; expect_same accepts any NaN in
// those places.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Compares element by element, because NaN never equals itself under EXPECT_DOUBLE_EQ. A NaN in
// want asks only that got is NaN too; any other value must match within a few ulps.
void expect_same(const std::vector<double>& got, const std::vector<double>& want) {
  // ASSERT ends the comparison on a size mismatch, so the loop never reads past the shorter
  // vector.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i]))
      EXPECT_TRUE(std::isnan(got[i])) << "row " << i;
    else
      EXPECT_DOUBLE_EQ(got[i], want[i]) << "row " << i;
  }
}

TEST(RowStats, MeansAndSampleDeviations) {
  struct Case {
    Measurement2D m;
    std::vector<double> means, stds;
  };
  // Worked cases: row {1,2,3} has mean 2 and squared deviations 1+0+1=2, which divided by n-1=2
  // gives a deviation of 1. The single sample {5} has n-1=0 and so a NaN deviation. {1,3} gives
  // 2/1 under the root, so sqrt 2.
  const Case cases[] = {
      {matrix({{1, 2, 3}, {4, 4, 4}}), {2, 4}, {1, 0}},
      {matrix({{5}}), {5}, {nan}},
      {matrix({{1, 3}}), {2}, {std::sqrt(2.0)}},
      // A window that selects no samples leaves rows without samples.
      {Measurement2D{measurement::SharedMatrix(measurement::Matrix(2, 0)), Prefix::Milli,
                     measurement::uom_of(BaseUnit::Volt)},
       {nan, nan},
       {nan, nan}},
  };
  for (const Case& c : cases) {
    const auto means = row_means(Amm{c.m});
    const auto stds = row_stds(Amm{c.m});
    expect_same(values(means), c.means);
    expect_same(values(stds), c.stds);
    // Both statistics keep the input's prefix and unit, so the values stay in the matrix's own
    // scale.
    EXPECT_EQ(means.prefix, c.m.prefix);
    EXPECT_EQ(stds.uom, c.m.uom);
  }
}

// The same data is reduced under one and eight threads. The results must agree bit for bit and
// also lie within tight bounds of a long double two-pass reference.
TEST(RowStats, LongRowsAreExactEnoughAndIndependentOfThreads) {
  // Rows spanning many summation blocks, with a large offset that a careless sum would lose.
  const Eigen::Index cols = 1'000'003;
  measurement::Matrix m(3, cols);
  // Row i is the sine of the column index plus 1e6*i, so rows 1 and 2 carry a large constant on
  // top of a small signal.
  for (Eigen::Index i = 0; i < m.rows(); ++i)
    for (Eigen::Index j = 0; j < cols; ++j)
      m(i, j) = 1e6 * static_cast<double>(i) + std::sin(0.001 * static_cast<double>(j));
  const Measurement2D data{measurement::SharedMatrix(m), Prefix::None,
                           measurement::uom_of(BaseUnit::Volt)};
  std::vector<double> first_means, first_stds;
  for (int threads : {1, 8}) {
    // The parallelism limit lasts only for this loop iteration, so each pass runs with at most the
    // thread count named.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    const auto means = values(row_means(Amm{data}));
    const auto stds = values(row_stds(Amm{data}));
    // The first pass, with one thread, becomes the reference that the eight-thread pass must equal
    // exactly.
    if (first_means.empty()) {
      first_means = means;
      first_stds = stds;
    }
    expect_same(means, first_means);
    expect_same(stds, first_stds);
  }
  for (Eigen::Index i = 0; i < m.rows(); ++i) {
    // The reference sums in long double and takes deviations from the computed mean in a second
    // pass, dividing by cols-1 for the sample deviation.
    long double sum = 0, squares = 0;
    for (Eigen::Index j = 0; j < cols; ++j) sum += m(i, j);
    const long double mean = sum / cols;
    for (Eigen::Index j = 0; j < cols; ++j) squares += (m(i, j) - mean) * (m(i, j) - mean);
    const auto k = static_cast<std::size_t>(i);
    // The tolerance grows with the mean: for row 2, near 2e6, it is about 2e-3, while row 0 keeps
    // a bound near 1e-9.
    EXPECT_NEAR(first_means[k], static_cast<double>(mean), 1e-9 * (1 + std::fabs(first_means[k])));
    // The deviation is that of the sine part only, whatever the row's offset, so one absolute
    // bound serves all rows.
    EXPECT_NEAR(first_stds[k], static_cast<double>(std::sqrt(squares / (cols - 1))), 1e-9);
  }
}

TEST(Extremes, SkipNaNAndGiveInfinitiesWithoutSamples) {
  struct Case {
    Measurement2D m;
    double max, min;
  };
  // NaN samples are skipped, so {1,nan},{3,2} gives 3 and 1. With no real sample at all, the
  // maximum stays at -inf and the minimum at +inf.
  const Case cases[] = {
      {matrix({{1, nan}, {3, 2}}), 3, 1},
      {matrix({{nan, nan}}), -inf, inf},
      {Measurement2D{measurement::SharedMatrix(measurement::Matrix(2, 0)), Prefix::None, {}}, -inf,
       inf},
      {matrix({{-4, 9}}, Prefix::Milli), 9, -4},
  };
  for (const Case& c : cases) {
    const Measurement hi = max_value(Amm{c.m});
    const Measurement lo = min_value(Amm{c.m});
    EXPECT_EQ(hi.value, c.max);
    EXPECT_EQ(lo.value, c.min);
    EXPECT_EQ(hi.prefix, c.m.prefix);  // not rescaled
    EXPECT_EQ(lo.uom, c.m.uom);
  }
}

// Sequential row-major scan: the reference for the parallel reduction.
double scan(const measurement::Matrix& m, bool max) {
  // Starting at the opposite infinity gives -inf or +inf for an empty or all-NaN matrix, matching
  // what the library must return there.
  double c = max ? -inf : inf;
  for (Eigen::Index i = 0; i < m.size(); ++i) {
    const double v = m.data()[i];
    // Any comparison with NaN is false, so NaN samples are passed over. The strict comparison
    // keeps the earlier of equal values, which decides between -0 and +0 since they compare equal.
    if (max ? v > c : v < c) c = v;
  }
  return c;
}

TEST(Extremes, ParallelEqualsSequentialScanAndKeepsFirstOfEqualSamples) {
  // A fixed seed keeps the matrix the same on every run.
  std::mt19937_64 rng(7);
  // Every drawn value lies in [-100,-1), so the zeros set below are the largest samples.
  std::uniform_real_distribution<double> below(-100.0, -1.0);
  measurement::Matrix m(300, 4001);
  // Every 97th sample is NaN, scattered across rows.
  for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = i % 97 == 0 ? nan : below(rng);
  // The largest value occurs as -0 first and +0 later; only the first may be kept.
  m.data()[123457] = -0.0;
  m.data()[900001] = 0.0;
  m.data()[1100000] = 0.0;
  // Negation swaps the signs of the zeros, keeps NaN and moves the draws into (1,100], so the
  // zeros become the smallest samples.
  measurement::Matrix n = -m;  // smallest: +0 first, then -0

  const Amm a{Measurement2D{measurement::SharedMatrix(m), Prefix::None, {}}};
  const Amm b{Measurement2D{measurement::SharedMatrix(n), Prefix::None, {}}};
  for (int threads : {1, 8}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    const double hi = max_value(a).value;
    const double lo = min_value(b).value;
    // EXPECT_EQ treats -0 and +0 as equal, so the sign bit is checked separately to tell which
    // occurrence the reduction kept.
    EXPECT_EQ(hi, scan(m, true));
    EXPECT_TRUE(std::signbit(hi)) << threads;
    EXPECT_EQ(lo, scan(n, false));
    EXPECT_FALSE(std::signbit(lo)) << threads;
  }
}

// Wraps each matrix as a sweep sampled at 1000 Hz and gathers them, in order, into one set.
SweepSet sweeps_of(std::vector<Measurement2D> ms) {
  std::vector<Sweep> sweeps;
  for (auto& m : ms) sweeps.push_back(Sweep{std::move(m), measurement::hertz(1000.0)});
  return collect_sweep_set(std::move(sweeps));
}

TEST(SweepSetExtremes, FirstSweepHoldingTheExtremeWins) {
  // 7 mV and 7000 µV are equal; the earlier sweep's value comes back in its own prefix.
  const SweepSet hi = sweeps_of({matrix({{1, 5}}, Prefix::Milli), matrix({{7, 0}}, Prefix::Milli),
                                 matrix({{7000, 0}}, Prefix::Micro)});
  // The maximum is 7 mV from the second sweep. The third sweep's 7000 µV is equal, not greater, so
  // it does not replace it.
  const Measurement m = sweep_set_max(hi);
  EXPECT_EQ(m.value, 7.0);
  EXPECT_EQ(m.prefix, Prefix::Milli);

  // -2 V in the first sweep and -2000 mV in the second are equal, so the first one's value and
  // prefix None come back.
  const SweepSet lo =
      sweeps_of({matrix({{-2, 5}}), matrix({{-2000, 1}}, Prefix::Milli), matrix({{0, 3}})});
  const Measurement n = sweep_set_min(lo);
  EXPECT_EQ(n.value, -2.0);
  EXPECT_EQ(n.prefix, Prefix::None);
}

TEST(SweepSetExtremes, ParallelEqualsSequentialReduction) {
  // Many sweeps whose maxima tie across prefixes: the split must not change which one wins.
  std::vector<Measurement2D> ms;
  const Prefix prefixes[] = {Prefix::None, Prefix::Milli, Prefix::Micro};
  // Sweep s holds s%50 and -(s%40), written in one of three prefixes in turn. The maximum 49 first
  // appears at s=49 in milli, then at 99 with no prefix and 149 in micro. The minimum -39 appears
  // at 39, 79 and 119, one in each prefix.
  for (int s = 0; s < 500; ++s) {
    const Prefix p = prefixes[s % 3];
    const double scale = 1.0 / measurement::prefix_factor(p);
    ms.push_back(matrix({{(s % 50) * scale, -(s % 40) * scale}}, p));
  }
  const SweepSet set = sweeps_of(ms);
  std::optional<Measurement> hi, lo;
  for (const Sweep& s : set.sweeps) {
    const Measurement a = max_value(Amm{s.data});
    const Measurement b = min_value(Amm{s.data});
    // Only a strictly greater value replaces the current one, so the reference keeps the earliest
    // sweep among ties, e.g. s=49 in milli over s=99 with no prefix.
    if (!hi || measurement::measurement_partial_cmp(a, *hi) == measurement::Ordering::Greater)
      hi = a;
    if (!lo || measurement::measurement_partial_cmp(b, *lo) == measurement::Ordering::Less) lo = b;
  }
  for (int threads : {1, 8}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    const Measurement got_hi = sweep_set_max(set);
    const Measurement got_lo = sweep_set_min(set);
    EXPECT_EQ(got_hi.value, hi->value);
    // Tied sweeps differ in both value and prefix, so checking both tells which one was returned.
    EXPECT_EQ(got_hi.prefix, hi->prefix);
    EXPECT_EQ(got_lo.value, lo->value);
    EXPECT_EQ(got_lo.prefix, lo->prefix);
  }
}

TEST(StackRows, ConvertsTheLowerMatrixToTheUpperPrefix) {
  const Measurement2D b = ramp(3, 100, Prefix::Micro);
  // The lower matrix, in micro, is rescaled into the upper's milli prefix, and its three rows are
  // appended under the upper's two.
  auto s = stack_rows(ramp(2, 100, Prefix::Milli), b);
  ASSERT_TRUE(s);
  EXPECT_EQ(measurement::measurement2d_shape(*s), (measurement::Shape{5, 100}));
  EXPECT_EQ(s->prefix, Prefix::Milli);
  // Micro to milli divides by 1000, so each lower sample shrinks by that factor.
  for (Eigen::Index i = 0; i < 3; ++i)
    for (Eigen::Index j = 0; j < 100; ++j)
      EXPECT_DOUBLE_EQ((*s->data)(i + 2, j), (*b.data)(i, j) / 1000.0);
  // The upper rows are copied unchanged: the milli ramp holds 1000 per row plus the column, so row
  // 1, column 7 is 1007.
  EXPECT_EQ((*s->data)(1, 7), 1007.0);

  // The lower unit is not looked at: pA rows are rescaled from pico to milli as if in mV.
  auto mixed =
      stack_rows(matrix({{1}}, Prefix::Milli), matrix({{5e9}}, Prefix::Pico, BaseUnit::Ampere));
  // 5e9 in pico, read as if in volts, becomes 5e9 * 1e-12 / 1e-3 = 5 in milli, and the result
  // keeps the upper's unit, volts.
  ASSERT_TRUE(mixed);
  EXPECT_TRUE(measurement::uom_eq(mixed->uom, measurement::uom_of(BaseUnit::Volt)));
  EXPECT_NEAR((*mixed->data)(1, 0), 5.0, 1e-12);

  // Differing column counts, 100 and 99, give no result.
  EXPECT_FALSE(stack_rows(ramp(2, 100), ramp(2, 99)));
}

TEST(SliceSamples, ClampsToTheData) {
  struct Case {
    std::uint64_t start, end;
    Eigen::Index cols, first;
  };
  const Case cases[] = {
      {2, 5, 3, 2}, {5, 2, 0, 0}, {10, 20, 0, 0}, {12, 15, 0, 0}, {0, 1000, 10, 0}};
  for (const Case& c : cases) {
    const Measurement2D s = slice_samples(ramp(3, 10, Prefix::Nano), c.start, c.end);
    ASSERT_EQ(s.data->rows(), 3);
    ASSERT_EQ(s.data->cols(), c.cols) << c.start << ".." << c.end;
    EXPECT_EQ(s.prefix, Prefix::Nano);
    if (c.cols > 0) {
      // Row 2 of the ramp holds 2000 plus the column, so this checks where the slice begins.
      EXPECT_EQ((*s.data)(2, 0), 2000.0 + static_cast<double>(c.first));
    }
  }
}

TEST(TimeToIndex, DividesByThePeriodAndSaturates) {
  // 10 kHz, so one sample every 0.1 ms.
  const OneUom<Measurement2D> data{
      ramp(1, 10), Measurement{10.0, Prefix::Kilo, measurement::uom_of(BaseUnit::Hertz)}};
  struct Case {
    Measurement t;
    std::uint64_t index;
  };
  // 0.3 s and 0.7 s give 2999 and 6999, one below the exact product, while 0.1 s and 0.2 s give
  // exactly 1000 and 2000. 300 ms behaves like 0.3 s, negative and NaN times give 0, and 1e300 s
  // saturates at the largest uint64.
  const Case cases[] = {
      {seconds(0.3), 2999},
      {seconds(0.7), 6999},
      {seconds(0.1), 1000},
      {seconds(0.2), 2000},
      {seconds(300.0, Prefix::Milli), 2999},
      {seconds(-1.0), 0},
      {seconds(nan), 0},
      {seconds(1e300), std::numeric_limits<std::uint64_t>::max()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(one_uom_time_to_index(data, c.t), c.index) << c.t.value;
    // The Sweep and TwoUom forms must give the same index as the OneUom form in every case.
    EXPECT_EQ(one_uom_time_to_index(Sweep{data.data, data.sampling_rate}, c.t), c.index);
    EXPECT_EQ(
        two_uom_time_to_index(TwoUom<Measurement2D>{data.data, data.data, data.sampling_rate}, c.t),
        c.index);
  }
}

TEST(TimeWindows, GapFreeWindowsCutEveryRow) {
  struct Case {
    TimeBound from, to;
    Eigen::Index first, cols;
  };
  // The ramp has 10000 samples at 10 kHz, one second. 0.3 to 0.7 s keeps indices 2999 up to 6999,
  // so 4000 columns. A start of 1.5 s, index 15000, is past the data. An open start or end runs
  // from column 0 or to the last column.
  const Case cases[] = {
      {seconds(0.3), seconds(0.7), 2999, 4000},
      {seconds(5.0), seconds(2.0), 0, 0},  // start after end
      {seconds(1.5), std::nullopt, 0, 0},  // start after the data
      {std::nullopt, std::nullopt, 0, 10000},
      {seconds(0.5), std::nullopt, 5000, 5000},
      {std::nullopt, seconds(0.1), 0, 1000},
  };
  for (const Case& c : cases) {
    const auto one = roi_gapfree_one({ramp(2, 10000), measurement::hertz(10000.0)}, c.from, c.to);
    ASSERT_EQ(one.data.data->rows(), 2);
    ASSERT_EQ(one.data.data->cols(), c.cols);
    if (c.cols > 0) {
      // Row 1 holds 1000 plus the column, which checks the first kept index.
      EXPECT_EQ((*one.data.data)(1, 0), 1000.0 + static_cast<double>(c.first));
    }
    EXPECT_EQ(one.sampling_rate.value, 10000.0);

    // The 1-row and 3-row groups must be cut to the same columns as the single group.
    auto pair = two_uom_new(ramp(1, 10000), ramp(3, 10000), measurement::hertz(10000.0));
    const auto two = roi_gapfree_two(std::move(*pair), c.from, c.to);
    EXPECT_EQ(measurement::measurement2d_shape(two.first),
              (measurement::Shape{1, std::size_t(c.cols)}));
    EXPECT_EQ(measurement::measurement2d_shape(two.second),
              (measurement::Shape{3, std::size_t(c.cols)}));
  }
}

TEST(TimeWindows, EachSweepIsCutWithItsOwnRate) {
  SweepSet set = collect_sweep_set({Sweep{ramp(1, 10000), measurement::hertz(10000.0)},
                                    Sweep{ramp(2, 10000), measurement::hertz(20000.0)}});
  // 0.1 to 0.2 s is columns 1000 to 2000 at 10 kHz but 2000 to 4000 at 20 kHz. The set keeps the
  // first sweep's rate, 10000.
  const SweepSet cut = roi_sweeps_one(set, seconds(0.1), seconds(0.2));
  ASSERT_EQ(cut.sweeps.size(), 2u);
  EXPECT_EQ(cut.sweeps[0].data.data->cols(), 1000);
  EXPECT_EQ((*cut.sweeps[0].data.data)(0, 0), 1000.0);
  EXPECT_EQ(cut.sweeps[1].data.data->cols(), 2000);
  // Row 1 holds 1000 plus the column, so the 20 kHz sweep starts at column 2000 and reads 3000.
  EXPECT_EQ((*cut.sweeps[1].data.data)(1, 0), 3000.0);
  EXPECT_EQ(cut.sampling_rate.value, 10000.0);

  const auto both =
      roi_sweeps_two({set, set, measurement::hertz(10000.0)}, seconds(0.1), std::nullopt);
  // From 0.1 s to the end at 20 kHz runs from index 2000 to 10000, so 8000 columns.
  EXPECT_EQ(both.second.sweeps[1].data.data->cols(), 8000);
}

TEST(TimeWindows, ParallelSweepWindowsEqualSequentialOnes) {
  std::vector<Sweep> sweeps;
  // 300 sweeps of different lengths at seven rates give a parallel split many unequal pieces of
  // work.
  for (int s = 0; s < 300; ++s)
    sweeps.push_back(Sweep{ramp(2, 500 + s), measurement::hertz(1000.0 * (1 + s % 7))});
  const SweepSet set = collect_sweep_set(sweeps);
  const SweepSet cut = roi_sweeps_one(set, seconds(0.05), seconds(0.3));
  ASSERT_EQ(cut.sweeps.size(), set.sweeps.size());
  for (std::size_t s = 0; s < set.sweeps.size(); ++s) {
    const Sweep one = roi_sweep(set.sweeps[s], seconds(0.05), seconds(0.3));
    // Each windowed sweep must match the same window applied to that sweep alone, at the same
    // position in the set.
    EXPECT_EQ(cut.sweeps[s].data.data.read(), one.data.data.read()) << s;
    EXPECT_EQ(cut.sweeps[s].sampling_rate.value, one.sampling_rate.value);
  }
}

TEST(Unite, PairsWhenShapesFit) {
  struct Case {
    Eigen::Index rows_a, cols_a, rows_b, cols_b;
    bool ok;
  };
  // Groups pair when their row counts match or one has a single row, and their column counts are
  // equal.
  const Case cases[] = {{3, 100, 3, 100, true},
                        {3, 100, 1, 100, true},
                        {1, 100, 4, 100, true},
                        {2, 100, 3, 100, false},
                        {1, 100, 1, 99, false}};
  for (const Case& c : cases) {
    auto u = unite(ramp(c.rows_a, c.cols_a), ramp(c.rows_b, c.cols_b, Prefix::Milli),
                   measurement::hertz(5.0));
    ASSERT_EQ(u.has_value(), c.ok);
    if (!u) continue;
    EXPECT_EQ(u->first.data->rows(), c.rows_a);
    EXPECT_EQ(u->second.prefix, Prefix::Milli);
    EXPECT_EQ(u->sampling_rate.value, 5.0);
  }
}

TEST(LastWithOnlyUnit, LastMatchOrTheStartValue) {
  // Builds the same two-entry list, mV then pA, for each call.
  auto list = [] {
    return std::vector<Measurement2D>{matrix({{1}}, Prefix::Milli, BaseUnit::Volt),
                                      matrix({{2}}, Prefix::Pico, BaseUnit::Ampere)};
  };
  EXPECT_EQ((*last_with_only_unit(list(), BaseUnit::Volt, std::nullopt)->data)(0, 0), 1.0);
  EXPECT_EQ((*last_with_only_unit(list(), BaseUnit::Ampere, std::nullopt)->data)(0, 0), 2.0);
  EXPECT_FALSE(last_with_only_unit(list(), BaseUnit::Second, std::nullopt));
  // No entry is in seconds, so the given start value, 9, comes back instead of nothing.
  EXPECT_EQ((*last_with_only_unit(list(), BaseUnit::Second, matrix({{9}}))->data)(0, 0), 9.0);
  // Both in volts: the later one wins.
  auto volts = list();
  // Relabels the pico entry as volts, so both entries match.
  volts[1].uom = measurement::uom_of(BaseUnit::Volt);
  EXPECT_EQ((*last_with_only_unit(volts, BaseUnit::Volt, std::nullopt)->data)(0, 0), 2.0);
}

}  // namespace
}  // namespace norvane
