// The compact JSON writer pieces of the chart records: numbers, strings, null; and the texts of
// numbers kept to be copied again.
#include "voluk/json.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "number_texts.hpp"
#include "support/utf8.hpp"

namespace voluk {

char* json_number(char* p, double value) noexcept {
  if (!std::isfinite(value)) {
    std::memcpy(p, "null", 4);
    return p + 4;
  }
  // A whole number keeps its digits and gets ".0" (1000000.0, not 1e+06) as long as its digits
  // are exact; beyond 1e16 the shortest form is an exponent, which takes no ".0".
  if (value == std::trunc(value) && std::fabs(value) < 1e16) {
    char* end = std::to_chars(p, p + max_json_number_chars, value, std::chars_format::fixed).ptr;
    end[0] = '.';
    end[1] = '0';
    return end + 2;
  }
  char* const begin = p;
  char* end = std::to_chars(p, p + max_json_number_chars, value).ptr;
  bool whole = true;
  for (char* q = begin; q != end; ++q) {
    if (*q == '.' || *q == 'e') {
      whole = false;
      break;
    }
  }
  if (whole) {
    end[0] = '.';
    end[1] = '0';
    end += 2;
  }
  return end;
}

namespace {

// Up to 32,768 texts of 32 bytes, a MiB a thread: room for the distinct values of the traces
// of scaled 16-bit samples that one thread writes; a larger table leaves the cache and is slower.
constexpr int min_slot_bits = 10;
constexpr int max_slot_bits = 15;

}  // namespace

RecentNumbers::RecentNumbers(std::size_t numbers) {
  const int bits =
      std::clamp(static_cast<int>(std::bit_width(numbers)), min_slot_bits, max_slot_bits);
  shift_ = 64 - bits;
  table_.resize(std::size_t{1} << bits);
}

char* RecentNumbers::write(char* p, double value) noexcept {
  // Fibonacci hashing: the top bits of the product depend on every bit of the double.
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  NumberText& held = table_[static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15u) >> shift_)];
  if (held.length != 0 && held.bits == bits) {
    std::memcpy(p, held.text, sizeof held.text);
    return p + held.length;
  }
  char* end = json_number(p, value);
  const auto length = static_cast<std::size_t>(end - p);
  if (length <= sizeof held.text) {
    held.bits = bits;
    std::memcpy(held.text, p, length);
    held.length = static_cast<std::uint8_t>(length);
  }
  return end;
}

void json_number(std::string& out, double value) {
  char buffer[max_json_number_chars];
  out.append(buffer, json_number(buffer, value));
}

void json_integer(std::string& out, std::uint64_t value) {
  char buffer[24];
  out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

void json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the run of bytes that need no escape
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      if (const auto ch = support::utf8_decode(text.substr(i))) {
        i += ch->length;
        continue;
      }
    }
    out.append(text.substr(plain, i - plain));
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no valid sequence
        }
    }
    plain = ++i;
  }
  out.append(text.substr(plain));
  out += '"';
}

}  // namespace voluk
