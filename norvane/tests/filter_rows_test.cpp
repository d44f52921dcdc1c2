// Tests of filtering matrices and sweep sets row by row.
#include "norvane/data/filter_rows.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "iir/filter.hpp"
#include "measurement/measurement2d.hpp"
#include "testing/shared_data.hpp"

namespace {

using measurement::BaseUnit;
using measurement::Measurement;
using measurement::Measurement2D;
using measurement::Prefix;

Measurement2D matrix(std::vector<std::vector<double>> rows) {
  return measurement::measurement2d_new(std::move(rows), Prefix::Micro,
                                        measurement::uom_of(BaseUnit::Volt))
      .value();
}

std::vector<double> row_of(const Measurement2D& m, Eigen::Index r) {
  return {m.data->row(r).data(), m.data->row(r).data() + m.data->cols()};
}

// filter_rows into a fresh matrix of the same shape.
measurement::Matrix rows_filtered(const Measurement2D& m, const iir::Filter& f) {
  measurement::Matrix out(m.data->rows(), m.data->cols());
  norvane::filter_rows(*m.data, f, out);
  return out;
}

// One row filtered alone, as the recursion runs it sequentially: reset to the first sample.
std::vector<double> alone(const std::vector<double>& row, const iir::Filter& f) {
  iir::Filter copy = iir::filter_reset(f, row.empty() ? 0.0 : row.front());
  return iir::filter_process(copy, row);
}

Measurement hz(double v) {
  return {v, Prefix::None, measurement::uom_of(BaseUnit::Hertz)};
}

std::vector<double> wobble(std::size_t n, double offset, double f) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = offset + std::sin(f * double(i)) + 0.1 * double(i % 7);
  return v;
}

TEST(FilterMeasurement2D, MatchesIndependentCascadeFromZeroState) {
  const std::filesystem::path path = "../shared/reference/butterworth.json";
  if (!voluk::testing::shared_data({path})) return;
  const auto ref = nlohmann::json::parse(std::ifstream(path));
  const auto signal = ref["signal"].get<std::vector<double>>();
  ASSERT_EQ(signal.front(), 0.0) << "a reset to the first sample is the zero state only for 0";
  for (const auto& c : ref["cases"]) {
    const std::string kind = c["kind"];
    SCOPED_TRACE(testing::Message() << c["order"] << " " << c["fc"] << " " << kind);
    // The Butterworth design for both kinds; an explicit order-1 low-pass is another filter.
    const iir::Filter f =
        iir::filter_new(c["order"].get<std::size_t>(), c["fs"].get<double>(), c["fc"].get<double>(),
                        kind == "high" ? iir::FilterKind::HighPass : iir::FilterKind::NotGiven);
    const auto out = norvane::filter_measurement2d(matrix({signal, wobble(256, 3, 0.2)}), f);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->prefix, Prefix::Micro);
    const auto want = c["output_from_zero_state"].get<std::vector<double>>();
    const auto got = row_of(*out, 0);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i], want[i], 1e-12 * (1.0 + std::abs(want[i]))) << i;
    }
  }
}

TEST(FilterMeasurement2D, EveryRowIsItsOwnSignal) {
  const iir::Filter f = iir::filter_new(4, 1000, 50, iir::FilterKind::LowPass);
  const std::vector<std::vector<double>> rows = {wobble(300, 5, 0.3), wobble(300, -40, 0.05),
                                                 wobble(300, 0.5, 1.1)};
  const auto all = norvane::filter_measurement2d(matrix(rows), f);
  ASSERT_TRUE(all);
  const auto reversed = norvane::filter_measurement2d(matrix({rows[2], rows[1], rows[0]}), f);
  for (Eigen::Index r = 0; r < 3; ++r) {
    const auto alone =
        norvane::filter_measurement2d(matrix({rows[static_cast<std::size_t>(r)]}), f);
    EXPECT_EQ(row_of(*all, r), row_of(*alone, 0)) << r;
    EXPECT_EQ(row_of(*reversed, 2 - r), row_of(*alone, 0)) << r;
  }
  const measurement::Matrix direct = rows_filtered(matrix(rows), f);
  EXPECT_EQ(std::vector<double>(direct.row(1).begin(), direct.row(1).end()), row_of(*all, 1));
}

