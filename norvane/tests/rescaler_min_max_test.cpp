// The min-max rescaler and linspace: worked values, NaN, and parallel equals sequential.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "norvane/rescaler/min_max_rescaler.hpp"

namespace {

using norvane::linspace;
using norvane::min_max_chunk;
using norvane::min_max_rescale;
using norvane::min_max_rescaled_length;

// Sentinels for the sequential scan: a chunk with no number in it leaves them in place and yields
// inf, then -inf.
constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// The plain sequential scan the parallel rescaler must reproduce bit for bit.
std::vector<double> sequential_rescale(const std::vector<double>& row, std::uint64_t target) {
  // Ratio of length to target; below 1 the row is returned as is, e.g. 4999 samples for target
  // 5000.
  const double ratio = static_cast<double>(row.size()) / static_cast<double>(target);
  if (ratio < 1.0) return row;
  // Each chunk yields two values, hence floor(2 × ratio): 12000 / 5000 = 2.4 gives chunk 4, so
  // 3000 chunks and 6000 values; 5001 gives chunk 2 and 2501 chunks, the last holding one sample.
  const auto chunk = static_cast<std::size_t>(std::floor(ratio + ratio));
  std::vector<double> out;
  for (std::size_t first = 0; first < row.size(); first += chunk) {
    double mn = inf;
    double mx = -inf;
    for (std::size_t i = first; i < std::min(row.size(), first + chunk); ++i) {
      // Strict comparisons skip NaN, which compares false, and keep the first of equal values, so
      // 0.0 followed by -0.0 leaves 0.0 as the minimum.
      if (row[i] < mn) mn = row[i];
      if (row[i] > mx) mx = row[i];
    }
    out.push_back(mn);
    out.push_back(mx);
  }
  return out;
}

// Compares bit patterns, not values, so -0.0 and 0.0 differ and two NaN with the same bits match;
// a failed ASSERT here returns only from this helper.
void expect_bitwise_equal(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(want[i]))
        << "at " << i << ": " << got[i] << " vs " << want[i];
  }
}

// Seeding from the length makes every case draw the same row on each run.
std::vector<double> noisy_row(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> d(0.0, 1.0);
  std::vector<double> row(n);
  for (double& v : row) v = d(gen);
  return row;
}

struct WorkedCase {
  std::size_t length;
  std::size_t chunk;   // 0: the row comes back unchanged
  std::size_t result;  // values returned
};

TEST(MinMaxRescale, WorkedTableForTarget5000) {
  const WorkedCase cases[] = {{4999, 0, 4999},     {5000, 2, 5000},  {5001, 2, 5002},
                              {7499, 2, 7500},     {10000, 4, 5000}, {12000, 4, 6000},
                              {1000000, 400, 5000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::vector<double> row = noisy_row(c.length, static_cast<unsigned>(c.length));
    std::vector<double> input = row;
    // Address of the buffer moved in; a row shorter than the target must come back in this same
    // storage.
    const double* storage = input.data();
    const std::vector<double> out = min_max_rescale(std::move(input), 5000);
    ASSERT_EQ(out.size(), c.result);
    EXPECT_EQ(min_max_chunk(c.length, 5000), c.chunk);
    EXPECT_EQ(min_max_rescaled_length(c.length, 5000), c.result);
    if (c.chunk == 0) {
      EXPECT_EQ(out.data(), storage) << "a short row is handed back without a copy";
      EXPECT_EQ(out, row);
      continue;
    }
    // Every pair is the extremes of its own chunk; the last chunk holds the remainder.
    for (std::size_t k = 0; k < out.size() / 2; ++k) {
      // The last chunk's end is clipped to the row, so 5001 samples end in a chunk of one sample
      // whose minimum and maximum are equal.
      const auto first = row.begin() + static_cast<std::ptrdiff_t>(k * c.chunk);
      const auto last =
          row.begin() + static_cast<std::ptrdiff_t>(std::min(row.size(), (k + 1) * c.chunk));
      ASSERT_EQ(out[2 * k], *std::min_element(first, last)) << "chunk " << k;
      ASSERT_EQ(out[2 * k + 1], *std::max_element(first, last)) << "chunk " << k;
    }
    expect_bitwise_equal(out, sequential_rescale(row, 5000));
  }
}

TEST(MinMaxRescale, ExactTargetReordersEachPair) {
  std::vector<double> row(5000);
  // Every third value is negated so pairs come in both orders; with length equal to target the
  // chunk is 2 and each pair must come back as min then max.
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = (i % 3 == 0) ? -double(i) : double(i);
  const auto out = min_max_rescale(row, 5000);
  ASSERT_EQ(out.size(), 5000u);
  for (std::size_t k = 0; k < 2500; ++k) {
    EXPECT_EQ(out[2 * k], std::min(row[2 * k], row[2 * k + 1]));
    EXPECT_EQ(out[2 * k + 1], std::max(row[2 * k], row[2 * k + 1]));
  }
}

TEST(MinMaxRescale, LastPairOfTwelveThousandCoversTheTail) {
  std::vector<double> row(12000, 0.5);
  row[11996] = -7.0;
  row[11999] = 9.0;
  row[11995] = -100.0;  // belongs to the previous chunk
  const auto out = min_max_rescale(row, 5000);
  ASSERT_EQ(out.size(), 6000u);
  // Chunk is 4 here, so pair 2999 covers samples 11996 to 11999 and pair 2998 covers 11992 to
  // 11995.
  EXPECT_EQ(out[5998], -7.0);
  EXPECT_EQ(out[5999], 9.0);
  EXPECT_EQ(out[5996], -100.0);
}

TEST(MinMaxRescale, NanIsSkippedAndNanOnlyChunksGiveInfinities) {
  // Length 6, target 4: chunks of 3.
  const auto out = min_max_rescale({1.0, nan, 3.0, nan, nan, nan}, 4);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[1], 3.0);
  EXPECT_EQ(out[2], inf);
  EXPECT_EQ(out[3], -inf);
  // NaN first in a chunk of lanes: every lane must still skip it.
  const auto lanes = min_max_rescale({nan, nan, nan, nan, nan, 2.0, nan, nan, nan, -1.0}, 1);
  ASSERT_EQ(lanes.size(), 2u);
  EXPECT_EQ(lanes[0], -1.0);
  EXPECT_EQ(lanes[1], 2.0);
}

