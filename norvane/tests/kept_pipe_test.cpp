// Filter, psd, hist and xy over a kept recording's samples: exactly the value (bits and errors)
// that the evaluator gives for the widened recording piped into the same step.
#include "norvane/kept_pipe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "abf_files.hpp"
#include "norvane/data/gapfree.hpp"
#include "norvane/data/kept_layout.hpp"
#include "norvane/data/kept_windows.hpp"
#include "norvane/evaluator.hpp"
#include "norvane/kept_value.hpp"
#include "norvane/testing/widen_kept_value.hpp"
#include "same_stats.hpp"
#include "testing/shared_data.hpp"

namespace norvane {
namespace {

using abf::testing::AbfSpec;
using measurement::Measurement2D;
using test::channel;
using test::noise;
using test::same_stats;
using test::scaled;
using test::TempFolder;

const std::filesystem::path data_dir = "../shared/data/abf";

AbfSpec spec_of(std::vector<abf::testing::ChannelSpec> channels, std::uint32_t episodes = 0) {
  AbfSpec s;
  s.channels = std::move(channels);
  s.episodes = episodes;
  s.sequence_interval_us = 250.0f;  // 4 kHz
  return s;
}

// Every kind, groups of mixed prefixes, sweeps whose last one is longer, many channels, and a
// row much longer than one run of the default length.
std::vector<std::pair<std::string, AbfSpec>> synthetic_files() {
  std::vector<abf::testing::ChannelSpec> sixteen;
  for (unsigned i = 0; i < 16; ++i) sixteen.push_back(scaled(i % 3 == 0 ? "V" : "mV", 3000, i));
  return {
      {"pa_na.abf", spec_of({scaled("pA", 9000, 1), scaled("nA", 9000, 2)})},
      {"two_groups.abf",
       spec_of({scaled("mV", 8000, 3), scaled("pA", 8000, 4), scaled("pA", 8000, 5)})},
      {"sweeps_last_longer.abf", spec_of({scaled("mV", 4003, 6), scaled("V", 4003, 7)}, 4)},
      {"two_sets.abf", spec_of({scaled("pA", 6000, 8), scaled("mV", 6000, 9)}, 6)},
      {"sixteen.abf", spec_of(std::move(sixteen))},
      {"long.abf", spec_of({scaled("pA", 200001, 10), scaled("mV", 200001, 11)})},
  };
}

bool same_bits(const double* a, const double* b, std::size_t n) {
  return n == 0 || std::memcmp(a, b, n * sizeof(double)) == 0;
}

bool same_matrix(const Measurement2D& a, const Measurement2D& b) {
  return a.prefix == b.prefix && a.uom.units == b.uom.units && a.data->rows() == b.data->rows() &&
         a.data->cols() == b.data->cols() &&
         same_bits(a.data->data(), b.data->data(), static_cast<std::size_t>(a.data->size()));
}

bool same_rate(const measurement::Measurement& a, const measurement::Measurement& b) {
  return same_bits(&a.value, &b.value, 1) && a.prefix == b.prefix && a.uom.units == b.uom.units;
}

bool same_sweeps(const SweepSet& a, const SweepSet& b) {
  if (a.sweeps.size() != b.sweeps.size() || !same_rate(a.sampling_rate, b.sampling_rate))
    return false;
  for (std::size_t i = 0; i < a.sweeps.size(); ++i)
    if (!same_matrix(a.sweeps[i].data, b.sweeps[i].data) ||
        !same_rate(a.sweeps[i].sampling_rate, b.sweeps[i].sampling_rate))
      return false;
  return true;
}

bool same_recording(const Recording& a, const Recording& b) {
  if (a.index() != b.index() || !same_rate(recording_sampling_rate(a), recording_sampling_rate(b)))
    return false;
  if (const auto* x = std::get_if<GapFreeOneUom>(&a))
    return same_matrix(x->data, std::get<GapFreeOneUom>(b).data);
  if (const auto* x = std::get_if<GapFreeTwoUom>(&a))
    return same_matrix(x->first, std::get<GapFreeTwoUom>(b).first) &&
           same_matrix(x->second, std::get<GapFreeTwoUom>(b).second);
  if (const auto* x = std::get_if<SweepsOneUom>(&a))
    return same_sweeps(x->data, std::get<SweepsOneUom>(b).data);
  const auto& x = std::get<SweepsTwoUom>(a);
  return same_sweeps(x.first, std::get<SweepsTwoUom>(b).first) &&
         same_sweeps(x.second, std::get<SweepsTwoUom>(b).second);
}

bool same_range(const measurement::MeasurementRange& a, const measurement::MeasurementRange& b) {
  return same_bits(&a.start, &b.start, 1) && same_bits(&a.end, &b.end, 1) &&
         same_bits(&a.step, &b.step, 1) && a.prefix == b.prefix && a.uom.units == b.uom.units;
}

bool same_value(const Value& a, const Value& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<Recording>(&a)) return same_recording(*x, std::get<Recording>(b));
  if (const auto* x = std::get_if<Spectrum>(&a)) {
    const auto& y = std::get<Spectrum>(b);
    return same_matrix(x->power, y.power) && x->frequency.prefix == y.frequency.prefix &&
           x->frequency.uom.units == y.frequency.uom.units &&
           x->frequency.data->size() == y.frequency.data->size() &&
           same_bits(x->frequency.data->data(), y.frequency.data->data(),
                     static_cast<std::size_t>(x->frequency.data->size()));
  }
  if (const auto* x = std::get_if<Histogram>(&a)) {
    const auto& y = std::get<Histogram>(b);
    return same_range(x->x_axis, y.x_axis) && x->counts->rows() == y.counts->rows() &&
           x->counts->cols() == y.counts->cols() && x->counts.read() == y.counts.read();
  }
  if (const auto* x = std::get_if<XyGraph>(&a)) {
    const auto& y = std::get<XyGraph>(b);
    return same_range(x->x_axis, y.x_axis) && same_matrix(x->means, y.means) &&
           same_matrix(x->stds, y.stds);
  }
  return false;
}

// What the evaluator gives for the widened recording piped into the step of `pipe` (a text
// "ds<…> | step"), and what kept_pipe gives for k itself.
struct Outcome {
  std::expected<Value, EvalError> widened;
  std::optional<std::expected<Value, EvalError>> kept;
};

Outcome both_ways(const KeptRecording& k, const std::string& step, std::size_t run) {
  auto tree = parse_expression("ds<x> | " + step);
  EXPECT_TRUE(tree && tree->rhs && tree->rhs->atom) << step;
  const Value arg = *tree->rhs->atom;
  auto widened = evaluate(
      Expr::binary(tree->kind, Expr::leaf(Value{widen_kept(k)}), Expr::leaf(value_clone(arg))));
  return Outcome{std::move(widened), kept_pipe(k, arg, run)};
}

::testing::AssertionResult same_outcome(const Outcome& o) {
  if (!o.kept) return ::testing::AssertionFailure() << "no kept value";
  const auto& kept = *o.kept;
  if (o.widened.has_value() != kept.has_value())
    return ::testing::AssertionFailure() << "one gives a value, the other an error";
  if (!kept) {
    if (kept.error() != o.widened.error()) return ::testing::AssertionFailure() << "errors differ";
    return ::testing::AssertionSuccess();
  }
  if (!same_value(*kept, *o.widened)) return ::testing::AssertionFailure() << "values differ";
  return ::testing::AssertionSuccess();
}

const std::vector<std::string> steps = {
    // Every filter shape: first order, one section, cascades of pairs and an odd section.
    "filter(1, 20000, 500, l)",
    "filter(1, 20000, 500)",
    "filter(2, 10000, 300, h)",
    "filter(4, 10000, 1000)",
    "filter(5, 4000, 100, h)",
    "filter(8, 10000, 2000)",
    "psd(1024)",
    "psd(1000)",
    "psd(7)",
    "psd(1)",
    "psd(0)",
    "psd(4000000)",
    "psd(99999999)",
    "hist(100, -100, 100)",
    "hist(7, -1000, 1000)",
    "hist(10, 5, -5)",
    "hist(3, 0, 0)",
    "hist(0, 0, 1)",
    "hist(1000001, 0, 1)",
    "xy(50)",
    "xy(1)",
    "xy(7)",
    "xy(0)",
    "xy(1000001)",
};

// The recording itself, a window of it, one group of it, and a window of one group.
const std::vector<std::string> tails = {"", " | roi(0.05, 0.6)", " | only(V)", " | only(A)",
                                        " | roi(0.3, 1.1) | only(A)"};

// The kept recordings of every tail over the file, labelled; those that keep nothing (a
// failed load, a kind without the group) are left out.
std::vector<std::pair<std::string, KeptRecording>> kept_of(const std::string& path) {
  std::vector<std::pair<std::string, KeptRecording>> out;
  for (const std::string& tail : tails) {
    auto kept = evaluate_keeping(*parse_expression("ds<" + path + ">" + tail));
    if (kept && kept->kept) out.emplace_back(path + tail, std::move(*kept->kept));
  }
  return out;
}

// Each step over each kept form of the file; the kinds of the values made are added to `made`.
void expect_every_step_agrees(const std::string& path, std::size_t run,
                              std::set<std::size_t>& made) {
  for (const auto& [label, k] : kept_of(path))
    for (const std::string& step : steps) {
      const Outcome o = both_ways(k, step, run);
      EXPECT_TRUE(same_outcome(o)) << label << " | " << step << ", run " << run;
      if (o.widened) made.insert(o.widened->index());
    }
}

// A recording, a spectrum, a histogram and an XY graph: no kind passes by giving only errors.
void expect_every_kind(const std::set<std::size_t>& made) {
  for (const Value& v :
       {Value{Recording{}}, Value{Spectrum{}}, Value{Histogram{}}, Value{XyGraph{}}})
    EXPECT_TRUE(made.contains(v.index())) << "no value of kind " << v.index();
}

// Runs of the default length and of 999 samples: neither divides the rows here, so a row's last
// run is a short one.
TEST(KeptPipe, RecordedFilesGiveTheWidenedValue) {
  if (!voluk::testing::shared_data({data_dir})) return;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir))
    if (entry.path().extension() == ".abf") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::size_t kept = 0;
  std::set<std::size_t> made;
  for (const auto& file : files) {
    kept += kept_of(file.string()).size();
    for (std::size_t run : {kept_pipe_run, std::size_t{999}})
      expect_every_step_agrees(file, run, made);
  }
  // Gap-free files of one and two groups, and sweeps of one and two sets, load.
  EXPECT_GE(kept, 8u);
  expect_every_kind(made);
}

