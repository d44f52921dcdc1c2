#pragma once
// The JSON text primitives of the chart answers: compact, numbers in their shortest
// round-trip form with whole numbers keeping ".0", non-finite numbers as null.
#include <cstdint>
#include <string>
#include <string_view>

namespace voluk {

// Longest text json_number can append (sign, 17 digits, point, exponent, ".0").
inline constexpr std::size_t max_json_number_chars = 32;

// Appends null for NaN and infinities, else the shortest decimal that reads back to the same
// double; a whole number below 1e16 in magnitude is written with all its digits and ".0"
// (2.0, -0.0, 1000000.0); a larger one keeps its exponent (1e+20).
void json_number(std::string& out, double value);
// Writes at p (room for max_json_number_chars) and returns the end of the text.
char* json_number(char* p, double value) noexcept;
void json_integer(std::string& out, std::uint64_t value);
// A JSON string with the standard escapes; UTF-8 passes as it is, bytes that are not valid
// UTF-8 become U+FFFD so the answer is always valid JSON text.
void json_string(std::string& out, std::string_view text);
inline void json_bool(std::string& out, bool value) {
  out += value ? "true" : "false";
}
inline void json_null(std::string& out) {
  out += "null";
}

}  // namespace voluk
