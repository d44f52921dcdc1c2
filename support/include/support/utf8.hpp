#pragma once
// UTF-8 well-formedness (Unicode's table of well-formed byte sequences): the one decoder of the
// project's texts, whether they are checked, escaped or decoded with replacement characters.
#include <cstddef>
#include <optional>
#include <string_view>

namespace support {

struct Utf8Char {
  char32_t code_point = 0;
  std::size_t length = 0;  // 1 to 4 bytes
};

// The well-formed character at the start of `bytes`; nothing for an empty view, a truncated or
// ill-formed sequence, an overlong form, a surrogate or a code point above U+10FFFF.
std::optional<Utf8Char> utf8_decode(std::string_view bytes) noexcept;

// For a view that does not start with a well-formed character: the length of its maximal
// subpart (the bytes that a lossy decoder replaces by one U+FFFD), at least 1. Zero for an empty
// view.
std::size_t utf8_maximal_subpart(std::string_view bytes) noexcept;

}  // namespace support
