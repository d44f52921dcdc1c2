// Evaluating whole expressions over synthetic recordings and shared ones: the accepted
// operands of every node and the error of each missing result.
#include "norvane/evaluator.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "abf_files.hpp"
#include "memory/memory.hpp"
#include "norvane/data/amm.hpp"
#include "norvane/data/data_source.hpp"
#include "norvane/data/xy_graph.hpp"
#include "norvane/operations.hpp"
#include "testing/shared_data.hpp"

namespace norvane {
namespace {

using test::channel;
using test::counting;

// Parses the text and evaluates the tree it yields, so a refusal by the parser and a refusal by
// the evaluator reach the caller the same way, as one EvalError. The tree is moved into evaluate
// and is not used again here.
std::expected<Value, EvalError> run(const std::string& text) {
  auto tree = parse_expression(text);
  if (!tree) return std::unexpected(tree.error());
  return evaluate(std::move(*tree));
}

// Gap-free recordings: A and B 2 × 10000 mV at 10 kHz, C 2 × 10000 pA, D mV at 20 kHz,
// short 2 × 9000 mV, E two groups (pA, mV), S three sweeps of pA.
class Evaluator : public ::testing::Test {
 protected:
  // Writes each recording into the temporary folder once per test and stores its path under the
  // short name that the expressions use. "short" differs from A only in its 9000 samples, so any
  // case that needs paired shapes fails on it. "one" has a single mV group.
  void SetUp() override {
    // Builds a spec with one channel per unit and n samples per channel. The second argument of
    // counting is the channel's index, so the channels of one file do not hold the same samples.
    auto gap_free = [](std::vector<std::string> units, std::size_t n, float interval_us) {
      abf::testing::AbfSpec spec;
      spec.sequence_interval_us = interval_us;
      for (std::size_t i = 0; i < units.size(); ++i)
        spec.channels.push_back(channel(units[i], counting(n, static_cast<std::int16_t>(i))));
      return spec;
    };
    paths_["A"] = dir_.write("a.abf", gap_free({"mV", "mV"}, 10000, 100));
    paths_["B"] = dir_.write("b.abf", gap_free({"mV", "mV"}, 10000, 100));
    paths_["C"] = dir_.write("c.abf", gap_free({"pA", "pA"}, 10000, 100));
    paths_["D"] = dir_.write("d.abf", gap_free({"mV", "mV"}, 10000, 50));
    paths_["short"] = dir_.write("short.abf", gap_free({"mV", "mV"}, 9000, 100));
    paths_["one"] = dir_.write("one.abf", gap_free({"mV"}, 10000, 100));
    paths_["E"] = dir_.write("e.abf", gap_free({"pA", "mV"}, 10000, 100));
    // S starts as a single pA channel, and setting episodes afterwards divides that recording into
    // three sweeps instead of one gap-free run.
    abf::testing::AbfSpec sweeps = gap_free({"pA"}, 3000, 100);
    sweeps.episodes = 3;
    paths_["S"] = dir_.write("s.abf", sweeps);
  }

  // Replaces ds<X> by the path of recording X.
  std::string expr(std::string text) const {
    // paths_ is a std::map, so names are replaced in key order. Each find starts again from the
    // start of the text, so every occurrence of the key is replaced. A name with no entry, such as
    // missing.abf, is left as written and so names a file that does not exist.
    for (const auto& [name, path] : paths_) {
      const std::string key = "ds<" + name + ">";
      for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
        text.replace(at, key.size(), "ds<" + path + ">");
    }
    return text;
  }

