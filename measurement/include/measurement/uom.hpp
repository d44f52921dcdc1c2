#pragma once
// Units of measurement: products of integer powers of base units, the six derived-unit rules,
// equality through those rules, product, quotient and the text form with superscript powers.
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "measurement/prefix.hpp"

namespace measurement {

struct UnitInfo {
  std::int32_t exp = 1;
  BaseUnit base_unit = BaseUnit::Volt;
  // Power first, then base unit by index.
  friend auto operator<=>(const UnitInfo&, const UnitInfo&) = default;
};

struct Uom {
  std::vector<UnitInfo> units;
  // Lexicographic over the factors; a leading part sorts first. Exact, not through the rules:
  // use uom_eq for the equality of units.
  friend auto operator<=>(const Uom&, const Uom&) = default;
};

inline Uom uom_of(BaseUnit u, std::int32_t exp = 1) {
  return Uom{{UnitInfo{exp, u}}};
}

std::optional<Uom> parse_uom(std::string_view text);
Uom normalise_uom(Uom unit);
Uom apply_unit_rule(Uom unit, std::span<const UnitInfo> pattern,
                    std::span<const UnitInfo> replacement);
bool uom_eq(const Uom& left, const Uom& right);
Uom uom_mul_units(Uom left, Uom right);
Uom uom_div_units(Uom left, Uom right);
Uom uom_mul(Uom left, Uom right);
bool uom_is_only(const Uom& unit, BaseUnit base);

std::string format_unit_info(UnitInfo factor);
std::string format_uom(const Uom& unit);
inline std::string uom_to_string(const Uom& unit) {
  return format_uom(unit);
}

// Diagnostic forms: UnitInfo { exp: 1, base_unit: Volt } and Uom([...]).
std::string debug_string(const UnitInfo& factor);
std::string debug_string(const Uom& unit);

}  // namespace measurement