TEST(KeptPipe, SyntheticFilesGiveTheWidenedValue) {
  TempFolder dir;
  std::set<std::size_t> made;
  for (const auto& [name, spec] : synthetic_files()) {
    const std::string path = dir.write(name, spec);
    for (std::size_t run : {kept_pipe_run, std::size_t{4097}, std::size_t{1000}})
      expect_every_step_agrees(path, run, made);
  }
  expect_every_kind(made);
}

// Runs of a few samples (0 taken as 1): the filter's state and the bins' statistics pass over
// every boundary, including those inside a biquad pair's two-sample lag.
TEST(KeptPipe, TinyRunsGiveTheWidenedValue) {
  TempFolder dir;
  const std::string path = dir.write(
      "r.abf", spec_of({scaled("pA", 301, 1), scaled("pA", 301, 2), scaled("mV", 301, 3)}));
  const std::string sweeps =
      dir.write("s.abf", spec_of({scaled("pA", 203, 4), scaled("mV", 203, 5)}, 3));
  std::set<std::size_t> made;
  for (const std::string& file : {path, sweeps})
    for (std::size_t run : {0, 1, 2, 3, 5, 64, 300, 301, 302})
      expect_every_step_agrees(file, run, made);
  expect_every_kind(made);
}

// A filter's tables, made as its rows are filtered, are those of its result, for every kind,
// for runs that do and do not line up with the blocks the sums run in; its value is kept_pipe's.
TEST(KeptPipe, AFilterGivesTheTablesOfItsResult) {
  TempFolder dir;
  std::vector<std::string> files;
  for (const auto& [name, spec] : synthetic_files()) files.push_back(dir.write(name, spec));
  if (voluk::testing::shared_data({data_dir}))
    for (const auto& entry : std::filesystem::directory_iterator(data_dir))
      if (entry.path().extension() == ".abf") files.push_back(entry.path().string());
  std::set<std::size_t> kinds;
  for (const std::string& file : files)
    for (const auto& [label, k] : kept_of(file))
      for (const char* step : {"filter(4, 10000, 1000)", "filter(5, 4000, 100, h)"})
        for (std::size_t run : {kept_pipe_run, std::size_t{1000}, std::size_t{32768}}) {
          SCOPED_TRACE(label + " | " + std::string(step) + ", run " + std::to_string(run));
          const Value arg = *parse_expression("ds<x> | " + std::string(step))->rhs->atom;
          const auto plain = kept_pipe(k, arg, run);
          const auto both = kept_pipe_with_tables(k, arg, run);
          ASSERT_TRUE(plain && both);
          ASSERT_EQ(plain->has_value(), both->value.has_value());
          EXPECT_EQ(both->tables.has_value(), both->value.has_value());
          if (!both->value) continue;
          ASSERT_TRUE(same_value(**plain, *both->value));
          const Recording& r = std::get<Recording>(*both->value);
          EXPECT_TRUE(same_stats(both->tables->means, recording_row_means(r)));
          EXPECT_TRUE(same_stats(both->tables->stds, recording_row_stds(r)));
          kinds.insert(r.index());
        }
  EXPECT_EQ(kinds.size(), std::size_t{4}) << "every kind of recording is filtered";
}