  // Holds the written files for the life of the fixture. paths_ maps each short name to the full
  // path that expr puts into the text.
  test::TempFolder dir_;
  std::map<std::string, std::string> paths_;
};

// Each text must fail with exactly this error. Paired cases show how the error depends on shape,
// rate, unit and operator: the same A and short give InvalidSyntax for U, Other for / and
// IncompatibleTypes for *.
TEST_F(Evaluator, ErrorOfEachMissingResult) {
  const std::pair<const char*, EvalError> cases[] = {
      {"ds<missing.abf> - ds<A>", EvalError::FileOpenError},
      {"ds<A> - ds<missing.abf>", EvalError::FileOpenError},
      {"ds<A> U ds<D>", EvalError::InvalidSyntax},
      {"ds<A> U ds<E>", EvalError::InvalidSyntax},
      {"ds<A> U ds<short>", EvalError::InvalidSyntax},  // shapes that do not pair
      {"ds<A> / ds<short>", EvalError::Other},
      {"ds<A> * ds<short>", EvalError::IncompatibleTypes},
      {"ds<A> + ds<C>", EvalError::IncompatibleTypes},
      {"ds<A> + ds<D>", EvalError::IncompatibleTypes},
      {"ds<A> - ds<D>", EvalError::IncompatibleTypes},
      // Pairing samples taken at different rates is refused for products too.
      {"ds<A> * ds<D>", EvalError::IncompatibleTypes},
      {"ds<A> / ds<D>", EvalError::Other},
      {"ds<E> + ds<E>", EvalError::InvalidSyntax},
      {"ds<E> | psd(64)", EvalError::PsdOnlyOneKind},
      {"ds<S> | psd(64)", EvalError::PsdOnlyOneKind},
      {"ds<A> | psd(0)", EvalError::PsdOnlyOneKind},
      {"ds<A> | psd(10001)", EvalError::PsdOnlyOneKind},
      {"ds<A> | psd(20001)", EvalError::PsdOnlyOneKind},
      {"(ds<A> | hist(10, 0, 1)) | psd(8)", EvalError::InvalidSyntax},
      {"ds<E> | hist(10, 0, 1)", EvalError::InvalidSyntax},
      {"ds<A> | hist(0, 0, 1)", EvalError::InvalidResult},
      {"ds<A> | hist(1000001, 0, 1)", EvalError::InvalidResult},
      {"ds<S> | linear", EvalError::NotImplemented},
      {"ds<E> | linear", EvalError::NotImplemented},
      {"ds<A> | roi(0.7, 0.3) | linear", EvalError::FitError},
      {"ds<A> | xy(20)", EvalError::InvalidSyntax},
      {"ds<E> | xy(0)", EvalError::InvalidResult},
      {"ds<E> | xy(1000001)", EvalError::InvalidResult},
      {"ds<A> | only(A)", EvalError::NoSuchChannels},
      {"ds<S> | only(A)", EvalError::NoSuchChannels},
      {"ds<A> | linear | roi(0, 1)", EvalError::InvalidSyntax},
      {"(ds<A> | psd(8)) + ds<A>", EvalError::InvalidSyntax},
      // A left operand of another kind is refused, but the right operand's own error first.
      {"ds<E> - ds<missing.abf>", EvalError::FileOpenError},
      {"ds<S> U ds<missing.abf>", EvalError::FileOpenError},
      {"(ds<A> | psd(8)) * (ds<A> | only(A))", EvalError::NoSuchChannels},
      {"ds<E> / ds<A>", EvalError::InvalidSyntax},
      {"ds<S> U ds<A>", EvalError::InvalidSyntax},
      {"ds<A> U ds<S>", EvalError::InvalidSyntax},
  };
  // ASSERT stops at the first text that unexpectedly succeeds, because v.error() may only be read
  // when there is no value.
  for (auto [text, want] : cases) {
    auto v = run(expr(text));
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_EQ(v.error(), want) << text << ": " << eval_error_message(v.error());
  }
}

// What the user sees of an evaluation: the error's text, or the kind of result and its shape.
std::string outcome(const std::expected<Value, EvalError>& v) {
  // A failed evaluation shows only its message. A success shows its kind and rows x cols. For a
  // fit, the rows are the number of coefficients and the columns are those of the data that was
  // fitted, so A's fit shows 2x10000. Kinds without a branch fall back to their variant index.
  if (!v) return std::string(eval_error_message(v.error()));
  auto shape = [](Eigen::Index rows, Eigen::Index cols) {
    return " " + std::to_string(rows) + "x" + std::to_string(cols);
  };
  if (const auto* h = std::get_if<Histogram>(&*v))
    return "Histogram" + shape(h->counts->rows(), h->counts->cols());
  if (const auto* g = std::get_if<XyGraph>(&*v))
    return "XyGraph" + shape(g->means.data->rows(), g->means.data->cols());
  if (const auto* s = std::get_if<Spectrum>(&*v))
    return "Spectrum" + shape(s->power.data->rows(), s->power.data->cols());
  if (const auto* f = std::get_if<FitResult>(&*v)) {
    const LinearFit& fit = std::get<LinearFit>(*f);
    return "Fit" + shape(static_cast<Eigen::Index>(fit.coeffs.size()),
                         fit.original_data.matrix.data->cols());
  }
  return "kind " + std::to_string(v->index());
}

// Every count a user types is bounded once, and the same text answers it whichever layer
// looks at it first: the bins of hist and xy, the segment length of psd and the samples a fit
// needs, on each side of every bound. A has 2 × 10000 samples, S three sweeps of 3000, E one
// row per group.
TEST_F(Evaluator, EachBoundAnswersWithItsText) {
  // These strings must equal the messages exactly, because outcome compares the whole text.
  const std::string invalid_result = "Invalid result";
  const std::string invalid_syntax = "Invalid syntax";
  const std::string psd_refused = eval_error_message(EvalError::PsdOnlyOneKind).data();
  // Worked values: psd(n) on 10000 samples per row gives n/2 columns, so psd(10000) gives 5000,
  // psd(2) gives 1 and psd(1) gives 0. roi(0, 0.01) at 10 kHz keeps 100 samples, so psd(100) fits
  // and psd(101) is refused. A count one past 2^64−1 fails in the parser, not the evaluator.
  const std::pair<const char*, std::string> cases[] = {
      {"ds<A> | hist(0, 0, 1)", invalid_result},
      {"ds<A> | hist(1, 0, 1)", "Histogram 2x1"},
      {"ds<A> | hist(1000000, 0, 1)", "Histogram 2x1000000"},
      {"ds<A> | hist(1000001, 0, 1)", invalid_result},
      {"ds<A> | hist(4611686018427387904, 0, 1)", invalid_result},  // 2^62: × 4 bytes wraps
      {"ds<A> | hist(18446744073709551615, 0, 1)", invalid_result},
      {"ds<A> | hist(18446744073709551616, 0, 1)", "Error during parsing"},
      {"ds<S> | hist(0, 0, 1)", invalid_result},
      {"ds<S> | hist(1, 0, 1)", "Histogram 3x1"},
      {"ds<S> | hist(1000000, 0, 1)", "Histogram 3x1000000"},
      {"ds<S> | hist(1000001, 0, 1)", invalid_result},
      {"ds<S> | hist(4611686018427387904, 0, 1)", invalid_result},
      {"ds<S> | hist(18446744073709551615, 0, 1)", invalid_result},
      {"ds<E> | hist(0, 0, 1)", invalid_syntax},  // the kind is refused before the bins
      {"ds<E> | xy(0)", invalid_result},
      {"ds<E> | xy(1)", "XyGraph 1x1"},
      {"ds<E> | xy(1000000)", "XyGraph 1x1000000"},
      {"ds<E> | xy(1000001)", invalid_result},
      {"ds<E> | xy(18446744073709551615)", invalid_result},
      {"ds<E> | xy(18446744073709551616)", "Error during parsing"},
      {"ds<A> | xy(0)", invalid_syntax},
      {"ds<A> | psd(0)", psd_refused},
      {"ds<A> | psd(1)", "Spectrum 2x0"},
      {"ds<A> | psd(2)", "Spectrum 2x1"},
      {"ds<A> | psd(10000)", "Spectrum 2x5000"},
      {"ds<A> | psd(10001)", psd_refused},
      {"ds<A> | psd(20000)", psd_refused},  // twice the samples: no full segment
      {"ds<A> | psd(20001)", psd_refused},
      {"ds<A> | psd(16777216)", psd_refused},
      {"ds<A> | psd(16777217)", psd_refused},
      {"ds<A> | psd(18446744073709551615)", psd_refused},
      {"ds<A> | roi(0, 0.01) | psd(100)", "Spectrum 2x50"},
      {"ds<A> | roi(0, 0.01) | psd(101)", psd_refused},
      {"ds<A> | roi(0.7, 0.3) | psd(1)", psd_refused},
      {"ds<E> | psd(0)", psd_refused},
      {"ds<S> | psd(1)", psd_refused},
      {"ds<A> | linear", "Fit 2x10000"},
      {"ds<A> | roi(0, 0.0001) | linear", "Fit 2x1"},  // one column: NaN lines, no failure
      {"ds<A> | roi(0.7, 0.3) | linear", "Error encountered performing fit"},
      {"ds<S> | roi(0.7, 0.3) | linear", "Not implemented"},
      {"ds<E> | roi(0.7, 0.3) | linear", "Not implemented"},
  };
  // EXPECT rather than ASSERT, so every mismatching case is reported in one run.
  for (const auto& [text, want] : cases) EXPECT_EQ(outcome(run(expr(text))), want) << text;
}

// A segment length that the rows could hold but no transform is planned for (above
// max_psd_segment) is refused with the same text as one longer than the rows.
TEST_F(Evaluator, SegmentAboveTheLongestTransformIsRefused) {
  // The recording has max_psd_segment + 2 samples, so a segment of max_psd_segment + 1 fits inside
  // the row. Only the transform limit can refuse it.
  abf::testing::AbfSpec spec;
  spec.channels = {channel("mV", counting(max_psd_segment + 2))};
  const std::string longest = dir_.write("longest.abf", spec);
  const std::string psd = "ds<" + longest + "> | psd(" + std::to_string(max_psd_segment + 1) + ")";
  EXPECT_EQ(outcome(run(psd)), eval_error_message(EvalError::PsdOnlyOneKind));
}

// v must hold a value, and that value must be a Recording. Otherwise std::get throws
// std::bad_variant_access.
const Recording& recording(const std::expected<Value, EvalError>& v) {
  return std::get<Recording>(*v);
}

// A value flattened into labelled arrays of exact bit patterns: every matrix with its unit
// label and shape, every rate, axis and coefficient, and a filter by its response to a fixed
// input. Two values are the same result when their flat forms are equal.
using Flat = std::vector<std::pair<std::string, std::vector<std::uint64_t>>>;

// Compares bit patterns, not values, so the check is exact with no tolerance. A NaN equals a NaN
// with the same bits, where a == comparison of doubles would never match it, and −0 differs from
// +0.
std::vector<std::uint64_t> bits(std::span<const double> values) {
  std::vector<std::uint64_t> out;
  for (const double v : values) out.push_back(std::bit_cast<std::uint64_t>(v));
  return out;
}

// The label carries the unit and the shape. Two matrices with the same samples but a different
// unit, or the same count laid out in other rows and columns, therefore flatten differently.
void add(Flat& f, const measurement::Measurement2D& m) {
  const auto& a = m.data.read();
  f.emplace_back(measurement::measurement2d_unit_label(m) + " " + std::to_string(a.rows()) + "x" +
                     std::to_string(a.cols()),
                 bits({a.data(), static_cast<std::size_t>(a.size())}));
}
void add(Flat& f, const measurement::Measurement& m) {
  f.emplace_back(measurement::measurement_unit_label(m), bits(std::vector{m.value}));
}
void add(Flat& f, const measurement::MeasurementRange& r) {
  f.emplace_back(measurement::range_unit_label(r), bits(std::vector{r.start, r.end, r.step}));
}
// Each sweep adds its data and then its rate, in sweep order, so reordered sweeps give a different
// flat form.
void add(Flat& f, const SweepSet& set) {
  for (const Sweep& s : set.sweeps) {
    add(f, s.data);
    add(f, s.sampling_rate);
  }
}
// The data comes before the rate. The flat form is order-sensitive, so both sides of a comparison
// must flatten the same way.
template <class T>
void add(Flat& f, const OneUom<T>& r) {
  add(f, r.data);
  add(f, r.sampling_rate);
}
// first goes before second, so a recording whose two groups are exchanged does not compare equal
// to the original.
template <class T>
void add(Flat& f, const TwoUom<T>& r) {
  add(f, r.first);
  add(f, r.second);
  add(f, r.sampling_rate);
}

// The first entry is the variant index. Two alternatives that add nothing else, such as FitArg,
// which has no branch below, still compare by kind alone. Recordings are unpacked by their own
// variant and sent to the matching add overload.
Flat flat(const Value& v) {
  Flat f{{"kind", {v.index()}}};
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Recording>) {
          std::visit([&](const auto& r) { add(f, r); }, x);
        } else if constexpr (std::is_same_v<T, Histogram>) {
          add(f, x.x_axis);
          // Counts are widened to uint64 as integers instead of being bit-cast, because they are
          // not doubles.
          const CountMatrix& c = x.counts.read();
          f.emplace_back("counts " + std::to_string(c.rows()),
                         std::vector<std::uint64_t>(c.data(), c.data() + c.size()));
        } else if constexpr (std::is_same_v<T, FitResult>) {
          // A fit is compared by the slope and intercept of each coefficient only. Its stored
          // original data is not part of the flat form.
          for (const Linear& l : std::get<LinearFit>(x).coeffs) {
            add(f, l.slope);
            add(f, l.intercept);
          }
        } else if constexpr (std::is_same_v<T, Spectrum>) {
          add(f, x.power);
          f.emplace_back("Hz", bits({x.frequency.data->data(),
                                     static_cast<std::size_t>(x.frequency.data->size())}));
        } else if constexpr (std::is_same_v<T, XyGraph>) {
          add(f, x.x_axis);
          add(f, x.means);
          add(f, x.stds);
        } else if constexpr (std::is_same_v<T, FilterArgs>) {
          // A filter is compared by its output, not its fields: 64 samples of a unit step whose
          // first sample is 5. Two filters that treat this input alike count as the same.
          iir::Filter filter = x.filter;
          std::vector<double> step(64, 1.0);
          step[0] = 5.0;
          f.emplace_back("response", bits(iir::filter_process(filter, step)));
        } else if constexpr (std::is_same_v<T, HistArgs>) {
          f.emplace_back("hist", bits(std::vector{static_cast<double>(x.bins), x.min, x.max}));
        } else if constexpr (std::is_same_v<T, Roi>) {
          f.emplace_back("roi", bits(std::vector{x.from, x.to}));
        } else if constexpr (std::is_same_v<T, PsdArgs>) {
          f.emplace_back("psd", std::vector<std::uint64_t>{x.segment_length});
        } else if constexpr (std::is_same_v<T, XyArgs>) {
          f.emplace_back("xy", std::vector<std::uint64_t>{x.bins});
        } else if constexpr (std::is_same_v<T, Only>) {
          f.emplace_back("only", std::vector<std::uint64_t>{static_cast<std::uint64_t>(x.unit)});
        }
      },
      v);
  return f;
}

