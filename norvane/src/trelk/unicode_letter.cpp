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

}  // namespace

bool is_letter(std::uint32_t code_point) noexcept {
  const auto* it =
      std::upper_bound(std::begin(letter_ranges), std::end(letter_ranges), code_point,
                       [](std::uint32_t cp, const Range& range) { return cp < range.first; });
  return it != std::begin(letter_ranges) && code_point <= std::prev(it)->last;
}

}  // namespace norvane::trelk