// A gap-free filter read from the file run by run is the filter of its window read whole, value
// and tables to the bit, for runs that do and do not divide the window and for a window a roi
// cut; sweeps and other steps are not its own, and a file that no longer holds its samples is
// FileOpenError.
TEST(KeptPipe, AGapFreeFilterReadFromTheFileIsTheFilterOfItsWindowReadWhole) {
  TempFolder dir;
  const Value filter = *parse_expression("ds<x> | filter(4, 10000, 1000)")->rhs->atom;
  const auto files = synthetic_files();
  for (const auto& [name, spec] : files) {
    const std::string path = dir.write(name, spec);
    auto reader = open_recording_reader(path);
    ASSERT_TRUE(reader) << name;
    const auto whole = kept_layout(reader->layout());
    if (!whole) continue;  // sweeps of two lengths: the loader reads such a file whole
    if (spec.episodes > 0) {
      EXPECT_FALSE(kept_filter_from_file(*reader, *whole, filter, true)) << name;
      continue;
    }
    EXPECT_FALSE(kept_filter_from_file(*reader, *whole, Value{HistArgs{}}, false)) << name;
    KeptLayout cut = *whole;
    const measurement::Measurement& rate = cut.recording.sampling_rate;
    cut.recording =
        kept_roi(std::move(cut.recording), measurement::Measurement{0.05, rate.prefix, rate.uom},
                 measurement::Measurement{0.6, rate.prefix, rate.uom});
    ASSERT_GT(cut.recording.groups.at(0).windows.at(0).begin, 0u) << name;
    for (const KeptLayout* layout : {&*whole, static_cast<const KeptLayout*>(&cut)})
      for (std::size_t run : {std::size_t{1000}, std::size_t{4093}, kept_pipe_run})
        for (bool tables : {false, true}) {
          SCOPED_TRACE(std::string(name) + (layout == &cut ? " | roi" : "") + ", run " +
                       std::to_string(run) + (tables ? ", tables" : ""));
          const auto read = read_kept_windows(*reader, *layout);
          ASSERT_TRUE(read);
          const auto want = kept_pipe_with_tables(*read, filter, run);
          const auto got = kept_filter_from_file(*reader, *layout, filter, tables, run);
          ASSERT_TRUE(want && got);
          ASSERT_TRUE(want->value && got->value);
          EXPECT_TRUE(same_value(*got->value, *want->value));
          ASSERT_EQ(got->tables.has_value(), tables);
          if (!tables) continue;
          EXPECT_TRUE(same_stats(got->tables->means, want->tables->means));
          EXPECT_TRUE(same_stats(got->tables->stds, want->tables->stds));
        }
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
    const auto gone = kept_filter_from_file(*reader, *whole, filter, true);
    ASSERT_TRUE(gone) << name;
    ASSERT_FALSE(gone->value) << name;
    EXPECT_EQ(gone->value.error(), EvalError::FileOpenError) << name;
  }
}