// Rows run in parallel, in place when the matrix is not shared: every row must still hold the
// bits of filtering it alone, one after another, for every kind of filter.
TEST(FilterMeasurement2D, ParallelAndInPlaceEqualOneRowAfterAnother) {
  std::vector<std::vector<double>> rows;
  for (int r = 0; r < 37; ++r) rows.push_back(wobble(5000 + 13 * r, r - 18.0, 0.01 * (r + 1)));
  for (const iir::Filter& f : {iir::filter_new(1, 1000, 50, iir::FilterKind::LowPass),
                               iir::filter_new(4, 1000, 50, iir::FilterKind::HighPass),
                               iir::filter_new(5, 1000, 120, iir::FilterKind::NotGiven)}) {
    for (std::size_t n : {rows.front().size(), std::size_t{2}}) {
      std::vector<std::vector<double>> cut;
      for (const auto& r : rows) cut.emplace_back(r.begin(), r.begin() + n);
      const Measurement2D shared = matrix(cut);
      const Measurement2D holder = shared;  // keeps the input shared: a new array is made
      const auto copied = norvane::filter_measurement2d(shared, f);
      const auto in_place = norvane::filter_measurement2d(matrix(cut), f);
      ASSERT_TRUE(copied && in_place);
      for (std::size_t r = 0; r < cut.size(); ++r) {
        const auto want = alone(cut[r], f);
        EXPECT_EQ(row_of(*copied, Eigen::Index(r)), want) << r;
        EXPECT_EQ(row_of(*in_place, Eigen::Index(r)), want) << r;
        EXPECT_EQ(row_of(holder, Eigen::Index(r)), cut[r]) << "a shared input is never written";
      }
    }
  }
}

TEST(FilterMeasurement2D, EachRowStartsInTheSteadyStateOfItsFirstSample) {
  // A low-pass reset to a constant row's value passes it unchanged from the first sample; a
  // start from zero or from the previous row's state would ring.
  for (auto kind : {iir::FilterKind::LowPass, iir::FilterKind::NotGiven}) {
    for (std::size_t order : {1u, 2u, 5u}) {
      const iir::Filter f = iir::filter_new(order, 1000, 100, kind);
      const auto out = norvane::filter_measurement2d(
          matrix({std::vector<double>(50, 5.0), std::vector<double>(50, -3.0)}), f);
      ASSERT_TRUE(out);
      for (Eigen::Index i = 0; i < 50; ++i) {
        EXPECT_NEAR((*out->data)(0, i), 5.0, 1e-9);
        EXPECT_NEAR((*out->data)(1, i), -3.0, 1e-9);
      }
    }
  }
}

TEST(FilterMeasurement2D, EmptyShapes) {
  const iir::Filter f = iir::filter_new(2, 1000, 100, iir::FilterKind::HighPass);
  const auto no_samples = norvane::filter_measurement2d(matrix({{}, {}}), f);
  ASSERT_TRUE(no_samples);
  EXPECT_EQ(no_samples->data->rows(), 2);
  EXPECT_EQ(no_samples->data->cols(), 0);
  const Measurement2D no_rows{
      measurement::SharedMatrix(measurement::Matrix(0, 10)), Prefix::None, {}};
  EXPECT_FALSE(norvane::filter_measurement2d(no_rows, f));
}

TEST(FilterMeasurement2D, GivenFilterIsNeverRun) {
  iir::Filter used = iir::filter_new(3, 1000, 80, iir::FilterKind::LowPass);
  const std::vector<double> warm = wobble(100, 2, 0.4);
  iir::filter_process(used, warm);  // a state of its own, which the rows must not see
  const Measurement2D m = matrix({wobble(200, 1, 0.2)});
  const auto first = rows_filtered(m, used);
  const auto second = rows_filtered(m, used);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, rows_filtered(m, iir::filter_new(3, 1000, 80, iir::FilterKind::LowPass)));
}

