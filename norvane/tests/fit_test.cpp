// The linear fit: least squares per row against the sample times, and degenerate shapes.
#include "norvane/data/fit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "measurement/measurement2d.hpp"
#include "testing/shared_data.hpp"

namespace {

using measurement::BaseUnit;
using measurement::Measurement;
using measurement::Prefix;
using norvane::Amm;

Measurement hz(double v, Prefix p = Prefix::None) {
  return {v, p, measurement::uom_of(BaseUnit::Hertz)};
}

Amm amm(std::vector<std::vector<double>> rows) {
  return {measurement::measurement2d_new(std::move(rows), Prefix::Milli,
                                         measurement::uom_of(BaseUnit::Volt))
              .value()};
}

TEST(LinearFit, MatchesIndependentLeastSquares) {
  const std::filesystem::path path = "../shared/reference/linear_fit.json";
  if (!voluk::testing::shared_data({path})) return;
  const auto ref = nlohmann::json::parse(std::ifstream(path));
  const auto fit = norvane::linear_fit(amm(ref["rows"].get<std::vector<std::vector<double>>>()),
                                       hz(ref["fs"].get<double>()));
  ASSERT_TRUE(fit);
  const auto& want = ref["fits"];
  ASSERT_EQ(fit->coeffs.size(), want.size());
  for (std::size_t r = 0; r < want.size(); ++r) {
    SCOPED_TRACE(r);
    const double slope = want[r]["slope"];
    const double intercept = want[r]["intercept"];
    // Relative, with an absolute floor for a slope that is zero up to round-off.
    EXPECT_NEAR(fit->coeffs[r].slope.value, slope, 1e-9 * (1.0 + std::abs(slope)));
    EXPECT_NEAR(fit->coeffs[r].intercept.value, intercept, 1e-9 * (1.0 + std::abs(intercept)));
  }
}

TEST(LinearFit, RowsAreFittedIndependentlyAgainstSeconds) {
  const Amm input = amm({{0, 2, 4, 6}, {7, 7, 7, 7}, {1, -1, 1, -1}});
  // 1 kHz written with a prefix is the same rate.
  const auto fit = norvane::linear_fit(input, hz(1, Prefix::Kilo));
  ASSERT_TRUE(fit);
  ASSERT_EQ(fit->coeffs.size(), 3u);
  EXPECT_NEAR(fit->coeffs[0].slope.value, 2000.0, 1e-9);
  EXPECT_NEAR(fit->coeffs[0].intercept.value, 0.0, 1e-12);
  EXPECT_EQ(fit->coeffs[1].slope.value, 0.0);
  EXPECT_DOUBLE_EQ(fit->coeffs[1].intercept.value, 7.0);
  const auto third = norvane::linear_fit(amm({{1, -1, 1, -1}}), hz(1000));
  EXPECT_EQ(third->coeffs[0].slope.value, fit->coeffs[2].slope.value);
  EXPECT_EQ(third->coeffs[0].intercept.value, fit->coeffs[2].intercept.value);
  // Values stay on the data's prefix scale; the fitted matrix is kept as it was.
  EXPECT_EQ(fit->coeffs[0].intercept.prefix, Prefix::Milli);
  EXPECT_TRUE(
      measurement::uom_eq(fit->coeffs[0].intercept.uom, measurement::uom_of(BaseUnit::Volt)));
  EXPECT_EQ(fit->coeffs[0].slope.prefix, Prefix::Milli);
  EXPECT_TRUE(
      measurement::uom_eq(fit->coeffs[0].slope.uom,
                          measurement::uom_mul_units(measurement::uom_of(BaseUnit::Volt),
                                                     measurement::uom_of(BaseUnit::Second, -1))));
  EXPECT_TRUE(fit->original_data.matrix.data.shares_with(input.matrix.data));
}

TEST(LinearFit, DegenerateShapes) {
  const auto one_column = norvane::linear_fit(amm({{3}, {4}}), hz(1000));
  ASSERT_TRUE(one_column);
  ASSERT_EQ(one_column->coeffs.size(), 2u);
  EXPECT_TRUE(std::isnan(one_column->coeffs[0].slope.value));
  EXPECT_TRUE(std::isnan(one_column->coeffs[0].intercept.value));
  EXPECT_FALSE(norvane::linear_fit(amm({{}, {}}), hz(1000)));
  const Amm no_rows{{measurement::SharedMatrix(measurement::Matrix(0, 5)), Prefix::None, {}}};
  const auto empty = norvane::linear_fit(no_rows, hz(1000));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->coeffs.empty());
}

TEST(SampleIndexArray, HalfOpenRange) {
  EXPECT_EQ(norvane::sample_index_array(2, 5), (measurement::Vector(3) << 2, 3, 4).finished());
  EXPECT_EQ(norvane::sample_index_array(5, 2).size(), 0);
  EXPECT_EQ(norvane::sample_index_array(4, 4).size(), 0);
}

}  // namespace
