// Unicode letters (General Category L) for the grammar's unit letters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace norvane::trelk {

// Whether `code_point` is in Lu, Ll, Lt, Lm or Lo of Unicode 17.0.
bool is_letter(std::uint32_t code_point) noexcept;

struct DecodedChar {
  std::uint32_t code_point;
  std::size_t size;  // bytes, 1 to 4
};

// The well-formed UTF-8 character at the start of `bytes`; nothing for an empty view, a
// truncated, overlong or surrogate sequence, or a value past U+10FFFF.
std::optional<DecodedChar> decode_utf8(std::string_view bytes) noexcept;

}  // namespace norvane::trelk