TEST(FilterSweeps, KeepsOrderAndTakesTheSetRate) {
  const iir::Filter f = iir::filter_new(2, 1000, 100, iir::FilterKind::LowPass);
  norvane::SweepSet set;
  set.sampling_rate = hz(1000);
  set.sweeps.push_back({matrix({wobble(64, 1, 0.1)}), hz(1000)});
  set.sweeps.push_back(
      {Measurement2D{measurement::SharedMatrix(measurement::Matrix(0, 64)), Prefix::None, {}},
       hz(2000)});
  set.sweeps.push_back({matrix({wobble(32, 7, 0.3)}), hz(500)});
  const auto out = norvane::filter_sweeps(set, f);
  ASSERT_EQ(out.size(), 2u) << "the sweep without rows is left out";
  EXPECT_EQ(out[0].data.data->cols(), 64);
  EXPECT_EQ(out[1].data.data->cols(), 32);
  EXPECT_EQ(row_of(out[1].data, 0),
            row_of(*norvane::filter_measurement2d(set.sweeps[2].data, f), 0));
  for (const auto& s : out) {
    EXPECT_EQ(s.sampling_rate.value, 1000.0);
    EXPECT_TRUE(measurement::uom_eq(s.sampling_rate.uom, measurement::uom_of(BaseUnit::Hertz)));
  }
}

// Sweeps run in parallel: each must come back in its place with the rows of a sequential pass.
TEST(FilterSweeps, ParallelEqualsOneSweepAfterAnother) {
  const iir::Filter f = iir::filter_new(3, 1000, 60, iir::FilterKind::LowPass);
  norvane::SweepSet set;
  set.sampling_rate = hz(1000);
  std::vector<std::vector<std::vector<double>>> rows;
  for (int s = 0; s < 41; ++s) {
    rows.push_back({wobble(700, s, 0.02 * (s + 1)), wobble(700, -s, 0.3)});
    set.sweeps.push_back({matrix(rows.back()), hz(1000)});
  }
  const auto out = norvane::filter_sweeps(std::move(set), f);
  ASSERT_EQ(out.size(), rows.size());
  for (std::size_t s = 0; s < rows.size(); ++s)
    for (std::size_t r = 0; r < 2; ++r)
      EXPECT_EQ(row_of(out[s].data, Eigen::Index(r)), alone(rows[s][r], f)) << s << " " << r;
}

// The row-by-row form steps with the same filter_row_next as the parallel one: every kind of
// filter and shape gives the rows of the fast form and of each row filtered alone.
TEST(FilterRows, SequenceOfRowsEqualsTheMatrixForm) {
  struct Case {
    const char* name;
    std::vector<std::vector<double>> rows;
  };
  const std::vector<Case> cases = {
      {"three rows", {wobble(400, 5, 0.3), wobble(400, -40, 0.05), wobble(400, 0.5, 1.1)}},
      {"one sample per row", {{3.0}, {-2.0}}},
      {"rows without samples", {{}, {}}},
  };
  for (const iir::Filter& f : {iir::filter_new(1, 1000, 50, iir::FilterKind::LowPass),
                               iir::filter_new(4, 1000, 50, iir::FilterKind::HighPass),
                               iir::filter_new(5, 1000, 120, iir::FilterKind::NotGiven)}) {
    for (const Case& c : cases) {
      const Measurement2D m = matrix(c.rows);
      const auto rows = norvane::filter_rows(m, f);
      const measurement::Matrix fast = rows_filtered(m, f);
      ASSERT_EQ(rows.size(), c.rows.size()) << c.name;
      for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto i = Eigen::Index(r);
        EXPECT_EQ(rows[r], std::vector<double>(fast.row(i).begin(), fast.row(i).end()))
            << c.name << " " << r;
        EXPECT_EQ(rows[r], alone(c.rows[r], f)) << c.name << " " << r;
      }
      EXPECT_EQ(row_of(m, 0), c.rows[0]) << c.name << ": the input is only read";
    }
  }
  const Measurement2D no_rows{
      measurement::SharedMatrix(measurement::Matrix(0, 10)), Prefix::None, {}};
  EXPECT_TRUE(norvane::filter_rows(no_rows, iir::filter_new(2, 1000, 100, iir::FilterKind::LowPass))
                  .empty());
}

