// Units of measurement: products of base-unit powers, derived units, text.
#include "measurement/uom.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

namespace measurement {
namespace {

using enum BaseUnit;

struct Rule {
  std::vector<UnitInfo> pattern;
  std::vector<UnitInfo> replacement;
};

// The derived-unit rules, applied once each in this order.
const std::array<Rule, 6>& unit_rules() {
  static const std::array<Rule, 6> rules = {{
      {{{1, Ampere}, {1, Ohm}}, {{1, Volt}}},
      {{{1, Ampere}, {1, Volt}}, {{1, Watt}}},
      {{{1, Volt}, {-1, Ampere}}, {{1, Ohm}}},
      {{{1, Farad}, {1, Ohm}}, {{1, Second}}},
      {{{1, Ampere}, {1, Second}, {-1, Volt}}, {{1, Farad}}},
      {{{1, Ampere}, {1, Second}}, {{1, Coulomb}}},
  }};
  return rules;
}

bool same_sign(std::int32_t a, std::int32_t b) {
  return (a > 0 && b > 0) || (a < 0 && b < 0);
}

// Powers saturate instead of overflowing; no real unit comes near the bound.
std::int32_t clamp_power(std::int64_t p) {
  constexpr std::int64_t bound = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(p, -bound, bound));
}

void combine(std::vector<UnitInfo>& list, UnitInfo factor, int sign) {
  bool found = false;
  for (auto& f : list) {
    if (f.base_unit == factor.base_unit) {
      f.exp = clamp_power(std::int64_t{f.exp} + sign * std::int64_t{factor.exp});
      found = true;
    }
  }
  if (!found) list.push_back({clamp_power(sign * std::int64_t{factor.exp}), factor.base_unit});
}

}  // namespace

std::optional<Uom> parse_uom(std::string_view text) {
  static constexpr std::pair<std::string_view, BaseUnit> order[] = {
      {"V", Volt}, {"W", Watt}, {"s", Second}, {"Hz", Hertz}, {"A", Ampere}, {"dB", Decibel}};
  for (auto [symbol, unit] : order)
    if (text.find(symbol) != std::string_view::npos) return uom_of(unit);
  return std::nullopt;
}

Uom apply_unit_rule(Uom unit, std::span<const UnitInfo> pattern,
                    std::span<const UnitInfo> replacement) {
  for (const auto& want : pattern) {
    const bool present = std::ranges::any_of(unit.units, [&](const UnitInfo& f) {
      return f.base_unit == want.base_unit && same_sign(f.exp, want.exp);
    });
    if (!present) return unit;
  }
  for (const auto& want : pattern) {
    std::vector<UnitInfo> rebuilt;
    rebuilt.reserve(unit.units.size());
    for (const auto& f : unit.units) {
      if (f.base_unit != want.base_unit || f.exp == 0) {
        rebuilt.push_back(f);
      } else if (same_sign(f.exp, want.exp)) {
        if (f.exp != want.exp) rebuilt.push_back({f.exp - want.exp, f.base_unit});
      }  // a power of the opposite sign is dropped
    }
    unit.units = std::move(rebuilt);
  }
  unit.units.insert(unit.units.end(), replacement.begin(), replacement.end());
  return unit;
}

Uom normalise_uom(Uom unit) {
  std::erase_if(unit.units, [](const UnitInfo& f) { return f.exp == 0; });
  for (const auto& rule : unit_rules())
    unit = apply_unit_rule(std::move(unit), rule.pattern, rule.replacement);
  return unit;
}

bool uom_eq(const Uom& left, const Uom& right) {
  Uom l = normalise_uom(left);
  Uom r = normalise_uom(right);
  std::ranges::sort(l.units);
  std::ranges::sort(r.units);
  return l.units == r.units;
}

bool uom_less(const Uom& left, const Uom& right) {
  return std::ranges::lexicographical_compare(left.units, right.units);
}

Uom uom_mul_units(Uom left, Uom right) {
  for (const auto& f : right.units) combine(left.units, f, +1);
  return left;
}

Uom uom_div_units(Uom left, Uom right) {
  for (const auto& f : right.units) combine(left.units, f, -1);
  return left;
}

Uom uom_mul(Uom left, Uom right) {
  return normalise_uom(uom_mul_units(std::move(left), std::move(right)));
}

bool uom_is_only(const Uom& unit, BaseUnit base) {
  return std::ranges::all_of(unit.units, [&](const UnitInfo& f) { return f.base_unit == base; });
}

std::string format_unit_info(UnitInfo factor) {
  static constexpr std::array<std::string_view, 10> superscripts = {
      "\u2070", "\u00B9", "\u00B2", "\u00B3", "\u2074",
      "\u2075", "\u2076", "\u2077", "\u2078", "\u2079"};
  std::string text = base_unit_symbol(factor.base_unit);
  if (factor.exp != 1) {
    for (char c : std::to_string(factor.exp))
      if (c >= '0' && c <= '9') text += superscripts[static_cast<std::size_t>(c - '0')];
  }
  return text;
}

std::string format_uom(const Uom& unit) {
  std::string numerator;
  std::string denominator;
  for (const auto& f : unit.units) {
    if (f.exp >= 1)
      numerator += format_unit_info(f);
    else
      denominator += format_unit_info({clamp_power(-std::int64_t{f.exp}), f.base_unit});
  }
  if (denominator.empty()) return numerator;
  if (numerator.empty()) return "1/" + denominator;
  return numerator + "/" + denominator;
}

std::string unit_label(Prefix prefix, const Uom& unit) {
  return std::string(prefix_symbol(prefix)) + format_uom(unit);
}

std::string debug_string(const UnitInfo& factor) {
  return "UnitInfo { exp: " + std::to_string(factor.exp) +
         ", base_unit: " + std::string(base_unit_name(factor.base_unit)) + " }";
}

std::string debug_string(const Uom& unit) {
  std::string text = "Uom([";
  for (std::size_t i = 0; i < unit.units.size(); ++i) {
    if (i) text += ", ";
    text += debug_string(unit.units[i]);
  }
  return text + "])";
}

}  // namespace measurement
