// SI prefixes and base units: symbols, powers of ten, unit texts.
#include "measurement/prefix.hpp"

#include <utility>

namespace measurement {
namespace {

constexpr std::array<std::string_view, 10> prefix_symbols = {"T", "G",        "M", "k", "",
                                                             "m", "\xC2\xB5", "n", "p", "f"};
constexpr std::array<std::string_view, 10> prefix_names = {
    "Tera", "Giga", "Mega", "Kilo", "None", "Milli", "Micro", "Nano", "Pico", "Femto"};
constexpr std::array<std::string_view, 10> unit_symbols = {"V", "A", "s", "Hz", "\xCE\xA9",
                                                           "F", "S", "W", "dB", "C"};
constexpr std::array<std::string_view, 10> unit_names = {
    "Volt", "Ampere", "Second", "Hertz", "Ohm", "Farad", "Siemens", "Watt", "Decibel", "Coulomb"};

bool contains(std::string_view text, std::string_view what) {
  return text.find(what) != std::string_view::npos;
}

}  // namespace

std::string_view prefix_symbol(Prefix p) {
  return prefix_symbols[static_cast<std::size_t>(p)];
}
std::string_view prefix_name(Prefix p) {
  return prefix_names[static_cast<std::size_t>(p)];
}

Prefix prefix_from_exponent(std::int32_t e) {
  if (e >= 12) return Prefix::Tera;
  if (e >= 9) return Prefix::Giga;
  if (e >= 6) return Prefix::Mega;
  if (e >= 3) return Prefix::Kilo;
  if (e >= 0) return Prefix::None;
  if (e >= -3) return Prefix::Milli;
  if (e >= -6) return Prefix::Micro;
  if (e >= -9) return Prefix::Nano;
  if (e >= -12) return Prefix::Pico;
  return Prefix::Femto;
}

Prefix parse_prefix(std::string_view text) {
  // Fixed priority: the first letter of this order found anywhere in the text decides.
  static constexpr std::pair<char, Prefix> order[] = {
      {'T', Prefix::Tera}, {'G', Prefix::Giga},  {'M', Prefix::Mega},
      {'k', Prefix::Kilo}, {'m', Prefix::Milli}, {'u', Prefix::Micro},
      {'n', Prefix::Nano}, {'p', Prefix::Pico},  {'f', Prefix::Femto}};
  for (auto [letter, prefix] : order)
    if (text.find(letter) != std::string_view::npos) return prefix;
  return Prefix::None;
}

std::string base_unit_symbol(BaseUnit u) {
  return std::string(unit_symbols[static_cast<std::size_t>(u)]);
}
std::string_view base_unit_name(BaseUnit u) {
  return unit_names[static_cast<std::size_t>(u)];
}

std::optional<BaseUnit> parse_base_unit(std::string_view text) {
  static constexpr std::pair<std::string_view, BaseUnit> order[] = {
      {"A", BaseUnit::Ampere},  {"V", BaseUnit::Volt},       {"s", BaseUnit::Second},
      {"Hz", BaseUnit::Hertz},  {"\xCE\xA9", BaseUnit::Ohm}, {"F", BaseUnit::Farad},
      {"S", BaseUnit::Siemens}, {"W", BaseUnit::Watt},       {"dB", BaseUnit::Decibel},
      {"C", BaseUnit::Coulomb}};
  for (auto [symbol, unit] : order)
    if (contains(text, symbol)) return unit;
  return std::nullopt;
}

}  // namespace measurement
