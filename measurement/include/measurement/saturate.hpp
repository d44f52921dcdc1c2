#pragma once
// The one way a double becomes an index or a count. A bare cast of a NaN, a negative or an
// out-of-range double is undefined behaviour; these saturate instead.
#include <cstddef>

namespace measurement {

// Truncates toward zero; NaN and values below zero give 0, values past the largest size_t
// give the largest size_t.
std::size_t saturating_size(double x) noexcept;

// The nearest integer (halves away from zero), with the same saturation as saturating_size.
std::size_t saturating_round(double x) noexcept;

}  // namespace measurement
