#pragma once
// The kind byte of a filter as the expression language writes it.
#include <cstdint>

namespace iir {

// LowPass: a kind was written and it is not "h". NotGiven designs a low-pass too, but never
// the first-order shortcut. The design reads the byte's parity (even: low-pass).
enum class FilterKind : std::uint8_t { LowPass = 0, HighPass = 1, NotGiven = 2 };

}  // namespace iir