TEST_F(Evaluator, EachResultIsItsOperationOnTheLoadedRecordings) {
  // load dereferences the optional result, so each name must refer to a file that loads. gap and
  // two then pick the one-group or two-group gap-free alternative, and std::get throws if the file
  // is the other kind.
  auto load = [&](const char* name) { return *load_data_source(paths_.at(name)); };
  auto gap = [&](const char* name) { return std::get<GapFreeOneUom>(load(name)); };
  auto two = [&](const char* name) { return std::get<GapFreeTwoUom>(load(name)); };
  // The rate is fixed at 10000 and omitted from the call. Text filter(2, 10000, 1000) therefore
  // corresponds to filter(2, 1000, K::NotGiven), and a missing fourth argument means NotGiven.
  auto filter = [](std::size_t order, double fc, iir::FilterKind kind) {
    return iir::filter_new(order, 10000, fc, kind);
  };
  using K = iir::FilterKind;
  // Each expected value is built lazily by a std::function that loads the files again and calls
  // the operation directly. The case list only holds texts until the loop runs.
  const std::pair<const char*, std::function<Value()>> cases[] = {
      {"ds<A> + ds<B>", [&] { return Recording{*add_recordings(gap("A"), gap("B"))}; }},
      {"ds<A> - ds<B>", [&] { return Recording{*sub_recordings(gap("A"), gap("B"))}; }},
      {"ds<A> * ds<C>", [&] { return Recording{*mul_recordings(gap("A"), gap("C"))}; }},
      {"ds<C> / ds<A>", [&] { return Recording{*div_recordings(gap("C"), gap("A"))}; }},
      {"ds<A> U ds<C>", [&] { return Recording{*union_recordings(gap("A"), gap("C"))}; }},
      {"ds<A> | filter(2, 10000, 1000)",
       [&] { return *filter_recording(load("A"), filter(2, 1000, K::NotGiven)); }},
      {"ds<A> | filter(1, 10000, 1000, l)",
       [&] { return *filter_recording(load("A"), filter(1, 1000, K::LowPass)); }},
      {"ds<S> | filter(2, 10000, 1000, h)",
       [&] { return *filter_recording(load("S"), filter(2, 1000, K::HighPass)); }},
      {"ds<E> | filter(4, 10000, 500)",
       [&] { return *filter_recording(load("E"), filter(4, 500, K::NotGiven)); }},
      {"ds<A> | hist(10, 0, 5000)",
       [&] {
         // The braces are the bins, min and max, in the order hist writes them.
         return *hist_gapfree_one(gap("A"), {10, 0, 5000});
       }},
      {"ds<S> | hist(10, 0, 5000)",
       [&] {
         return *hist_sweeps_one(std::get<SweepsOneUom>(load("S")), {10, 0, 5000});
       }},
      {"ds<A> | linear", [&] { return *fit_recording(gap("A")); }},
      {"ds<A> | psd(10000)", [&] { return *psd_recording(load("A"), 10000); }},
      {"ds<E> | only(V) | psd(1024)",
       [&] {
         // The same chain the text describes: only_recording keeps the volt group of E, and
         // psd_recording then takes 1024-sample segments of it.
         return *psd_recording(*only_recording(load("E"), measurement::BaseUnit::Volt), 1024);
       }},
      {"ds<A> | roi(0.3, 0.7)",
       [&] {
         // The roi bounds are plain seconds with no prefix, matching the numbers written in
         // roi(0.3, 0.7).
         const measurement::Uom s = measurement::uom_of(measurement::BaseUnit::Second);
         return roi_recording(load("A"), {0.3, measurement::Prefix::None, s},
                              {0.7, measurement::Prefix::None, s});
       }},
      // x is the second group (mV), y the first (pA): the mean current in each voltage bin.
      {"ds<E> | xy(20)",
       [&] {
         // E was written with pA first and mV second, so e.second supplies the x axis and e.first
         // the binned means.
         GapFreeTwoUom e = two("E");
         return *build_xy_graph(Amm{e.second}, Amm{e.first}, 20);
       }},
      {"linear", [] { return FitArg{}; }},
      {"roi(1, 2)",
       [] {
         return Roi{1, 2};
       }},
      {"hist(3, 0, 1)",
       [] {
         return HistArgs{3, 0, 1};
       }},
      {"psd(3)", [] { return PsdArgs{3}; }},
      {"xy(7)", [] { return XyArgs{7}; }},
      {"only(A)", [] { return Only{measurement::BaseUnit::Ampere}; }},
      {"filter(2, 10000, 1000, h)", [&] { return FilterArgs{filter(2, 1000, K::HighPass)}; }},
  };
  for (const auto& [text, want] : cases) {
    auto v = run(expr(text));
    ASSERT_TRUE(v.has_value()) << text << ": " << eval_error_message(v.error());
    // want() runs here, after the evaluation, so both sides load the files independently.
    EXPECT_EQ(flat(*v), flat(want())) << text;
  }
  // The flat labels already cover units, but these checks name the axis and the means directly, so
  // a swap of x and y shows up as a clear unit mismatch.
  auto xy = run(expr("ds<E> | xy(20)"));
  EXPECT_EQ(measurement::range_unit_label(std::get<XyGraph>(*xy).x_axis), "mV");
  EXPECT_EQ(measurement::measurement2d_unit_label(std::get<XyGraph>(*xy).means), "pA");
  // A high-pass is not the low-pass of the same numbers.
  EXPECT_NE(flat(*run(expr("ds<S> | filter(2, 10000, 1000, h)"))),
            flat(*run(expr("ds<S> | filter(2, 10000, 1000, l)"))));
}

