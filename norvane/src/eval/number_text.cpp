// Counts and decimals as the expression language writes them, converted exactly.
#include "norvane/number_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace norvane {

std::optional<std::uint64_t> parse_count(std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || ptr != end || text.empty()) return std::nullopt;
  return value;
}

namespace {

// The decimal magnitude of a text that from_chars found out of range: the power of ten of its
// first significant digit. Positive means it overflowed, negative that it underflowed.
long long decimal_magnitude(std::string_view digits) {
  long long magnitude = 0;
  bool significant = false;
  bool after_point = false;
  std::size_t i = 0;
  for (; i < digits.size(); ++i) {
    const char c = digits[i];
    if (c == '.') {
      after_point = true;
    } else if (c >= '0' && c <= '9') {
      if (!significant && c != '0') {
        significant = true;
        if (after_point) --magnitude;
      } else if (significant && !after_point) {
        ++magnitude;
      } else if (!significant && after_point) {
        --magnitude;
      }
    } else {
      break;  // the exponent letter
    }
  }
  if (i < digits.size()) {
    long long exponent = 0;
    std::string_view rest = digits.substr(i + 1);
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
      negative = rest.front() == '-';
      rest.remove_prefix(1);
    }
    for (char c : rest) {
      exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars takes no sign of its own here, no blank and nothing like "inf" or "0x".
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
      return std::nullopt;
  double value = 0.0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    value = decimal_magnitude(text) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc{}) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace norvane
