#pragma once
// Units of measurement: products of integer powers of base units, the six derived-unit rules,
// equality through those rules, product, quotient, the text form with superscript powers and
// the unit label (prefix symbol and unit).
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

struct Uom;
bool uom_eq(const Uom& left, const Uom& right);

struct Uom {
  std::vector<UnitInfo> units;
  // The equality of units (uom_eq): through the derived-unit rules and whatever the order of
  // the factors. Compare `units` for the exact list.
  friend bool operator==(const Uom& left, const Uom& right) { return uom_eq(left, right); }
};

// The ordering of unit groups: lexicographic over the exact factor lists (power, then base
// unit), a leading part first. Not through the rules, so it is no ordering of units.
bool uom_less(const Uom& left, const Uom& right);

inline Uom uom_of(BaseUnit u, std::int32_t exp = 1) {
  return Uom{{UnitInfo{exp, u}}};
}

[[nodiscard]] std::optional<Uom> parse_uom(std::string_view text);
Uom normalise_uom(Uom unit);
Uom apply_unit_rule(Uom unit, std::span<const UnitInfo> pattern,
                    std::span<const UnitInfo> replacement);
Uom uom_mul_units(Uom left, Uom right);
Uom uom_div_units(Uom left, Uom right);
Uom uom_mul(Uom left, Uom right);
bool uom_is_only(const Uom& unit, BaseUnit base);

std::string format_unit_info(UnitInfo factor);
std::string format_uom(const Uom& unit);
// The text of a unit, as format_uom gives it.
inline std::string uom_to_string(const Uom& unit) {
  return format_uom(unit);
}
// The unit label of every measurement: the prefix symbol followed by the unit's text ("mV",
// "pA", "V"; "p" for Pico on the empty unit).
std::string unit_label(Prefix prefix, const Uom& unit);

// Diagnostic forms: UnitInfo { exp: 1, base_unit: Volt } and Uom([...]).
std::string debug_string(const UnitInfo& factor);
std::string debug_string(const Uom& unit);

}  // namespace measurement