// The parser only puts the argument on the right; hand-built trees check the other order and
// the swap node, which no text builds.
TEST_F(Evaluator, ArgumentFirstOrderAndSwap) {
  // source builds a leaf naming the recording's path. args parses an argument text into its
  // single-atom tree and moves it out of the expected.
  auto source = [&](const char* name) { return Expr::leaf(DataSource{paths_.at(name)}); };
  auto args = [](const char* text) { return std::move(*parse_expression(text)); };
  const std::tuple<ExprKind, const char*, const char*> accepted[] = {
      {ExprKind::PipeFilter, "filter(2, 10000, 1000, h)", "A"},
      {ExprKind::PipeFit, "linear", "A"},
      {ExprKind::PipeHist, "hist(10, 0, 5000)", "S"},
      {ExprKind::PipePsd, "psd(64)", "A"},
      {ExprKind::PipeXy, "xy(20)", "E"},
  };
  for (auto [kind, arg, name] : accepted) {
    // Expr::binary takes the argument as its left child and the recording as its right. The result
    // must flatten exactly like the text form, where the recording comes first.
    auto v = evaluate(Expr::binary(kind, args(arg), source(name)));
    ASSERT_TRUE(v.has_value()) << arg << ": " << eval_error_message(v.error());
    EXPECT_EQ(flat(*v), flat(*run(expr("ds<" + std::string(name) + "> | " + arg)))) << arg;
  }
  // A selection takes its recording on the left only.
  for (const char* arg : {"roi(0, 1)", "only(V)"}) {
    // The same reversed order is refused for PipeSelect, with InvalidSyntax rather than being
    // treated as equivalent.
    auto v = evaluate(Expr::binary(ExprKind::PipeSelect, args(arg), source("A")));
    ASSERT_FALSE(v.has_value()) << arg;
    EXPECT_EQ(v.error(), EvalError::InvalidSyntax) << arg;
  }

  auto swap = [&](const char* name) {
    // The Swap node is built with only lhs set. evaluate must use that single child and leave rhs
    // empty.
    Expr e;
    e.kind = ExprKind::Swap;
    e.lhs = std::make_unique<Expr>(source(name));
    return evaluate(std::move(e));
  };
  // E holds pA first and mV second, so a successful swap puts volts in first and amperes in second
  // and keeps the 10 kHz rate.
  auto swapped = swap("E");
  ASSERT_TRUE(swapped.has_value()) << eval_error_message(swapped.error());
  const auto& two = std::get<GapFreeTwoUom>(recording(swapped));
  EXPECT_EQ(two.first.uom, measurement::uom_of(measurement::BaseUnit::Volt));
  EXPECT_EQ(two.second.uom, measurement::uom_of(measurement::BaseUnit::Ampere));
  EXPECT_EQ(two.sampling_rate.value, 10000.0);
  // A has two groups of one unit and S is a sweep recording. Neither is a two-unit pair, so swap
  // refuses both.
  for (const char* name : {"A", "S"}) EXPECT_EQ(swap(name).error(), EvalError::InvalidSyntax);
}

