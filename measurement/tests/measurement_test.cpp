// Tests of scalar and one-dimensional measurements and ranges.
#include "measurement/measurement.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "measurement/measurement2d.hpp"

namespace measurement {
namespace {

using enum BaseUnit;

Measurement M(double v, Prefix p, BaseUnit u = Volt) {
  return {v, p, uom_of(u)};
}

TEST(Measurement, ToPrefix) {
  EXPECT_EQ(measurement_to_prefix(M(1.5, Prefix::None), Prefix::Milli).value, 1500.0);
  EXPECT_EQ(measurement_to_prefix(M(2500, Prefix::Milli), Prefix::None).value, 2.5);
  const auto same = measurement_to_prefix(M(0.1234, Prefix::Nano), Prefix::Nano);
  EXPECT_EQ(same.value, 0.1234);
  EXPECT_EQ(same.prefix, Prefix::Nano);
}

TEST(Measurement, SamplingRatesInHertz) {
  const Measurement rate = hertz(20000);
  EXPECT_EQ(debug_string(rate), debug_string(M(20000, Prefix::None, Hertz)));
  EXPECT_EQ(value_in_hertz(M(2.5, Prefix::Kilo, Hertz)), 2500.0);
  EXPECT_EQ(value_in_hertz(rate), 20000.0);
}

struct AutoCase {
  double value;
  Prefix in;
  double want_value;
  Prefix want;
};

TEST(Measurement, AutoPrefix) {
  const double nan = std::nan("");
  const AutoCase cases[] = {
      {1500, Prefix::None, 1.5, Prefix::Kilo},    {0.0005, Prefix::None, 500, Prefix::Micro},
      {0.7, Prefix::Milli, 0.7, Prefix::Milli},   {999.6, Prefix::Milli, 999.6, Prefix::Milli},
      {-2500, Prefix::None, -2.5, Prefix::Kilo},  {5e20, Prefix::None, 5e8, Prefix::Tera},
      {0, Prefix::None, 0, Prefix::Femto},        {0.001, Prefix::Tera, 0.001, Prefix::Tera},
      {5000, Prefix::Femto, 5000, Prefix::Femto}, {0.4, Prefix::None, 400, Prefix::Milli},
      {1000, Prefix::None, 1, Prefix::Kilo},      {999.4, Prefix::None, 999.4, Prefix::None},
      {-0.002, Prefix::None, -2, Prefix::Milli},  {nan, Prefix::None, nan, Prefix::Tera},
  };
  for (const auto& c : cases) {
    const auto got = auto_prefix(M(c.value, c.in));
    EXPECT_EQ(got.prefix, c.want) << c.value;
    if (std::isnan(c.want_value))
      EXPECT_TRUE(std::isnan(got.value));
    else
      EXPECT_DOUBLE_EQ(got.value, c.want_value) << c.value;
  }
}

TEST(Measurement, EqualityAndOrdering) {
  EXPECT_TRUE(measurement_eq(M(1, Prefix::None), M(1000, Prefix::Milli)));
  EXPECT_FALSE(measurement_eq(M(1, Prefix::None), M(1, Prefix::None, Ampere)));
  EXPECT_FALSE(measurement_eq(M(std::nan(""), Prefix::None), M(std::nan(""), Prefix::None)));
  EXPECT_EQ(measurement_partial_cmp(M(1, Prefix::None), M(1, Prefix::None, Ampere)), std::nullopt);
  EXPECT_EQ(measurement_partial_cmp(M(2, Prefix::Milli), M(1, Prefix::None)), Ordering::Less);
  EXPECT_EQ(measurement_partial_cmp(M(std::nan(""), Prefix::None), M(1, Prefix::None)),
            Ordering::Greater);
}

TEST(Measurement, UnitLabels) {
  EXPECT_EQ(measurement_unit_label(M(1, Prefix::Milli)), "mV");
  EXPECT_EQ(measurement_unit_label(M(1, Prefix::Micro, Ampere)),
            "\xC2\xB5"
            "A");
  EXPECT_EQ(measurement_unit_label(Measurement{1, Prefix::Pico, Uom{}}), "p");
  EXPECT_EQ(measurement_unit_label(Measurement{1, Prefix::None, Uom{}}), "");
  EXPECT_EQ(measurement_unit_label(M(1, Prefix::Kilo, Hertz)), "kHz");
  EXPECT_EQ(debug_string(M(1.5, Prefix::Milli)),
            "Measurement { value: 1.5, prefix: Milli, uom: Uom([UnitInfo { exp: 1, base_unit: "
            "Volt }]) }");
}

struct RangeCase {
  double start, end, step;
  std::vector<double> values;
};

TEST(Measurement, RangeValues) {
  const RangeCase cases[] = {
      {0, 10, 2.5, {0, 2.5, 5, 7.5}},
      {0, 1, 0.4, {0, 0.4, 0.8}},
      {5, 1, 1, {}},
      {3, 3, 0, {}},
  };
  for (const auto& c : cases) {
    const MeasurementRange r{c.start, c.end, c.step, Prefix::None, uom_of(Volt)};
    auto v = range_values(r);
    ASSERT_TRUE(v.has_value());
    ASSERT_EQ(static_cast<std::size_t>(v->size()), c.values.size());
    for (std::size_t i = 0; i < c.values.size(); ++i)
      EXPECT_EQ((*v)[static_cast<Eigen::Index>(i)], c.values[i]);
  }
}

TEST(Measurement, RangeThatCannotBeMaterialisedIsRefused) {
  const MeasurementRange zero_step{0, 1, 0, Prefix::None, uom_of(Volt)};
  EXPECT_EQ(range_values(zero_step).error(), RangeError::TooManyValues);
  const MeasurementRange tiny_step{0, 1, 1e-300, Prefix::None, uom_of(Volt)};
  EXPECT_FALSE(range_to_measurement1d(tiny_step).has_value());
}

TEST(Measurement, RangeEqualityAcrossPrefixes) {
  const MeasurementRange mv{0, 1000, 250, Prefix::Milli, uom_of(Volt)};
  const MeasurementRange v{0, 1, 0.25, Prefix::None, uom_of(Volt)};
  EXPECT_TRUE(range_eq(mv, v));
  EXPECT_FALSE(range_eq(mv, MeasurementRange{0, 1, 0.25, Prefix::None, uom_of(Ampere)}));
  EXPECT_EQ(range_unit_label(mv), "mV");
  EXPECT_EQ(range_step(v).value, 0.25);
}

TEST(Measurement, OneDimensionalPrefixConversion) {
  Vector data(100000);
  for (Eigen::Index i = 0; i < data.size(); ++i) data[i] = static_cast<double>(i) * 0.1;
  Measurement1D m{uom_of(Volt), SharedVector(data), Prefix::None};
  const SharedVector before = measurement1d_data(m);  // shares, does not copy
  EXPECT_TRUE(before.shares_with(m.data));
  const auto mv = measurement1d_to_prefix(m, Prefix::Milli);
  EXPECT_EQ(measurement1d_unit_label(mv), "mV");
  for (Eigen::Index i = 0; i < data.size(); ++i) ASSERT_EQ(mv.data.read()[i], data[i] * 1000.0);
  EXPECT_EQ(before.read()[10], data[10]);  // the other holder is untouched

  const auto empty =
      measurement1d_to_prefix(Measurement1D{uom_of(Volt), {}, Prefix::None}, Prefix::Kilo);
  EXPECT_EQ(empty.data->size(), 0);
  EXPECT_EQ(empty.prefix, Prefix::Kilo);
}

// The unit of a measurement and its text: the exact factor list as stored (no rules applied),
// written without the prefix; the array of a matrix handed out without a copy.
TEST(Measurement, UnitAccessorsAndTheSharedArray) {
  const struct {
    Uom unit;
    const char* text;
  } cases[] = {
      {uom_of(Volt), "V"},
      {Uom{{{2, Volt}, {-1, Hertz}}}, "V\u00B2/Hz"},
      {Uom{{{1, Ampere}, {1, Ohm}}}, "A\xCE\xA9"},  // not rewritten to V
      {Uom{}, ""},
  };
  for (const auto& c : cases) {
    const Measurement m{2.5, Prefix::Milli, c.unit};
    EXPECT_EQ(measurement_uom(m).units, c.unit.units) << c.text;
    EXPECT_EQ(measurement_uom_to_string(m), c.text);
    EXPECT_EQ(uom_to_string(c.unit), c.text);
  }
  auto m = measurement2d_new({{1, 2}, {3, 4}}, Prefix::Pico, uom_of(Ampere));
  ASSERT_TRUE(m);
  EXPECT_EQ(&measurement2d_data(*m), &m->data);
  EXPECT_EQ((*measurement2d_data(*m))(1, 0), 3.0);
}

}  // namespace
}  // namespace measurement
