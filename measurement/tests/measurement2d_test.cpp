// Tests of two-dimensional measurements and their arithmetic.
#include "measurement/measurement2d.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace measurement {
namespace {

using enum BaseUnit;
using Rows = std::vector<std::vector<double>>;

Measurement2D make(Rows rows, Prefix p, Uom u) {
  return measurement2d_new(std::move(rows), p, std::move(u)).value();
}

std::vector<double> values(const Measurement2D& m) {
  const Matrix& a = m.data.read();
  return {a.data(), a.data() + a.size()};
}

TEST(Measurement2D, NewChecksShapes) {
  EXPECT_EQ(measurement2d_new({}, Prefix::None, {}).error().kind,
            MeasurementErrorKind::InvalidShape);
  EXPECT_EQ(measurement2d_new({{1, 2}, {3}}, Prefix::None, {}).error().kind,
            MeasurementErrorKind::InvalidShape);
  const auto empty = make({{}, {}}, Prefix::None, {});
  EXPECT_EQ(measurement2d_shape(empty), (Shape{2, 0}));
  const auto m = make({{1, 2, 3}, {4, 5, 6}}, Prefix::Milli, uom_of(Volt));
  EXPECT_EQ(values(m), (std::vector<double>{1, 2, 3, 4, 5, 6}));  // row after row
}

TEST(Measurement2D, SumConvertsLeftToRightPrefix) {
  auto r = measurement2d_add(make({{1, 2}}, Prefix::Milli, uom_of(Volt)),
                             make({{1, 1}}, Prefix::None, uom_of(Volt)));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(values(*r), (std::vector<double>{1 * 1e-3 + 1, 2 * 1e-3 + 1}));
  EXPECT_EQ(r->prefix, Prefix::None);
  EXPECT_EQ(measurement2d_unit_label(*r), "V");
}

TEST(Measurement2D, SumKeepsLeftUnitUnnormalised) {
  Uom v_per_a{{{1, Volt}, {-1, Ampere}}};
  auto r =
      measurement2d_sub(make({{5}}, Prefix::None, v_per_a), make({{2}}, Prefix::None, uom_of(Ohm)));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->uom.units, v_per_a.units);
  EXPECT_EQ(values(*r), std::vector<double>{3});
}

TEST(Measurement2D, Errors) {
  auto mixed = measurement2d_add(make({{1}}, Prefix::Milli, uom_of(Ampere)),
                                 make({{1, 2}}, Prefix::Milli, uom_of(Volt)));
  EXPECT_EQ(mixed.error().kind, MeasurementErrorKind::CannotAddDifferentMeasurementsTogether);
  auto shapes = measurement2d_sub(make({{1, 2, 3}, {4, 5, 6}}, Prefix::None, uom_of(Volt)),
                                  make({{1, 2}, {3, 4}, {5, 6}}, Prefix::None, uom_of(Volt)));
  EXPECT_EQ(shapes.error(),
            (MeasurementError{MeasurementErrorKind::DifferentShapes, {2, 3}, {3, 2}}));
  EXPECT_EQ(debug_string(shapes.error()), "DifferentShapes((2, 3), (3, 2))");
  auto mul = measurement2d_mul(make({{1}}, Prefix::None, uom_of(Volt)),
                               make({{1, 2}}, Prefix::None, uom_of(Ampere)));
  EXPECT_EQ(mul.error().kind, MeasurementErrorKind::DifferentShapes);
}

struct ProductCase {
  const char* name;
  bool divide;
  Prefix lp;
  BaseUnit lu;
  Prefix rp;
  BaseUnit ru;
  Prefix want_prefix;
  Uom want_unit;
  double want_value;  // of 6 op 3
};