// A histogram of a million bins over more sweeps than the memory can count is refused before
// anything is counted, with the histogram's error; fewer bins over the same sweeps are counted.
TEST_F(Evaluator, ResultsLargerThanTheMemoryAreRefusedUpFront) {
  // The smallest sweep count whose million uint32 counts per sweep exceed physical memory. With
  // 17179869184 bytes, 17179869184 / 4000000 = 4294, plus 1 gives 4295 sweeps, and 4295 × 4000000
  // bytes is just above the machine's memory.
  constexpr std::uint64_t bins = 1'000'000;
  const std::uint64_t machine = memory::physical_bytes().value();
  const std::uint64_t sweeps = machine / (bins * sizeof(std::uint32_t)) + 1;
  // Above 500000 sweeps the synthetic file would be too large to write, so such machines skip the
  // test instead of running it.
  if (sweeps > 500'000) GTEST_SKIP() << "too much memory for a synthetic recording";
  abf::testing::AbfSpec spec;
  spec.episodes = static_cast<std::uint32_t>(sweeps);
  // Only 2 × sweeps samples in all, so the file stays small while the row count needed for the
  // refusal is large.
  spec.channels = {channel("mV", counting(2 * sweeps))};
  const std::string many = dir_.write("many.abf", spec);
  auto refused = run("ds<" + many + "> | hist(1000000, 0, 1)");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), EvalError::InvalidResult);
  // With 100 bins the same sweeps need about 4295 × 100 × 4 bytes, so the histogram is counted and
  // has one row per sweep.
  auto counted = run("ds<" + many + "> | hist(100, 0, 1)");
  ASSERT_TRUE(counted.has_value()) << eval_error_message(counted.error());
  EXPECT_EQ(std::get<Histogram>(*counted).counts->rows(), static_cast<Eigen::Index>(sweeps));
}

