// Saturating conversions of doubles to indices and counts.
#include "measurement/saturate.hpp"

#include <cmath>
#include <limits>

namespace measurement {

std::size_t saturating_size(double x) noexcept {
  if (!(x > 0.0)) return 0;  // NaN, zero and negatives
  // 2^64 as a double; every double below it fits in size_t after truncation.
  constexpr double limit = 18446744073709551616.0;
  if (x >= limit) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(x);
}

std::size_t saturating_round(double x) noexcept {
  return saturating_size(std::round(x));
}

}  // namespace measurement
