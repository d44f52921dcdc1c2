// Evaluating whole expressions over synthetic recordings and shared ones: the accepted
// operands of every node and the error of each missing result.
#include "norvane/evaluator.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <tuple>

#include "abf_files.hpp"

namespace norvane {
namespace {

using test::channel;
using test::counting;

std::expected<Value, EvalError> run(const std::string& text) {
  auto tree = parse_expression(text);
  if (!tree) return std::unexpected(tree.error());
  return evaluate(std::move(*tree));
}

// Gap-free recordings: A and B 2 × 10000 mV at 10 kHz, C 2 × 10000 pA, D mV at 20 kHz,
// short 2 × 9000 mV, E two groups (pA, mV), S three sweeps of pA.
class Evaluator : public ::testing::Test {
 protected:
  void SetUp() override {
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
    abf::testing::AbfSpec sweeps = gap_free({"pA"}, 3000, 100);
    sweeps.episodes = 3;
    paths_["S"] = dir_.write("s.abf", sweeps);
  }

  // Replaces ds<X> by the path of recording X.
  std::string expr(std::string text) const {
    for (const auto& [name, path] : paths_) {
      const std::string key = "ds<" + name + ">";
      for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
        text.replace(at, key.size(), "ds<" + path + ">");
    }
    return text;
  }

  test::TempFolder dir_;
  std::map<std::string, std::string> paths_;
};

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
  };
  for (auto [text, want] : cases) {
    auto v = run(expr(text));
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_EQ(v.error(), want) << text << ": " << eval_error_message(v.error());
  }
}

const Recording& recording(const std::expected<Value, EvalError>& v) {
  return std::get<Recording>(*v);
}

TEST_F(Evaluator, AcceptedOperandsAndTheirResults) {
  // Value alternative index of each result: 1 recording, 4 histogram, 5 fit, 8 spectrum,
  // 10 XY graph, or an argument alone.
  const std::pair<const char*, std::size_t> cases[] = {
      {"ds<A> + ds<B>", 1},
      {"ds<A> * ds<C>", 1},
      {"ds<A> U ds<C>", 1},
      {"ds<A> | filter(2, 10000, 1000)", 1},
      {"ds<S> | filter(2, 10000, 1000, h)", 1},
      {"ds<E> | filter(4, 10000, 500)", 1},
      {"ds<A> | hist(10, 0, 1)", 4},
      {"ds<S> | hist(10, 0, 1)", 4},
      {"ds<A> | linear", 5},
      {"ds<A> | psd(10000)", 8},
      {"ds<E> | only(V) | psd(1024)", 8},
      {"ds<E> | xy(20)", 10},
      {"linear", 6},
      {"roi(1, 2)", 12},
      {"hist(3, 0, 1)", 3},
      {"psd(3)", 9},
  };
  for (auto [text, index] : cases) {
    auto v = run(expr(text));
    ASSERT_TRUE(v.has_value()) << text << ": " << eval_error_message(v.error());
    EXPECT_EQ(v->index(), index) << text;
  }
  auto filtered = run(expr("ds<S> | filter(2, 10000, 1000)"));
  const auto& set = std::get<SweepsOneUom>(recording(filtered)).data;
  EXPECT_EQ(set.sweeps.size(), 3u);  // every sweep kept, kind kept
  const auto roi = std::get<Roi>(*run("roi(1, 2)"));
  EXPECT_EQ(roi.from, 1.0);
  EXPECT_EQ(roi.to, 2.0);
}

// The parser only puts the argument on the right; hand-built trees check the other order and
// the swap node, which no text builds.
TEST_F(Evaluator, ArgumentFirstOrderAndSwap) {
  auto source = [&](const char* name) { return Expr::leaf(DataSource{paths_.at(name)}); };
  auto args = [](const char* text) { return std::move(*parse_expression(text)); };
  const std::tuple<ExprKind, const char*, const char*, std::size_t> accepted[] = {
      {ExprKind::PipeFilter, "filter(2, 10000, 1000)", "A", 1},
      {ExprKind::PipeFit, "linear", "A", 5},
      {ExprKind::PipeHist, "hist(10, 0, 1)", "S", 4},
      {ExprKind::PipePsd, "psd(64)", "A", 8},
      {ExprKind::PipeXy, "xy(20)", "E", 10},
  };
  for (auto [kind, arg, name, index] : accepted) {
    auto v = evaluate(Expr::binary(kind, args(arg), source(name)));
    ASSERT_TRUE(v.has_value()) << arg << ": " << eval_error_message(v.error());
    EXPECT_EQ(v->index(), index) << arg;
  }
  // A selection takes its recording on the left only.
  for (const char* arg : {"roi(0, 1)", "only(V)"}) {
    auto v = evaluate(Expr::binary(ExprKind::PipeSelect, args(arg), source("A")));
    ASSERT_FALSE(v.has_value()) << arg;
    EXPECT_EQ(v.error(), EvalError::InvalidSyntax) << arg;
  }

  auto swap = [&](const char* name) {
    Expr e;
    e.kind = ExprKind::Swap;
    e.lhs = std::make_unique<Expr>(source(name));
    return evaluate(std::move(e));
  };
  auto swapped = swap("E");
  ASSERT_TRUE(swapped.has_value()) << eval_error_message(swapped.error());
  const auto& two = std::get<GapFreeTwoUom>(recording(swapped));
  EXPECT_EQ(two.first.uom, measurement::uom_of(measurement::BaseUnit::Volt));
  EXPECT_EQ(two.second.uom, measurement::uom_of(measurement::BaseUnit::Ampere));
  EXPECT_EQ(two.sampling_rate.value, 10000.0);
  for (const char* name : {"A", "S"}) EXPECT_EQ(swap(name).error(), EvalError::InvalidSyntax);
}