TEST_F(Evaluator, ArithmeticCombinesSamplesAndKeepsTheLeftRate) {
  auto a = run(expr("ds<A>"));
  auto sum = run(expr("ds<A> + ds<B>"));
  // A and B were written from identical specs, so every summed sample is twice A's. Sample (1, 5)
  // is one such check.
  const auto& one = std::get<GapFreeOneUom>(recording(a));
  const auto& two = std::get<GapFreeOneUom>(recording(sum));
  EXPECT_EQ(two.data.data->cols(), one.data.data->cols());
  EXPECT_DOUBLE_EQ((*two.data.data)(1, 5), 2 * (*one.data.data)(1, 5));
  EXPECT_EQ(two.sampling_rate.value, 10000.0);
}

TEST_F(Evaluator, SelectionsByUnitAndTime) {
  // only(A) on E keeps the pA group as a one-group recording and keeps E's 10 kHz rate.
  auto amps = run(expr("ds<E> | only(A)"));
  const auto& current = std::get<GapFreeOneUom>(recording(amps));
  EXPECT_EQ(current.data.uom, measurement::uom_of(measurement::BaseUnit::Ampere));
  EXPECT_EQ(current.sampling_rate.value, 10000.0);

  // Both groups in volts: only(V) takes the second.
  auto both = run(expr("(ds<one> U (ds<A> | roi(0, 1))) | only(V)"));
  ASSERT_TRUE(both.has_value()) << eval_error_message(both.error());
  EXPECT_EQ(std::get<GapFreeOneUom>(recording(both)).data.data->rows(), 2);

  auto window = run(expr("ds<A> | roi(0.3, 0.7)"));
  const auto& cut = std::get<GapFreeOneUom>(recording(window)).data;
  auto whole = run(expr("ds<A>"));
  const auto& full = std::get<GapFreeOneUom>(recording(whole)).data;
  // (0.7 − 0.3) × 10000 = 4000 columns are kept.
  ASSERT_EQ(cut.data->cols(), 4000);
  EXPECT_EQ((*cut.data)(0, 0), (*full.data)(0, 2999));  // 0.3 s truncates to index 2999
  // A window whose end precedes its start yields an empty recording with zero columns, not an
  // error.
  auto empty = run(expr("ds<A> | roi(0.7, 0.3)"));
  EXPECT_EQ(std::get<GapFreeOneUom>(recording(empty)).data.data->cols(), 0);
}

TEST_F(Evaluator, SpectrumFrequenciesStartAtTheFirstBin) {
  // 1024-sample segments at 10 kHz give 512 bins spaced 10000 / 1024 = 9.765625 Hz apart. The
  // first bin lies one spacing above 0 Hz, not at 0.
  auto s = run(expr("ds<A> | psd(1024)"));
  const auto& spectrum = std::get<Spectrum>(*s);
  ASSERT_EQ(spectrum.frequency.data->size(), 512);
  EXPECT_EQ((*spectrum.frequency.data)[0], 9.765625);
  EXPECT_EQ((*spectrum.frequency.data)[1], 19.53125);
  // The power unit is the signal's unit squared per hertz.
  EXPECT_EQ(measurement::measurement2d_unit_label(spectrum.power), "mV\u00B2/Hz");
}

