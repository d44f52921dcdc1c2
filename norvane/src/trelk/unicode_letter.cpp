// Whether a code point is a letter, from the generated Unicode table.
#include "unicode_letter.hpp"

#include <algorithm>
#include <array>

namespace norvane::trelk {
namespace {

struct Range {
  std::uint32_t first;
  std::uint32_t last;
};

constexpr Range letter_ranges[] = {
#include "unicode_letters.inc"
};

constexpr bool sorted_and_disjoint() {
  for (std::size_t i = 0; i < std::size(letter_ranges); ++i) {
    if (letter_ranges[i].first > letter_ranges[i].last) return false;
    if (i > 0 && letter_ranges[i - 1].last >= letter_ranges[i].first) return false;
  }
  return true;
}
static_assert(sorted_and_disjoint(), "the letter table must be sorted for binary search");

bool is_continuation(unsigned char byte) noexcept {
  return (byte & 0xC0U) == 0x80U;
}

}  // namespace

bool is_letter(std::uint32_t code_point) noexcept {
  const auto* it =
      std::upper_bound(std::begin(letter_ranges), std::end(letter_ranges), code_point,
                       [](std::uint32_t cp, const Range& range) { return cp < range.first; });
  return it != std::begin(letter_ranges) && code_point <= std::prev(it)->last;
}

std::optional<DecodedChar> decode_utf8(std::string_view bytes) noexcept {
  if (bytes.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t size = 0;
  std::uint32_t cp = 0;
  std::uint32_t min = 0;
  if (lead < 0x80U) return DecodedChar{lead, 1};
  if ((lead & 0xE0U) == 0xC0U) {
    size = 2, cp = lead & 0x1FU, min = 0x80;
  } else if ((lead & 0xF0U) == 0xE0U) {
    size = 3, cp = lead & 0x0FU, min = 0x800;
  } else if ((lead & 0xF8U) == 0xF0U) {
    size = 4, cp = lead & 0x07U, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (bytes.size() < size) return std::nullopt;
  for (std::size_t i = 1; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (!is_continuation(byte)) return std::nullopt;
    cp = (cp << 6U) | (byte & 0x3FU);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return DecodedChar{cp, size};
}

}  // namespace norvane::trelk