TEST(KeptPipe, OtherStepsAreNotItsOwn) {
  TempFolder dir;
  const std::string path = dir.write("r.abf", synthetic_files()[1].second);
  auto kept = evaluate_keeping(*parse_expression("ds<" + path + ">"));
  ASSERT_TRUE(kept && kept->kept);
  for (const Value& step : {Value{Roi{0.1, 0.2}}, Value{Only{}}, Value{FitArg{}},
                            Value{DataSource{path}}, Value{widen_kept(*kept->kept)}})
    EXPECT_FALSE(kept_pipe(*kept->kept, step)) << step.index();
}

// A filter, psd, hist or xy step over a chain is made from the samples before the rest of the
// tree is evaluated: the whole expression still gives the evaluator's value or error.
TEST(KeptPipe, ExpressionsWithAStepOverAChainEvaluateAsTheEvaluatorDoes) {
  TempFolder dir;
  const std::vector<std::string> files = {dir.write("two.abf", synthetic_files()[1].second),
                                          dir.write("sets.abf", synthetic_files()[3].second)};
  const std::vector<std::string> tails = {
      " | filter(4, 10000, 1000)",
      " | roi(0.05, 0.6) | filter(4, 10000, 1000)",
      " | roi(0.1, 0.7) | only(A) | filter(2, 10000, 300)",
      " | filter(2, 10000, 300, h) | roi(0.1, 0.3)",
      " | roi(0.05, 0.6) | only(V) | psd(256)",
      " | only(A) | hist(40, -50, 50)",
      " | xy(7)",
      " | only(V) | filter(3, 10000, 500) | roi(0.2, 0.4) | only(V)",
      " | only(A) | psd(256) | roi(0, 1)",
      " | only(s) | psd(64)",
      " | psd(0)",
      " | only(V) | filter(2, 10000, 500) | hist(10, -1, 1)",
  };
  int values = 0;
  for (const std::string& file : files)
    for (const std::string& tail : tails) {
      const std::string expr = "ds<" + file + ">" + tail;
      auto kept = evaluate_keeping(*parse_expression(expr));
      auto plain = evaluate(*parse_expression(expr));
      ASSERT_EQ(kept.has_value(), plain.has_value()) << expr;
      if (!plain) {
        EXPECT_EQ(kept.error(), plain.error()) << expr;
        continue;
      }
      const Value got = kept->value ? value_clone(*kept->value) : widen_kept_value(*kept->kept);
      EXPECT_TRUE(same_value(got, *plain)) << expr;
      ++values;
    }
  EXPECT_GT(values, 5) << "too few of the expressions give a value to compare";
}

}  // namespace
}  // namespace norvane