TEST_F(Evaluator, FolderDataSourceStacksItsRecordings) {
  const std::filesystem::path shared = "../shared/data/abf/2020_07_29_0062.abf";
  // Without the shared recording the test returns early and passes, so it checks nothing on
  // machines that lack the shared data.
  if (!voluk::testing::shared_data({shared})) return;
  const auto folder = dir_.path() / "folder";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(shared, folder / "1.abf");
  std::filesystem::copy_file(shared, folder / "2.abf");
  std::filesystem::copy_file(shared, folder / "3.ABF");  // not exactly "abf": skipped
  auto single = run("ds<" + shared.string() + ">");
  auto merged = run("ds<" + folder.string() + ">");
  ASSERT_TRUE(merged.has_value()) << eval_error_message(merged.error());
  const auto& one = std::get<GapFreeTwoUom>(recording(single));
  // Each group holds the file's rows twice over, in file order.
  auto twice = [](const measurement::Measurement2D& m) {
    measurement::Matrix both(2 * m.data->rows(), m.data->cols());
    both << m.data.read(), m.data.read();
    return measurement::Measurement2D{measurement::SharedMatrix(std::move(both)), m.prefix, m.uom};
  };
  EXPECT_EQ(flat(*merged),
            flat(Recording{GapFreeTwoUom{twice(one.first), twice(one.second), one.sampling_rate}}));
}

// Arithmetic writes its result over an operand that it holds alone (the left one first) and
// makes a third array only when both are shared; a shared operand is never changed.
TEST(Arithmetic, WritesOverAnOperandHeldAlone) {
  using Op = std::optional<GapFreeOneUom> (*)(GapFreeOneUom, GapFreeOneUom);
  // The buffer that the result is expected to occupy: the left operand's, the right operand's, or
  // neither.
  enum class Into { Left, Right, Fresh };
  struct Case {
    const char* name;
    Op op;
    double (*want)(double, double);
    bool left_shared, right_shared;
    Into into;
  };
  // Cases cover all four sharing patterns. Alone and alone writes into the left. Left shared
  // writes into the right. Right shared writes into the left. Both shared allocates a new array.
  // Every operator is exercised in at least one pattern.
  const Case cases[] = {
      {"add", add_recordings, [](double a, double b) { return a + b; }, false, false, Into::Left},
      {"sub", sub_recordings, [](double a, double b) { return a - b; }, true, false, Into::Right},
      {"mul", mul_recordings, [](double a, double b) { return a * b; }, false, true, Into::Left},
      {"div", div_recordings, [](double a, double b) { return a / b; }, true, true, Into::Fresh},
      {"sub", sub_recordings, [](double a, double b) { return a - b; }, false, true, Into::Left},
      {"add", add_recordings, [](double a, double b) { return a + b; }, true, true, Into::Fresh},
  };
  // A 2 × 5 matrix counting up from start in steps of 0.5. The right operand runs −1.25, −0.75,
  // −0.25, 0.25 … 3.25, so it never reaches zero and every division stays finite.
  auto operand = [](double start) {
    measurement::Matrix m(2, 5);
    for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = start + 0.5 * static_cast<double>(i);
    return GapFreeOneUom{measurement::Measurement2D{
                             measurement::SharedMatrix(std::move(m)), measurement::Prefix::Milli,
                             measurement::uom_of(measurement::BaseUnit::Volt)},
                         measurement::hertz(10000.0)};
  };
  for (const Case& c : cases) {
    GapFreeOneUom l = operand(3.0), r = operand(-1.25);
    // Copies of the inputs are taken before the call, because the operation may overwrite either
    // operand's buffer.
    const measurement::Matrix l0 = l.data.data.read(), r0 = r.data.data.read();
    // The buffer addresses are taken before the operands are moved, so they can be compared with
    // the result's.
    const double* lp = l.data.data->data();
    const double* rp = r.data.data->data();
    // A holder the test keeps makes that operand shared.
    std::optional<measurement::SharedMatrix> l_kept, r_kept;
    // Keeping a second SharedMatrix handle makes that operand's array shared, which must stop the
    // operation from writing into it.
    if (c.left_shared) l_kept = l.data.data;
    if (c.right_shared) r_kept = r.data.data;
    auto out = c.op(std::move(l), std::move(r));
    ASSERT_TRUE(out.has_value()) << c.name;
    const double* op = out->data.data->data();
    // Address equality tells which buffer was reused. Each expectation is false for the Fresh
    // case.
    EXPECT_EQ(op == lp, c.into == Into::Left) << c.name;
    EXPECT_EQ(op == rp, c.into == Into::Right) << c.name;
    for (Eigen::Index i = 0; i < l0.size(); ++i)
      ASSERT_EQ(op[i], c.want(l0.data()[i], r0.data()[i])) << c.name << " at " << i;
    if (l_kept) {
      EXPECT_EQ(l_kept->read(), l0) << c.name;
    }
    if (r_kept) {
      EXPECT_EQ(r_kept->read(), r0) << c.name;
    }
  }
}

