// Tests of units of measurement: products, derived units, text.
#include "measurement/uom.hpp"

#include <gtest/gtest.h>

namespace measurement {
namespace {

using enum BaseUnit;

Uom U(std::initializer_list<UnitInfo> f) {
  return Uom{std::vector<UnitInfo>(f)};
}

TEST(Uom, ParseUomOrder) {
  const std::pair<const char*, std::optional<Uom>> cases[] = {
      {"mV", uom_of(Volt)},       {"pA", uom_of(Ampere)},  {"kHz", uom_of(Hertz)},
      {"ms", uom_of(Second)},     {"dB", uom_of(Decibel)}, {"W", uom_of(Watt)},
      {"\xCE\xA9", std::nullopt}, {"", std::nullopt},      {"As", uom_of(Second)},
      {"VA", uom_of(Volt)},       {"nan", std::nullopt}};
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_uom(text), want) << text;
}

struct NormaliseCase {
  const char* name;
  Uom in;
  Uom out;
};

TEST(Uom, NormaliseAppliesEachRuleOnceInOrder) {
  const NormaliseCase cases[] = {
      {"rule 1", U({{1, Ampere}, {1, Ohm}}), U({{1, Volt}})},
      {"rule 1 any order", U({{1, Ohm}, {1, Ampere}}), U({{1, Volt}})},
      {"rule 2", U({{1, Ampere}, {1, Volt}}), U({{1, Watt}})},
      {"rule 3", U({{1, Volt}, {-1, Ampere}}), U({{1, Ohm}})},
      {"rule 4", U({{1, Farad}, {1, Ohm}}), U({{1, Second}})},
      {"rule 5", U({{1, Ampere}, {1, Second}, {-1, Volt}}), U({{1, Farad}})},
      {"rule 6", U({{1, Ampere}, {1, Second}}), U({{1, Coulomb}})},
      {"keeps the rest in place", U({{1, Ampere}, {1, Ohm}, {1, Second}}),
       U({{1, Second}, {1, Volt}})},
      {"A2 Ohm gives W", U({{2, Ampere}, {1, Ohm}}), U({{1, Watt}})},
      {"A s V gives s W", U({{1, Ampere}, {1, Second}, {1, Volt}}), U({{1, Second}, {1, Watt}})},
      {"no rule repeats", U({{1, Ampere}, {1, Volt}, {1, Ohm}}), U({{1, Volt}, {1, Volt}})},
      // A second pass would turn the remaining V·A into another W.
      {"one pass only", U({{2, Volt}, {2, Ampere}}), U({{1, Volt}, {1, Ampere}, {1, Watt}})},
      {"untouched", U({{1, Watt}, {-1, Ampere}}), U({{1, Watt}, {-1, Ampere}})},
      {"zero powers removed", U({{0, Volt}, {1, Ampere}}), U({{1, Ampere}})},
  };
  for (const auto& c : cases) {
    const Uom got = normalise_uom(c.in);
    EXPECT_EQ(got.units, c.out.units) << c.name << ": " << debug_string(got);
  }
}

TEST(Uom, EqualityThroughRulesAndOrder) {
  EXPECT_TRUE(uom_eq(U({{1, Ampere}, {1, Second}, {-1, Volt}}), uom_of(Farad)));
  EXPECT_TRUE(uom_eq(uom_of(Volt), uom_of(Volt)));
  EXPECT_TRUE(uom_eq(Uom{}, U({{0, Volt}})));
  EXPECT_TRUE(uom_eq(U({{1, Second}, {1, Volt}}), U({{1, Volt}, {1, Second}})));
  EXPECT_FALSE(uom_eq(uom_of(Volt), uom_of(Ampere)));
  EXPECT_FALSE(uom_eq(U({{1, Volt}, {1, Volt}}), uom_of(Volt, 2)));
  // == is this equality, not the equality of the lists.
  EXPECT_EQ(U({{1, Volt}, {1, Ampere}}), U({{1, Ampere}, {1, Volt}}));
  EXPECT_EQ(U({{1, Ampere}, {1, Ohm}}), uom_of(Volt));
  EXPECT_NE(U({{1, Volt}, {1, Volt}}), uom_of(Volt, 2));
}

TEST(Uom, ProductAndQuotient) {
  // Exact lists: the factors as the operations leave them.
  const std::pair<Uom, Uom> cases[] = {
      {uom_mul(uom_of(Volt), uom_of(Volt)), uom_of(Volt, 2)},
      {uom_mul(uom_of(Volt), uom_of(Ampere)), uom_of(Watt)},
      {normalise_uom(uom_div_units(uom_of(Volt), uom_of(Ampere))), uom_of(Ohm)},
      {uom_div_units(uom_of(Volt), uom_of(Volt)), uom_of(Volt, 0)},
      {normalise_uom(uom_div_units(uom_of(Watt), uom_of(Ampere))), U({{1, Watt}, {-1, Ampere}})},
      // The rules run once on the product.
      {uom_mul(uom_of(Volt, 2), uom_of(Ampere, 2)), U({{1, Volt}, {1, Ampere}, {1, Watt}})},
      // Every factor of the base unit takes the power, not only the first.
      {uom_mul_units(U({{1, Volt}, {1, Volt}}), uom_of(Volt)), U({{2, Volt}, {2, Volt}})},
      {uom_div_units(U({{1, Volt}, {1, Second}, {2, Volt}}), uom_of(Volt)),
       U({{0, Volt}, {1, Second}, {1, Volt}})},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got.units, want.units) << debug_string(got);
  EXPECT_EQ(format_uom(normalise_uom(uom_div_units(uom_of(Watt), uom_of(Ampere)))), "W/A");
}

TEST(Uom, IsOnly) {
  EXPECT_TRUE(uom_is_only(uom_of(Volt, 2), Volt));
  EXPECT_FALSE(uom_is_only(U({{1, Volt}, {1, Ampere}}), Volt));
  EXPECT_TRUE(uom_is_only(Uom{}, Volt));
}

TEST(Uom, FormatWithSuperscriptsAndOneSlash) {
  const std::pair<Uom, const char*> cases[] = {
      {uom_of(Ampere), "A"},
      {uom_of(Volt, 2), "V\u00B2"},
      {U({{1, Ampere}, {1, Second}, {-1, Volt}}), "As/V"},
      {U({{2, Volt}, {-1, Hertz}}), "V\u00B2/Hz"},
      {U({{-1, Hertz}, {2, Volt}}), "V\u00B2/Hz"},
      {uom_of(Volt, -1), "1/V"},
      {U({{1, Ampere}, {-1, Volt}, {-1, Second}}), "A/Vs"},
      {uom_of(Volt, 12), "V\u00B9\u00B2"},
      {uom_of(Volt, 0), "1/V\u2070"},
      {uom_of(Ohm), "\xCE\xA9"},
      {Uom{}, ""},
  };
  for (const auto& [u, text] : cases) EXPECT_EQ(format_uom(u), text) << debug_string(u);
}

TEST(Uom, OrderingComparesPowerThenBaseUnit) {
  EXPECT_LT((UnitInfo{1, Coulomb}), (UnitInfo{2, Volt}));
  EXPECT_LT((UnitInfo{1, Volt}), (UnitInfo{1, Ampere}));
  EXPECT_TRUE(uom_less(uom_of(Volt), U({{1, Volt}, {1, Ampere}})));
  EXPECT_TRUE(uom_less(uom_of(Volt), uom_of(Ampere)));
}

TEST(Uom, DebugForm) {
  EXPECT_EQ(debug_string(uom_of(Volt)), "Uom([UnitInfo { exp: 1, base_unit: Volt }])");
}

}  // namespace
}  // namespace measurement