TEST(FilterRows, OneStepFiltersOneRowFromItsOwnFirstSample) {
  iir::Filter used = iir::filter_new(3, 1000, 80, iir::FilterKind::HighPass);
  iir::filter_process(used, wobble(100, 2, 0.4));  // a state the step must not start from
  const iir::Filter before = used;
  for (const auto& row :
       {wobble(250, 7, 0.2), std::vector<double>(20, -4.0), std::vector<double>{}}) {
    std::vector<double> out(row.size(), 99.0);
    norvane::filter_row_next(row, used, out);
    EXPECT_EQ(out, alone(row, used));
    std::vector<double> in_place = row;
    norvane::filter_row_next(in_place, used, in_place);
    EXPECT_EQ(in_place, out) << "the row itself as the output";
  }
  EXPECT_EQ(norvane::filter_rows(matrix({wobble(50, 1, 0.1)}), used),
            norvane::filter_rows(matrix({wobble(50, 1, 0.1)}), before))
      << "the given filter is never run";
}

TEST(FilterSweeps, OneStepFiltersTheSweepAndGivesItTheSetRate) {
  const iir::Filter f = iir::filter_new(2, 1000, 100, iir::FilterKind::LowPass);
  struct Case {
    const char* name;
    norvane::Sweep sweep;
    bool filtered;
  };
  const std::vector<Case> cases = {
      {"two rows", {matrix({wobble(64, 1, 0.1), wobble(64, -3, 0.5)}), hz(2000)}, true},
      {"rows without samples", {matrix({{}, {}}), hz(500)}, true},
      {"no rows",
       {Measurement2D{measurement::SharedMatrix(measurement::Matrix(0, 64)), Prefix::None, {}},
        hz(2000)},
       false},
  };
  for (const Case& c : cases) {
    const auto got = norvane::filter_sweep_next(c.sweep, f, hz(1000));
    ASSERT_EQ(got.has_value(), c.filtered) << c.name;
    if (!got) continue;
    const auto want = norvane::filter_measurement2d(c.sweep.data, f);
    EXPECT_EQ(*got->data.data, *want->data) << c.name;
    EXPECT_EQ(got->data.prefix, Prefix::Micro) << c.name;
    EXPECT_EQ(got->sampling_rate.value, 1000.0) << c.name << ": the set's rate, not the sweep's";
  }
}