TEST(Measurement2D, ProductAndQuotientCarryPowersInThePrefix) {
  const ProductCase cases[] = {
      {"mV*pA", false, Prefix::Milli, Volt, Prefix::Pico, Ampere, Prefix::Femto, uom_of(Watt), 18},
      {"mV/pA", true, Prefix::Milli, Volt, Prefix::Pico, Ampere, Prefix::Giga, uom_of(Ohm), 2},
      {"V/V", true, Prefix::None, Volt, Prefix::None, Volt, Prefix::None, Uom{}, 2},
      {"kV*GA", false, Prefix::Kilo, Volt, Prefix::Giga, Ampere, Prefix::Tera, uom_of(Watt), 18},
      // Beyond the table: the prefix is clamped and the elements carry the rest.
      {"TV*kA", false, Prefix::Tera, Volt, Prefix::Kilo, Ampere, Prefix::Tera, uom_of(Watt), 18e3},
      {"fV*mA", false, Prefix::Femto, Volt, Prefix::Milli, Ampere, Prefix::Femto, uom_of(Watt),
       18e-3},
      {"fV/TA", true, Prefix::Femto, Volt, Prefix::Tera, Ampere, Prefix::Femto, uom_of(Ohm), 2e-12},
  };
  for (const auto& c : cases) {
    auto l = make({{6}}, c.lp, uom_of(c.lu));
    auto r = make({{3}}, c.rp, uom_of(c.ru));
    auto got = c.divide ? measurement2d_div(l, r) : measurement2d_mul(l, r);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(got->prefix, c.want_prefix) << c.name;
    EXPECT_EQ(got->uom.units, c.want_unit.units) << c.name;
    EXPECT_DOUBLE_EQ(values(*got)[0], c.want_value) << c.name;
  }
}

// Every pair of table prefixes, both operations: the stored number times the result's power
// of ten is the true quantity, and inside the table the prefix alone carries the power.
TEST(Measurement2D, ProductAndQuotientKeepTheQuantityForEveryPrefixPair) {
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) {
      const auto lp = static_cast<Prefix>(i);
      const auto rp = static_cast<Prefix>(j);
      for (const bool divide : {false, true}) {
        const int power = divide ? (12 - 3 * i) - (12 - 3 * j) : (12 - 3 * i) + (12 - 3 * j);
        const double want = (divide ? 6.0 / 3.0 : 6.0 * 3.0) * std::pow(10.0, power);
        auto l = make({{6}}, lp, uom_of(Volt));
        auto r = make({{3}}, rp, uom_of(Ampere));
        auto got = divide ? measurement2d_div(l, r) : measurement2d_mul(l, r);
        ASSERT_TRUE(got.has_value());
        const double quantity = values(*got)[0] * std::pow(10.0, prefix_power(got->prefix));
        const std::string what =
            std::string(prefix_name(lp)) + (divide ? " / " : " * ") + std::string(prefix_name(rp));
        EXPECT_NEAR(quantity / want, 1.0, 1e-12) << what;
        if (power >= -15 && power <= 12) {
          EXPECT_EQ(prefix_power(got->prefix), power) << what;
        }
      }
    }
  }
}

TEST(Measurement2D, DivisionByZeroGivesInfinityOrNaN) {
  auto r = measurement2d_div(make({{1, 0}}, Prefix::None, uom_of(Volt)),
                             make({{0, 0}}, Prefix::None, uom_of(Volt)));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(std::isinf(values(*r)[0]));
  EXPECT_TRUE(std::isnan(values(*r)[1]));
}

TEST(Measurement2D, PrefixConversionInPlaceOnlyWhenUnshared) {
  auto m = make({{1, 2}}, Prefix::None, uom_of(Volt));
  const double* storage = m.data.read().data();
  auto unique = measurement2d_to_prefix(std::move(m), Prefix::Milli);
  EXPECT_EQ(unique.data.read().data(), storage);  // converted in place
  EXPECT_EQ(values(unique), (std::vector<double>{1000, 2000}));

  const Measurement2D keep = unique;  // shares the storage
  EXPECT_TRUE(keep.data.shares_with(unique.data));
  auto converted = measurement2d_to_prefix(unique, Prefix::None);
  EXPECT_EQ(values(converted), (std::vector<double>{1, 2}));
  EXPECT_EQ(values(keep), (std::vector<double>{1000, 2000}));
}

TEST(Measurement2D, DebugForm) {
  auto m = make({{1, 2}}, Prefix::Milli, uom_of(Volt));
  EXPECT_EQ(debug_string(m),
            "Measurement2D([[1, 2]], shape=(1, 2), Milli, Uom([UnitInfo { exp: 1, base_unit: "
            "Volt }]))");
}

}  // namespace
}  // namespace measurement
