// The analysis value: variant numbers, independent copies and the debug text of a fit.
#include "norvane/value.hpp"

#include <gtest/gtest.h>

#include "data_support.hpp"

namespace norvane {
namespace {

using measurement::BaseUnit;
using measurement::Measurement;
using measurement::Prefix;
using test::matrix;

TEST(Value, AlternativesCarryTheirVariantNumbers) {
  const std::pair<Value, std::size_t> cases[] = {
      {DataSource{"a.abf"}, 0},
      {Recording{GapFreeOneUom{matrix({{1}}), measurement::hertz(1.0)}}, 1},
      {FilterArgs{iir::filter_new(2, 1000.0, 100.0, iir::FilterKind::NotGiven)}, 2},
      {HistArgs{10, 0.0, 1.0}, 3},
      {Histogram{}, 4},
      {FitResult{LinearFit{}}, 5},
      {FitArg{}, 6},
      {Only{BaseUnit::Ampere}, 7},
      {Spectrum{}, 8},
      {PsdArgs{256}, 9},
      {XyGraph{}, 10},
      {XyArgs{20}, 11},
      {Roi{0.5, 1.5}, 12},
  };
  for (const auto& [v, index] : cases) EXPECT_EQ(v.index(), index);
}

TEST(Value, CopyOfARecordingSharesSamplesUntilWritten) {
  const Value original = Recording{GapFreeOneUom{matrix({{1, 2, 3}}), measurement::hertz(10.0)}};
  Value copy = value_clone(original);
  auto& a = std::get<GapFreeOneUom>(std::get<Recording>(original)).data;
  auto& b = std::get<GapFreeOneUom>(std::get<Recording>(copy)).data;
  EXPECT_TRUE(a.data.shares_with(b.data));
  b.data.write()(0, 1) = 99.0;
  EXPECT_EQ((*a.data)(0, 1), 2.0);
  EXPECT_FALSE(a.data.shares_with(b.data));
}

TEST(Value, CopyOfAFilterCarriesItsStateAndRunsIndependently) {
  Value v = FilterArgs{iir::filter_new(4, 1000.0, 50.0, iir::FilterKind::LowPass)};
  const std::vector<double> step(20, 1.0);
  iir::filter_process(std::get<FilterArgs>(v).filter, step);
  Value copy = value_clone(v);
  // The copy starts from the state at copying; running it first leaves the original's state
  // where it was, so both give the same output for the same input.
  const auto from_copy = iir::filter_process(std::get<FilterArgs>(copy).filter, step);
  EXPECT_EQ(iir::filter_process(std::get<FilterArgs>(v).filter, step), from_copy);
  EXPECT_NE(from_copy, iir::filter_process(std::get<FilterArgs>(copy).filter, step));
}

TEST(Value, PlainAtomsCopyTheirNumbers) {
  const Value roi = value_clone(Roi{0.5, 1.5});
  EXPECT_EQ(std::get<Roi>(roi).from, 0.5);
  EXPECT_EQ(std::get<Roi>(roi).to, 1.5);
  EXPECT_TRUE(std::holds_alternative<FitArg>(value_clone(FitArg{})));
  EXPECT_EQ(std::get<DataSource>(value_clone(DataSource{"dir/x.abf"})).path, "dir/x.abf");
}

TEST(Value, DebugTextOfATwoRowFit) {
  const Measurement slope{1.5, Prefix::Milli, measurement::uom_of(BaseUnit::Volt)};
  const Measurement intercept{-2.0, Prefix::Milli, measurement::uom_of(BaseUnit::Volt)};
  LinearFit fit{Amm{matrix({{1, 2}, {3, 4}}, Prefix::Milli)},
                {Linear{slope, intercept}, Linear{slope, intercept}}};
  const std::string text = debug_string(FitResult{fit});
  const std::string one = "Linear { slope: " + measurement::debug_string(slope) +
                          ", intercept: " + measurement::debug_string(intercept) + " }";
  const std::string want = "Linear(LinearFit { original_data: Amm(" +
                           measurement::debug_string(fit.original_data.matrix) + "), coeffs: [" +
                           one + ", " + one + "] })";
  EXPECT_EQ(text, want);
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace norvane