TEST_F(Evaluator, ArithmeticCombinesSamplesAndKeepsTheLeftRate) {
  auto a = run(expr("ds<A>"));
  auto sum = run(expr("ds<A> + ds<B>"));
  const auto& one = std::get<GapFreeOneUom>(recording(a));
  const auto& two = std::get<GapFreeOneUom>(recording(sum));
  EXPECT_EQ(two.data.data->cols(), one.data.data->cols());
  EXPECT_DOUBLE_EQ((*two.data.data)(1, 5), 2 * (*one.data.data)(1, 5));
  EXPECT_EQ(two.sampling_rate.value, 10000.0);
}

TEST_F(Evaluator, SelectionsByUnitAndTime) {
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
  ASSERT_EQ(cut.data->cols(), 4000);
  EXPECT_EQ((*cut.data)(0, 0), (*full.data)(0, 2999));  // 0.3 s truncates to index 2999
  auto empty = run(expr("ds<A> | roi(0.7, 0.3)"));
  EXPECT_EQ(std::get<GapFreeOneUom>(recording(empty)).data.data->cols(), 0);
}

TEST_F(Evaluator, SpectrumFrequenciesStartAtTheFirstBin) {
  auto s = run(expr("ds<A> | psd(1024)"));
  const auto& spectrum = std::get<Spectrum>(*s);
  ASSERT_EQ(spectrum.frequency.data->size(), 512);
  EXPECT_EQ((*spectrum.frequency.data)[0], 9.765625);
  EXPECT_EQ((*spectrum.frequency.data)[1], 19.53125);
  EXPECT_EQ(measurement::measurement2d_unit_label(spectrum.power), "mV\u00B2/Hz");
}

TEST_F(Evaluator, FolderDataSourceStacksItsRecordings) {
  const std::filesystem::path shared = "../shared/data/abf/2020_07_29_0062.abf";
  if (!std::filesystem::exists(shared)) GTEST_SKIP() << "../shared/data/abf is absent";
  const auto folder = dir_.path() / "folder";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(shared, folder / "1.abf");
  std::filesystem::copy_file(shared, folder / "2.abf");
  std::filesystem::copy_file(shared, folder / "3.ABF");  // not exactly "abf": skipped
  auto single = run("ds<" + shared.string() + ">");
  auto merged = run("ds<" + folder.string() + ">");
  ASSERT_TRUE(merged.has_value()) << eval_error_message(merged.error());
  const auto& one = std::get<GapFreeTwoUom>(recording(single));
  const auto& two = std::get<GapFreeTwoUom>(recording(merged));
  EXPECT_EQ(two.first.data->rows(), 2 * one.first.data->rows());
  EXPECT_EQ(two.second.data->rows(), 2 * one.second.data->rows());
}

TEST(EvaluatorShared, SweepHistogramsAndFilteredSpectra) {
  const std::string steps = "../shared/data/abf/17o05024_vc_steps.abf";
  if (!std::filesystem::exists(steps)) GTEST_SKIP() << "../shared/data/abf is absent";
  auto h = run("ds<" + steps + "> | hist(50, -500, 500)");
  ASSERT_TRUE(h.has_value()) << eval_error_message(h.error());
  EXPECT_EQ(std::get<Histogram>(*h).counts->rows(), 7);  // one row per sweep
  auto s =
      run("ds<../shared/data/abf/2020_07_29_0062.abf> | only(A) | filter(2, 10000, 1000) "
          "| psd(256)");
  ASSERT_TRUE(s.has_value()) << eval_error_message(s.error());
  EXPECT_EQ(std::get<Spectrum>(*s).frequency.data->size(), 128);
}

}  // namespace
}  // namespace norvane
