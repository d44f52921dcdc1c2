#pragma once
// The strict converters of the language's number tokens: the whole token text must convert.
#include <cstdint>
#include <optional>
#include <string_view>

namespace norvane {

// An unsigned decimal integer of 64 bits; leading zeros allowed. A sign, a blank or a value
// above 2^64 − 1 fails.
[[nodiscard]] std::optional<std::uint64_t> parse_count(std::string_view text);

// The nearest double (correctly rounded, ties to even), with an optional sign. A blank fails.
// A value too large for a double is ±infinity and one too small ±0, as a correctly rounded
// conversion gives them.
[[nodiscard]] std::optional<double> parse_decimal(std::string_view text);

}  // namespace norvane