TEST(MinMaxRescale, EmptyRowAndAnyTarget) {
  // An empty row has ratio 0, below 1, so it comes back empty whatever the target.
  for (std::uint64_t target : {1u, 2u, 5000u}) EXPECT_TRUE(min_max_rescale({}, target).empty());
}

TEST(MinMaxRescale, ParallelPassEqualsSequentialScan) {
  // Long rows with NaN runs, infinities and zeros of both signs in every lane position, so that
  // the first of equal extremes matters.
  std::mt19937_64 gen(7);
  // Values 0 to 4 each rewrite a sample one time in ten; the other half keep their normal draw.
  std::uniform_int_distribution<int> pick(0, 9);
  for (std::size_t length : {9u, 4097u, 333333u, 2000003u}) {
    std::vector<double> row = noisy_row(length, static_cast<unsigned>(length));
    for (double& v : row) {
      switch (pick(gen)) {
        case 0:
          v = nan;
          break;
        case 1:
          v = 0.0;
          break;
        case 2:
          v = -0.0;
          break;
        case 3:
          v = std::abs(v);
          break;  // chunks whose minimum is a zero
        case 4:
          v = -std::abs(v);
          break;
        default:
          break;
      }
    }
    // Targets range from one chunk for the whole row to, for length 9 with target 1000, the row
    // returned unchanged.
    for (std::uint64_t target : {1u, 3u, 7u, 1000u, 5000u}) {
      SCOPED_TRACE(testing::Message() << length << " / " << target);
      const auto want = sequential_rescale(row, target);
      expect_bitwise_equal(min_max_rescale(row, target), want);
      // The copying variant must agree with the moving one bit for bit.
      expect_bitwise_equal(norvane::min_max_rescale_copy(row, target), want);
    }
  }
  // Positive zero before negative zero, and the reverse, in different lanes.
  expect_bitwise_equal(min_max_rescale({1.0, 0.0, 2.0, 3.0, -0.0, 4.0}, 1),
                       std::vector<double>{0.0, 4.0});
  expect_bitwise_equal(min_max_rescale({1.0, -0.0, 2.0, 3.0, 0.0, 4.0}, 1),
                       std::vector<double>{-0.0, 4.0});
  // For the maximum, -0.0 beats the negatives and the later 0.0 is not greater, so the first zero
  // stays.
  expect_bitwise_equal(min_max_rescale({-1.0, -2.0, -3.0, -0.0, 0.0}, 1),
                       std::vector<double>{-3.0, -0.0});
}

TEST(Linspace, Cases) {
  struct Case {
    double start, end;
    std::uint64_t n;
    std::vector<double> want;
  };
  // A single point is the midpoint of start and end; zero points give an empty vector.
  const Case cases[] = {{0, 10, 1, {5}},
                        {2, 4, 1, {3}},
                        {0, 1, 5, {0, 0.25, 0.5, 0.75, 1}},
                        {3, 7, 0, {}},
                        {-1, 1, 2, {-1, 1}}};
  for (const auto& c : cases) EXPECT_EQ(linspace(c.start, c.end, c.n), c.want);
}

TEST(Linspace, ParallelFillEqualsFormula) {
  const double start = 0.1;
  const double end = 2.7;
  const std::uint64_t n = 1'000'003;
  const auto v = linspace(start, end, n);
  ASSERT_EQ(v.size(), n);
  const double step = (end - start) / static_cast<double>(n - 1);
  for (std::uint64_t i = 0; i < n; ++i) {
    // Exact equality holds only if each value is computed as i times the step plus start, not by
    // adding steps one after another.
    ASSERT_EQ(v[i], static_cast<double>(i) * step + start) << i;
  }
}

}  // namespace
