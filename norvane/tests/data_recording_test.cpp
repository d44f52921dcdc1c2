// Unit-group pairs, sweep sets and the recording accessors.
#include <gtest/gtest.h>

#include "data_support.hpp"
#include "norvane/data/amm.hpp"
#include "norvane/data/histogram.hpp"
#include "norvane/data/recording.hpp"
#include "norvane/data/row_statistics.hpp"
#include "norvane/data/xy_graph.hpp"
#include "norvane/operations.hpp"

namespace norvane {
namespace {

using measurement::BaseUnit;
using measurement::Measurement2D;
using measurement::Prefix;
using measurement::Shape;
using test::matrix;
using test::ramp;
using test::values;

TEST(TwoUomNew, AcceptsEqualRowsOrOneRowOverEqualColumns) {
  struct Case {
    Eigen::Index ra, ca, rb, cb;
    bool ok;
  };
  // Rows must match or one side must have a single row, and columns must match. 2 vs 3 rows or 100
  // vs 99 columns fail, while empty 1x0 and 4x0 groups pair.
  const Case cases[] = {{1, 100, 3, 100, true}, {3, 100, 1, 100, true}, {2, 100, 3, 100, false},
                        {3, 100, 3, 99, false}, {1, 0, 4, 0, true},     {2, 5, 2, 5, true}};
  for (const Case& c : cases) {
    const Measurement2D a = ramp(c.ra, c.ca);
    auto t = two_uom_new(a, ramp(c.rb, c.cb), measurement::hertz(20000.0));
    ASSERT_EQ(t.has_value(), c.ok) << c.ra << "x" << c.ca << " " << c.rb << "x" << c.cb;
    if (t) {
      // shares_with shows the first group points at the caller's array rather than a copy.
      EXPECT_TRUE(t->first.data.shares_with(a.data));  // nothing copied
    }
  }
}

TEST(TwoUom, SwapExchangesGroupsAndKeepsTheRate) {
  auto t = two_uom_new(ramp(1, 50, Prefix::Pico, BaseUnit::Ampere), ramp(3, 50, Prefix::Milli),
                       measurement::hertz(10000.0));
  // The 1-row pA group and the 3-row mV group change places, and the rate stays the same.
  const auto s = swap_two_uom(std::move(*t));
  // two_uom_shape reports the first group, now the 3x50 mV one.
  EXPECT_EQ(two_uom_shape(s), (Shape{3, 50}));
  EXPECT_EQ(measurement::measurement2d_shape(two_uom_second_data(s)), (Shape{1, 50}));
  EXPECT_EQ(s.second.prefix, Prefix::Pico);
  EXPECT_EQ(s.sampling_rate.value, 10000.0);
}

TEST(SweepSet, AccessorsOfFullAndEmptySets) {
  // An empty set has shape 0x0, unit text "unknown" and a rate of 0 Hz.
  const SweepSet empty = collect_sweep_set({});
  EXPECT_EQ(sweep_set_shape(empty), (Shape{0, 0}));
  EXPECT_EQ(sweep_set_unit_text(empty), "unknown");
  EXPECT_EQ(empty.sampling_rate.value, 0.0);
  EXPECT_TRUE(measurement::uom_eq(empty.sampling_rate.uom, measurement::uom_of(BaseUnit::Hertz)));

  const SweepSet set = collect_sweep_set(
      {Sweep{ramp(2, 1000, Prefix::Pico, BaseUnit::Ampere), measurement::hertz(5.0)},
       Sweep{ramp(2, 1001, Prefix::Nano, BaseUnit::Ampere), measurement::hertz(6.0)}});
  // Shape, unit and rate all come from the first sweep: 2x1000, pA and 5 Hz, not the second's 1001
  // columns, nano prefix or 6 Hz.
  EXPECT_EQ(sweep_set_shape(set), (Shape{2, 1000}));
  EXPECT_EQ(sweep_set_unit_text(set), "pA");
  EXPECT_EQ(set.sampling_rate.value, 5.0);
  EXPECT_EQ(measurement2d_unit_text(ramp(1, 1, Prefix::None, BaseUnit::Volt)), "V");
}

TEST(SweepSet, CommonPrefixRescalesLaterSweepsToTheFirst) {
  const SweepSet set = collect_sweep_set(
      {Sweep{matrix({{1, 2}}, Prefix::Pico, BaseUnit::Ampere), measurement::hertz(10.0)},
       Sweep{matrix({{3, 4}}, Prefix::Nano, BaseUnit::Ampere), measurement::hertz(99.0)}});
  // The nano sweep is rescaled into the first sweep's pico prefix, so 4 nA becomes 4000 pA.
  const SweepSet c = sweep_set_common_prefix(set);
  EXPECT_EQ(c.sweeps[0].data.data.read(), set.sweeps[0].data.data.read());
  EXPECT_EQ(c.sweeps[1].data.prefix, Prefix::Pico);
  EXPECT_DOUBLE_EQ((*c.sweeps[1].data.data)(0, 1), 4000.0);
  // The rescaled sweep takes the rate 10 instead of its own 99.
  EXPECT_EQ(c.sweeps[1].sampling_rate.value, 10.0);
  // The input's arrays are shared and must not change.
  EXPECT_EQ((*set.sweeps[1].data.data)(0, 1), 4.0);
}

TEST(SweepSet, CommonPrefixLeavesSweepsAlreadyInItShared) {
  // Sweeps in the first sweep's prefix keep their arrays (an evaluated value stays in the zoom
  // state while it is charted, so each would be copied whole); the others are rescaled.
  const SweepSet set =
      collect_sweep_set({Sweep{matrix({{1, 2}}, Prefix::Milli), measurement::hertz(10.0)},
                         Sweep{matrix({{3, 4}}, Prefix::Milli), measurement::hertz(10.0)},
                         Sweep{matrix({{5, 6}}, Prefix::None), measurement::hertz(10.0)}});
  const SweepSet c = sweep_set_common_prefix(set);
  // Equal addresses show the first two sweeps kept the very same array.
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(&c.sweeps[i].data.data.read(), &set.sweeps[i].data.data.read()) << "sweep " << i;
  EXPECT_NE(&c.sweeps[2].data.data.read(), &set.sweeps[2].data.data.read());
  EXPECT_EQ(c.sweeps[2].data.prefix, Prefix::Milli);
  // 6 V becomes 6000 mV in a new array, while the input still holds 6.
  EXPECT_DOUBLE_EQ((*c.sweeps[2].data.data)(0, 1), 6000.0);
  EXPECT_EQ((*set.sweeps[2].data.data)(0, 1), 6.0);
}

TEST(Recording, PerSweepStatisticsKeepTheSweepOrder) {
  // Enough sweeps to be split across threads; each sweep's numbers are those of its own rows.
  std::vector<Sweep> sweeps;
  // Row 2 adds 1e300 and -1e300 to v, so its mean depends on summation order. Left to right gives
  // v/3, while adding v to 1e300 first loses v and gives 0. Exact equality with each sweep's own
  // row_means therefore checks that each sweep is reduced the same way and kept in its place.
  for (int k = 0; k < 300; ++k) {
    const double v = 0.1 * k;
    sweeps.push_back(Sweep{matrix({{v, 3 * v, -v}, {1e300, -1e300, v}}), measurement::hertz(1.0)});
  }
  const SweepSet set = collect_sweep_set(sweeps);
  // The same set serves as both groups, so both lists must match the per-sweep means.
  const auto means = recording_row_means(SweepsTwoUom{set, set, measurement::hertz(1.0)});
  const auto stds = recording_row_stds(SweepsOneUom{set, measurement::hertz(1.0)});
  // Index 3 of the result holds the pair of per-sweep lists for a two-set sweep recording.
  const auto& [first, second] = std::get<3>(means);
  const auto& spread = std::get<SweepsStats>(stds);
  ASSERT_EQ(first.size(), sweeps.size());
  ASSERT_EQ(second.size(), sweeps.size());
  ASSERT_EQ(spread.size(), sweeps.size());
  for (std::size_t k = 0; k < sweeps.size(); ++k) {
    const Amm alone{sweeps[k].data};
    EXPECT_EQ(values(first[k]), values(row_means(alone))) << "sweep " << k;
    EXPECT_EQ(values(second[k]), values(row_means(alone))) << "sweep " << k;
    EXPECT_EQ(values(spread[k]), values(row_stds(alone))) << "sweep " << k;
  }
}

// Builds a two-set sweep recording whose sets differ in size: two rows of 1000 pA and one row of
// 10 mV.
Recording sweeps_two() {
  SweepSet currents = collect_sweep_set(
      {Sweep{ramp(2, 1000, Prefix::Pico, BaseUnit::Ampere), measurement::hertz(20000.0)}});
  SweepSet voltages = collect_sweep_set({Sweep{ramp(1, 10), measurement::hertz(20000.0)}});
  return SweepsTwoUom{currents, voltages, measurement::hertz(20000.0)};
}

TEST(Recording, ShapeAndRateOfEveryKind) {
  struct Case {
    Recording r;
    Shape shape;
  };
  const Case cases[] = {
      {GapFreeOneUom{ramp(2, 30), measurement::hertz(20000.0)}, {2, 30}},
      {*two_uom_new(ramp(1, 40), ramp(3, 40), measurement::hertz(20000.0)), {1, 40}},
      {SweepsOneUom{collect_sweep_set({Sweep{ramp(3, 7), measurement::hertz(20000.0)}}),
                    measurement::hertz(20000.0)},
       {3, 7}},
      {sweeps_two(), {2, 1000}},
  };
  for (const Case& c : cases) {
    // The shape is that of the first group or set: 1x40 for the pair and 2x1000 for the sweep
    // recording.
    EXPECT_EQ(recording_shape(c.r), c.shape);
    const auto rate = recording_sampling_rate(c.r);
    EXPECT_EQ(rate.value, 20000.0);
    EXPECT_EQ(rate.prefix, Prefix::None);
  }
}

TEST(Recording, RowStatisticsByKind) {
  SweepSet set = collect_sweep_set({Sweep{matrix({{1, 3}}), measurement::hertz(1.0)},
                                    Sweep{matrix({{2, 6}}), measurement::hertz(1.0)},
                                    Sweep{matrix({{0, 0}}), measurement::hertz(1.0)}});
  // Per-sweep means come back in sweep order: {1,3} gives 2, {2,6} gives 4 and {0,0} gives 0.
  const auto means = recording_row_means(SweepsOneUom{set, measurement::hertz(1.0)});
  const auto& list = std::get<SweepsStats>(means);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(values(list[0]), (std::vector<double>{2}));
  EXPECT_EQ(values(list[1]), (std::vector<double>{4}));
  EXPECT_EQ(values(list[2]), (std::vector<double>{0}));

  auto pair = two_uom_new(matrix({{1, 3}}, Prefix::Pico, BaseUnit::Ampere),
                          matrix({{10, 20}}, Prefix::Milli), measurement::hertz(1.0));
  // For {1,3} the mean is 2, the squares sum to 1+1=2 over n-1=1, so the deviation is sqrt 2. For
  // {10,20} the mean is 15, the squares sum to 25+25=50, so it is sqrt 50.
  const auto stds = recording_row_stds(std::move(*pair));
  const auto& [first, second] = std::get<2>(stds);
  EXPECT_EQ(first.prefix, Prefix::Pico);  // the current group
  EXPECT_DOUBLE_EQ(values(first)[0], std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(values(second)[0], std::sqrt(50.0));

  const auto two = recording_row_means(sweeps_two());
  EXPECT_EQ(std::get<3>(two).first.size(), 1u);
  // The voltage sweep holds 0..9, with mean 4.5. The current set's list has one entry, for its one
  // sweep.
  EXPECT_EQ(values(std::get<3>(two).second[0]), (std::vector<double>{4.5}));
}

// The copying accessors: each hands back the part it names, its arrays shared, not copied.
TEST(Accessors, CopiesOfTheNamedPartShareTheirArrays) {
  const SweepSet currents = collect_sweep_set(
      {Sweep{ramp(2, 8, Prefix::Pico, BaseUnit::Ampere), measurement::hertz(10.0)},
       Sweep{ramp(2, 9, Prefix::Pico, BaseUnit::Ampere), measurement::hertz(10.0)}});
  const SweepSet voltages =
      collect_sweep_set({Sweep{ramp(1, 8, Prefix::Milli), measurement::hertz(10.0)}});
  const TwoUom<SweepSet> pair{currents, voltages, measurement::hertz(10.0)};
  const Measurement2D m = ramp(3, 4, Prefix::Milli);
  const Amm amm{m};
  const measurement::MeasurementRange range{-1.0, 3.0, 0.5, Prefix::Milli,
                                            measurement::uom_of(BaseUnit::Volt)};
  // Three bins over 0 to 6 give an axis step of 2.
  const Histogram hist = *row_histograms(ramp(2, 6), HistArgs{3, 0.0, 6.0});

  const SweepSet clone = sweep_set_clone(currents);
  const SweepSet second = two_uom_second_sweep_set(pair);
  const Measurement2D m_clone = measurement2d_clone(m);
  const measurement::MeasurementRange r_clone = measurement_range_clone(range);
  const measurement::MeasurementRange axis = get_x_axis(hist);
  const struct {
    const char* what;
    bool holds;
  } cases[] = {
      {"sweep_set_clone: every sweep, same arrays",
       clone.sweeps.size() == 2 &&
           clone.sweeps[1].data.data.shares_with(currents.sweeps[1].data.data)},
      {"sweep_set_clone: the set's rate", clone.sampling_rate.value == 10.0},
      {"two_uom_second_sweep_set: the second set",
       second.sweeps.size() == 1 &&
           second.sweeps[0].data.data.shares_with(voltages.sweeps[0].data.data)},
      {"measurement2d_clone: array shared",
       m_clone.data.shares_with(m.data) && m_clone.prefix == Prefix::Milli},
      {"measurement2d_clone: unit copied", m_clone.uom.units == m.uom.units},
      {"data_array: the matrix's own array", data_array(amm).shares_with(amm.matrix.data)},
      {"measurement_range_clone: every field",
       r_clone.start == -1.0 && r_clone.end == 3.0 && r_clone.step == 0.5 &&
           r_clone.prefix == Prefix::Milli && r_clone.uom.units == range.uom.units},
      {"histogram_counts: the counts, shared", histogram_counts(hist).shares_with(hist.counts)},
      {"get_x_axis: the histogram's axis",
       axis.start == 0.0 && axis.end == 6.0 && axis.step == 2.0},
  };
  // Each case holds the result of a check made above, so a failure names the accessor.
  for (const auto& c : cases) EXPECT_TRUE(c.holds) << c.what;

  // The recording's own rate, whatever its sets or sweeps carry.
  const Recording recordings[] = {
      GapFreeOneUom{ramp(1, 5), measurement::hertz(20000.0)},
      *two_uom_new(ramp(1, 5), ramp(1, 5), measurement::hertz(20000.0)),
      SweepsOneUom{currents, measurement::hertz(20000.0)},
      SweepsTwoUom{currents, voltages, measurement::hertz(20000.0)},
  };
  // In two cases the sets and sweeps carry 10 Hz while the recording carries 20 kHz, and the
  // accessor must return the recording's own rate.
  for (const Recording& r : recordings) {
    const measurement::Measurement rate = recording_sampling_rate_copy(r);
    EXPECT_EQ(rate.value, 20000.0) << r.index();
    EXPECT_EQ(rate.prefix, Prefix::None) << r.index();
    EXPECT_EQ(recording_sampling_rate_uom(r).units, measurement::uom_of(BaseUnit::Hertz).units)
        << r.index();
  }
}

}  // namespace
}  // namespace norvane
