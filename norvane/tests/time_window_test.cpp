// The clamp of column windows, at every limit and one past it.
#include "norvane/data/time_window.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace norvane {
namespace {

constexpr std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();

TEST(ClampColumns, KeepsTheWindowInsideTheRow) {
  struct Case {
    std::uint64_t from, to, n;
    std::size_t begin, end;
  };
  const Case cases[] = {
      {0, 10, 10, 0, 10},                          // the whole row
      {0, 11, 10, 0, 10},                          // one past the end
      {0, huge, 10, 0, 10},                        // an end saturated from a huge time
      {9, 10, 10, 9, 10},                          // the last column
      {10, 10, 10, 10, 10},                        // starting at the end: empty
      {10, 11, 10, 10, 10},                        // starting at the end, one past it
      {11, 12, 10, 10, 10},                        // starting one past the end
      {huge, huge, 10, 10, 10}, {3, 7, 10, 3, 7},  // inside
      {3, 3, 10, 3, 3},                            // empty at its start
      {3, 2, 10, 3, 3},  // ending one before its start: empty, not reversed
      {7, 0, 10, 7, 7},         {12, 5, 10, 10, 10},  // both past: empty at the end
      {0, 0, 0, 0, 0},                                // a row without columns
      {0, 1, 0, 0, 0},          {1, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const ColumnWindow w = clamp_columns(c.from, c.to, c.n);
    EXPECT_EQ(w.begin, c.begin) << c.from << ".." << c.to << " of " << c.n;
    EXPECT_EQ(w.end, c.end) << c.from << ".." << c.to << " of " << c.n;
  }
}

TEST(ClampColumns, WithinAWindowCountsFromItsStart) {
  const ColumnWindow within{5, 15};
  struct Case {
    ColumnWindow w;
    std::size_t begin, end;
  };
  const Case cases[] = {
      {{0, 10}, 5, 15},   {{0, 11}, 5, 15},   {{9, 10}, 14, 15}, {{10, 10}, 15, 15},
      {{10, 11}, 15, 15}, {{11, 12}, 15, 15}, {{2, 4}, 7, 9},    {{4, 3}, 9, 9},
  };
  for (const Case& c : cases) {
    const ColumnWindow w = clamp_within(c.w, within);
    EXPECT_EQ(w.begin, c.begin) << c.w.begin << ".." << c.w.end;
    EXPECT_EQ(w.end, c.end) << c.w.begin << ".." << c.w.end;
  }
  // A window of nothing keeps nothing, wherever it lies.
  const ColumnWindow none = clamp_within({0, 3}, {4, 4});
  EXPECT_EQ(none.begin, 4u);
  EXPECT_EQ(none.end, 4u);
}

// The time span of roi over a row: absent bounds are its ends, indices are clamped to it.
TEST(RoiColumns, ClampsTheSpansIndicesToTheRow) {
  const measurement::Measurement rate = measurement::hertz(10.0);
  // As the evaluator gives the bounds: in the rate's prefix and unit.
  const auto at = [&](double s) {
    return TimeBound{measurement::Measurement{s, rate.prefix, rate.uom}};
  };
  struct Case {
    TimeBound from, to;
    std::uint64_t begin, end;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, 0, 10}, {at(0.0), at(1.0), 0, 10},  {at(0.0), at(1.1), 0, 10},
      {at(0.9), at(1.0), 9, 10},           {at(1.0), at(2.0), 10, 10}, {at(0.5), at(0.2), 5, 5},
      {at(-1.0), at(0.25), 0, 2},
  };
  for (const Case& c : cases) {
    const auto [begin, end] = roi_columns(rate, 10, c.from, c.to);
    EXPECT_EQ(begin, c.begin);
    EXPECT_EQ(end, c.end);
  }
}

}  // namespace
}  // namespace norvane
