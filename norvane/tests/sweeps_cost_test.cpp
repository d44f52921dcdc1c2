// The cost of a recording of sweeps from its header, against the peaks that loading such files
// was measured to reach.
#include "norvane/data/sweeps_cost.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "abf_files.hpp"

namespace norvane {
namespace {

using test::claimed_header;

// Block 4 of 512 bytes is where the writer puts the samples.
constexpr std::uint64_t data_start = 4 * 512;

TEST(SweepsCost, HeadersThatMakeNoSweepCostNothing) {
  struct Case {
    const char* name;
    std::uint32_t channels;
    std::uint32_t sweeps;
    std::uint64_t entries;
    std::uint64_t file_size;
  };
  const Case cases[] = {
      {"gap-free", 1, 1, 1000, data_start + 2000},
      {"more sweeps than samples: refused before any sweep", 1, 1001, 1000, data_start + 2000},
      {"more sweeps than a channel's samples", 4, 251, 1000, data_start + 2000},
      {"samples past the end: refused by the reader", 1, 1000, 1000, data_start + 1999},
  };
  for (const Case& c : cases) {
    const auto head = claimed_header(c.channels, c.sweeps, c.entries);
    EXPECT_EQ(sweeps_cost_estimate(head, c.file_size), 0u) << c.name;
  }
  EXPECT_EQ(sweeps_cost_estimate({}, 0), 0u);
  // The same header with a sweep count that makes sweeps is counted.
  EXPECT_GT(sweeps_cost_estimate(claimed_header(4, 250, 1000), data_start + 2000), 0u);
}

// The peak resident memory of voluk-server over an eval of ds<f> of generated files (channels
// alternately mV and pA), above the set it rested at after a small file, the largest of three
// evals: measured on 2026-12-17 on the 8-core development machine from build/release with
//   /usr/bin/python3 bench/sweep_overhead.py build/release --table
// The estimate is within a quarter of each.
TEST(SweepsCost, WithinAQuarterOfTheMeasuredPeak) {
  struct Case {
    std::uint32_t channels;
    std::uint32_t sweeps;
    std::uint64_t samples_per_sweep;
    std::uint64_t peak;
  };
  const Case cases[] = {
      {1, 100000, 1, 174157824},  {2, 100000, 1, 256946176},  {4, 50000, 1, 183463936},
      {16, 20000, 1, 228941824},  {1, 100000, 10, 166019072}, {2, 50000, 10, 152137728},
      {4, 30000, 10, 171741184},  {16, 10000, 10, 190636032}, {1, 40000, 100, 170266624},
      {2, 20000, 100, 168050688}, {4, 10000, 100, 157827072}, {16, 3000, 100, 160743424},
      {1, 8000, 1000, 154693632}, {2, 4000, 1000, 126029824}, {4, 2000, 1000, 123617280},
      {16, 500, 1000, 128454656}, {1, 1600, 5000, 147910656}, {2, 800, 5000, 113848320},
      {4, 400, 5000, 113225728},  {16, 100, 5000, 112930816}, {1, 400, 20000, 97423360},
      {2, 200, 20000, 79904768},  {4, 100, 20000, 79929344},  {16, 25, 20000, 79511552},
      {1, 12, 671000, 80928768},  {2, 6, 671000, 80113664},   {4, 3, 671000, 80068608},
      {16, 2, 671000, 214315008},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.channels << " channels, " << c.sweeps << " sweeps of "
                                      << c.samples_per_sweep << " samples");
    // The samples start later with more channels' sections before them.
    constexpr std::uint64_t room_before_data = 64 * 512;
    const std::uint64_t entries = std::uint64_t{c.channels} * c.sweeps * c.samples_per_sweep;
    const auto head = claimed_header(c.channels, c.sweeps, entries);
    const double estimate =
        static_cast<double>(sweeps_cost_estimate(head, room_before_data + 2 * entries));
    const double peak = static_cast<double>(c.peak);
    EXPECT_GE(estimate, 0.75 * peak);
    EXPECT_LE(estimate, 1.25 * peak);
  }
}

}  // namespace
}  // namespace norvane
