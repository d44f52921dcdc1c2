// Tests of SI prefixes, base units and the saturating conversions.
#include "measurement/prefix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "measurement/saturate.hpp"

namespace measurement {
namespace {

TEST(Prefix, FromExponentBands) {
  const std::pair<int, Prefix> cases[] = {
      {12, Prefix::Tera},   {14, Prefix::Tera},   {300, Prefix::Tera},  {11, Prefix::Giga},
      {0, Prefix::None},    {2, Prefix::None},    {-1, Prefix::Milli},  {-12, Prefix::Pico},
      {-13, Prefix::Femto}, {-15, Prefix::Femto}, {-300, Prefix::Femto}};
  for (auto [e, p] : cases) EXPECT_EQ(prefix_from_exponent(e), p) << e;
}

TEST(Prefix, EveryPrefixRoundTripsThroughItsPower) {
  for (int i = 0; i < 10; ++i) {
    const auto p = static_cast<Prefix>(i);
    EXPECT_EQ(prefix_power(p), 12 - 3 * i);
    EXPECT_EQ(prefix_from_exponent(prefix_power(p)), p);
  }
}

TEST(Prefix, SymbolsAreExactBytes) {
  EXPECT_EQ(prefix_symbol(Prefix::Micro), "\xC2\xB5");
  EXPECT_EQ(prefix_symbol(Prefix::None), "");
  EXPECT_EQ(prefix_symbol(Prefix::Kilo), "k");
  EXPECT_EQ(base_unit_symbol(BaseUnit::Ohm), "\xCE\xA9");
  EXPECT_EQ(base_unit_symbol(BaseUnit::Hertz), "Hz");
  EXPECT_EQ(prefix_name(Prefix::Milli), "Milli");
  EXPECT_EQ(base_unit_name(BaseUnit::Volt), "Volt");
}

TEST(Prefix, FactorsAreTheNearestDoubles) {
  EXPECT_EQ(prefix_factor(Prefix::Tera), 1e12);
  EXPECT_EQ(prefix_factor(Prefix::Micro), 1e-6);
  EXPECT_EQ(prefix_factor(Prefix::Femto), 1e-15);
}

TEST(Prefix, ParsePrefixByPriority) {
  const std::pair<const char*, Prefix> cases[] = {
      {"", Prefix::None},          {"V", Prefix::None},    {"mV", Prefix::Milli},
      {"pA", Prefix::Pico},        {"kHz", Prefix::Kilo},  {"uV", Prefix::Micro},
      {"\xC2\xB5V", Prefix::None}, {"Tm", Prefix::Tera},   {"fF", Prefix::Femto},
      {"Hz", Prefix::None},        {"Ohm", Prefix::Milli}, {"Mm", Prefix::Mega},
      {"nan", Prefix::Nano}};
  for (auto [text, p] : cases) EXPECT_EQ(parse_prefix(text), p) << text;
}

TEST(Prefix, ParseBaseUnitByPriority) {
  const std::pair<const char*, std::optional<BaseUnit>> cases[] = {
      {"", std::nullopt},        {"mA", BaseUnit::Ampere},  {"mV", BaseUnit::Volt},
      {"ms", BaseUnit::Second},  {"kHz", BaseUnit::Hertz},  {"\xCE\xA9", BaseUnit::Ohm},
      {"pF", BaseUnit::Farad},   {"dB", BaseUnit::Decibel}, {"C", BaseUnit::Coulomb},
      {"x", std::nullopt},       {"VA", BaseUnit::Ampere},  {"ohm", std::nullopt},
      {"ohms", BaseUnit::Second}};
  for (auto [text, u] : cases) EXPECT_EQ(parse_base_unit(text), u) << text;
}

TEST(Saturate, NeverUndefined) {
  EXPECT_EQ(saturating_size(std::nan("")), 0u);
  EXPECT_EQ(saturating_size(-3.5), 0u);
  EXPECT_EQ(saturating_size(2.9), 2u);
  EXPECT_EQ(saturating_size(1e300), std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(saturating_size(std::numeric_limits<double>::infinity()),
            std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(saturating_round(2.5), 3u);
  EXPECT_EQ(saturating_round(-0.4), 0u);
}

}  // namespace
}  // namespace measurement
