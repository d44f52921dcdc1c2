#pragma once
// SI prefixes and base units: symbols, powers of ten and the recognisers of unit texts.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace measurement {

enum class Prefix : std::uint8_t { Tera, Giga, Mega, Kilo, None, Milli, Micro, Nano, Pico, Femto };

// The conversion factors, indexed by the prefix; every prefix conversion reads this table.
inline constexpr std::array<double, 10> prefix_factors = {1e12, 1e9,  1e6,  1e3,   1.0,
                                                          1e-3, 1e-6, 1e-9, 1e-12, 1e-15};

inline double prefix_factor(Prefix p) {
  return prefix_factors[static_cast<std::size_t>(p)];
}
// The factor that takes a number in units of `from` to units of `to`: the quotient of the
// two table entries, computed before it multiplies anything.
inline double prefix_ratio(Prefix from, Prefix to) {
  return prefix_factor(from) / prefix_factor(to);
}
// 12 − 3·index.
inline int prefix_power(Prefix p) {
  return 12 - 3 * static_cast<int>(p);
}

std::string_view prefix_symbol(Prefix p);  // "µ" is U+00B5; None is empty
std::string_view prefix_name(Prefix p);    // debug form: the variant name
Prefix prefix_from_exponent(std::int32_t exponent);
Prefix parse_prefix(std::string_view text);  // never fails; None when nothing is recognised

enum class BaseUnit : std::uint8_t {
  Volt,
  Ampere,
  Second,
  Hertz,
  Ohm,
  Farad,
  Siemens,
  Watt,
  Decibel,
  Coulomb
};

std::string base_unit_symbol(BaseUnit u);  // "Ω" is U+03A9
std::string_view base_unit_name(BaseUnit u);
[[nodiscard]] std::optional<BaseUnit> parse_base_unit(std::string_view text);

}  // namespace measurement