// A row written run by run, partly on other threads: every run is written once, at its place and
// of its length, the filter reads each only once it is written whole, and each block is read
// once, after the filter has passed it. Every write takes a
// while, so that the pool's threads wake and take runs, and those on other threads take longer,
// so that the filter comes to runs that are still being written.
TEST(FilterRowInRuns, EachRunIsWrittenOnceAndFilteredOnlyOnceWritten) {
  const std::thread::id caller = std::this_thread::get_id();
  struct Case {
    std::size_t length;
    std::size_t run;
    std::size_t block;
  };
  // Blocks of 2^18 samples are handed over two at a time, while the filter goes on.
  constexpr std::size_t large = std::size_t{1} << 18;
  const std::vector<double> row = wobble(5 * large + 7, 4, 0.07);
  for (const Case c :
       {Case{3001, 100, 64}, Case{3000, 100, 64}, Case{3001, 1, 64}, Case{3001, 0, 64},
        Case{3001, 3001, 64}, Case{3001, 5000, 64}, Case{1, 1, 64},
        Case{5 * large + 7, 100000, large}, Case{4 * large, large, large}}) {
    SCOPED_TRACE(testing::Message()
                 << c.length << " samples, runs of " << c.run << ", blocks of " << c.block);
    const std::vector<double> in(row.begin(), row.begin() + std::ptrdiff_t(c.length));
    for (const iir::Filter& f : {iir::filter_new(4, 1000, 50, iir::FilterKind::LowPass),
                                 iir::filter_new(1, 1000, 50, iir::FilterKind::LowPass),
                                 iir::filter_new(5, 1000, 120, iir::FilterKind::HighPass)}) {
      std::vector<double> out(c.length, std::numeric_limits<double>::quiet_NaN());
      std::mutex seen_lock;
      std::vector<std::pair<std::size_t, std::size_t>> seen;
      std::atomic<int> elsewhere = 0;
      const bool many_runs =
          (c.length + std::max<std::size_t>(c.run, 1) - 1) / std::max<std::size_t>(c.run, 1) > 8 &&
          std::thread::hardware_concurrency() > 1;
      // The blocks, read as they are handed over: each holds its filtered values.
      std::vector<std::vector<double>> blocks((c.length + c.block - 1) / c.block);
      const auto read = [&](std::size_t b, std::span<const double> filtered) {
        ASSERT_EQ(filtered.data(), out.data() + b * c.block);
        ASSERT_TRUE(blocks.at(b).empty()) << "block " << b << " read twice";
        blocks[b].assign(filtered.begin(), filtered.end());
      };
      const auto write = [&](std::size_t from, std::span<double> part) {
        {
          const std::lock_guard lock(seen_lock);
          seen.emplace_back(from, part.size());
        }
        ASSERT_EQ(part.data(), out.data() + from);
        const bool helper = std::this_thread::get_id() != caller;
        if (helper) ++elsewhere;
        // The pool's threads may wake late (a loaded machine, a sanitizer): the first run waits
        // a while for one of them to take a run ahead, which they do unless none is offered.
        if (!helper && from == 0 && many_runs) {
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          while (elsewhere.load() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(helper ? 300 : 50));
        std::copy_n(in.begin() + std::ptrdiff_t(from), part.size(), part.begin());
      };
      norvane::filter_row_in_runs(out, f, c.run, write, c.block, read);
      std::vector<double> want(c.length);
      norvane::filter_row_next(in, f, want);
      EXPECT_EQ(out, want);
      for (std::size_t b = 0; b < blocks.size(); ++b) {
        const std::size_t from = b * c.block;
        EXPECT_TRUE(std::equal(blocks[b].begin(), blocks[b].end(),
                               want.begin() + std::ptrdiff_t(from),
                               want.begin() + std::ptrdiff_t(std::min(from + c.block, c.length))))
            << "block " << b;
      }
      std::sort(seen.begin(), seen.end());
      const std::size_t run = std::max<std::size_t>(c.run, 1);
      ASSERT_EQ(seen.size(), (c.length + run - 1) / run);
      for (std::size_t k = 0; k < seen.size(); ++k) {
        EXPECT_EQ(seen[k].first, k * run);
        EXPECT_EQ(seen[k].second, std::min(run, c.length - k * run));
      }
      if (many_runs) {
        EXPECT_GT(elsewhere.load(), 0) << "no run was written ahead";
      }
    }
  }
}

// A write that fails, on whichever thread it runs, ends the call with its exception; no write
// of the row goes on after the call has returned.
TEST(FilterRowInRuns, AFailedWriteEndsTheCall) {
  const iir::Filter f = iir::filter_new(4, 1000, 50, iir::FilterKind::LowPass);
  for (const std::size_t failing : {std::size_t{0}, std::size_t{7}, std::size_t{199}}) {
    std::vector<double> out(2000);
    std::atomic<int> writes = 0;
    EXPECT_THROW(
        norvane::filter_row_in_runs(out, f, 10,
                                    [&](std::size_t from, std::span<double> part) {
                                      ++writes;
                                      if (from == failing * 10)
                                        throw std::runtime_error("unreadable");
                                      std::fill(part.begin(), part.end(), 1.0);
                                      std::this_thread::sleep_for(std::chrono::microseconds(50));
                                    }),
        std::runtime_error)
        << failing;
    const int after = writes.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(writes.load(), after) << failing;
  }
}

}  // namespace