// What the peaks of an evaluation rely on: a selection, a union and a filter given arrays that
// nobody else holds hand those same arrays on, never a copy.
TEST(Operations, ArraysHeldAloneAreHandedOnNotCopied) {
  using measurement::BaseUnit;
  // Two rows of 64 samples offset by start. The sine keeps the filter's output from being
  // trivially constant.
  auto group = [](BaseUnit unit, double start) {
    measurement::Matrix m(2, 64);
    for (Eigen::Index i = 0; i < m.size(); ++i) m.data()[i] = start + std::sin(0.1 * double(i));
    return measurement::Measurement2D{measurement::SharedMatrix(std::move(m)),
                                      measurement::Prefix::None, measurement::uom_of(unit)};
  };
  const auto rate = measurement::hertz(10000.0);
  const auto pair = [&] {
    return Recording{GapFreeTwoUom{group(BaseUnit::Ampere, 0), group(BaseUnit::Volt, 1), rate}};
  };
  const auto one = [&] { return Recording{GapFreeOneUom{group(BaseUnit::Volt, 1), rate}}; };
  // The arrays of a gap-free recording, in group order.
  using Pointers = std::vector<const double*>;
  // Returns each group's data address in group order. Any recording that is not GapFreeOneUom is
  // read as GapFreeTwoUom.
  auto arrays = [](const Recording& r) {
    if (const auto* g = std::get_if<GapFreeOneUom>(&r)) return Pointers{g->data.data->data()};
    const auto& two = std::get<GapFreeTwoUom>(r);
    return Pointers{two.first.data->data(), two.second.data->data()};
  };
  const iir::Filter low = iir::filter_new(4, 10000, 1000, iir::FilterKind::NotGiven);
  // Adapts only_recording to the Case signature by wrapping its result in an optional Recording.
  auto only = [&](BaseUnit unit) {
    return [=](Recording r) -> std::optional<Recording> {
      auto out = only_recording(std::move(r), unit);
      return out ? std::optional<Recording>(std::move(*out)) : std::nullopt;
    };
  };
  struct Case {
    const char* name;
    std::function<Recording()> make;
    std::function<std::optional<Recording>(Recording)> op;
    std::vector<std::size_t> kept;  // which arrays of the operand the result holds, in order
  };
  const Case cases[] = {
      {"only(A) of a pair", pair, only(BaseUnit::Ampere), {0}},
      {"only(V) of a pair", pair, only(BaseUnit::Volt), {1}},
      {"union of a pair's groups",
       pair,
       [&](Recording r) -> std::optional<Recording> {
         // The pair's groups are moved into two one-group recordings, so each array is still held
         // by a single owner when union_recordings receives it.
         auto& two = std::get<GapFreeTwoUom>(r);
         auto out = union_recordings(GapFreeOneUom{std::move(two.first), rate},
                                     GapFreeOneUom{std::move(two.second), rate});
         return out ? std::optional<Recording>(std::move(*out)) : std::nullopt;
       },
       {0, 1}},
      {"filter of one group",
       one,
       [&](Recording r) { return filter_recording(std::move(r), low); },
       {0}},
      {"filter of a pair",
       pair,
       [&](Recording r) { return filter_recording(std::move(r), low); },
       {0, 1}},
  };
  for (const Case& c : cases) {
    Recording operand = c.make();
    // Addresses are recorded before the operand is moved in. kept then selects which of them the
    // result must hold, in its order.
    const Pointers given = arrays(operand);
    Pointers want;
    for (std::size_t k : c.kept) want.push_back(given[k]);
    const auto out = c.op(std::move(operand));
    ASSERT_TRUE(out.has_value()) << c.name;
    // Equal addresses mean the result took over the operand's arrays instead of copying them.
    EXPECT_EQ(arrays(*out), want) << c.name;
  }
}

TEST(EvaluatorShared, SweepHistogramsAndFilteredSpectra) {
  const std::string steps = "../shared/data/abf/17o05024_vc_steps.abf";
  const std::string gap = "../shared/data/abf/2020_07_29_0062.abf";
  // Returns early, and so passes, when either shared recording is missing.
  if (!voluk::testing::shared_data({steps, gap})) return;
  // The step file holds 7 sweeps, so the histogram has one row per sweep. The flat comparison
  // requires exactly the counts of a direct hist_sweeps_one.
  auto h = run("ds<" + steps + "> | hist(50, -500, 500)");
  ASSERT_TRUE(h.has_value()) << eval_error_message(h.error());
  EXPECT_EQ(std::get<Histogram>(*h).counts->rows(), 7);  // one row per sweep
  EXPECT_EQ(flat(*h), flat(*hist_sweeps_one(std::get<SweepsOneUom>(*load_data_source(steps)),
                                            {50, -500, 500})));
  // A 256-sample segment gives 128 bins. The pipeline must match only, filter and psd applied by
  // hand in the same order.
  auto s = run("ds<" + gap + "> | only(A) | filter(2, 10000, 1000) | psd(256)");
  ASSERT_TRUE(s.has_value()) << eval_error_message(s.error());
  EXPECT_EQ(std::get<Spectrum>(*s).frequency.data->size(), 128);
  auto currents = only_recording(*load_data_source(gap), measurement::BaseUnit::Ampere);
  auto filtered =
      filter_recording(*currents, iir::filter_new(2, 10000, 1000, iir::FilterKind::NotGiven));
  EXPECT_EQ(flat(*s), flat(*psd_recording(*filtered, 256)));
}

}  // namespace
}  // namespace norvane
