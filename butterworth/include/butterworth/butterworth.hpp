#pragma once
// Digital Butterworth design: an analog prototype pre-warped for the bilinear transform,
// mapped to the z-plane and split into gain-normalised second-order sections.
#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace butterworth {

// The analog prototype: no zeros and n left-half-plane poles on the circle of radius
// 2·tan(π·fc/fs), in order of increasing angle.
struct AnalogPrototype {
  std::vector<std::complex<double>> zeros;
  std::vector<std::complex<double>> poles;
};

// One coefficient row per section: b0 + b1·z⁻¹ + b2·z⁻² over 1 + a1·z⁻¹ + a2·z⁻².
// ⌈n/2⌉ rows in each; for an odd order the last row is first-order (third elements 0).
using SectionRow = std::array<double, 3>;
struct ButterworthSections {
  std::vector<SectionRow> b;
  std::vector<SectionRow> a;
};

AnalogPrototype butterworth_analog_prototype(std::size_t n, double fs, double fc);

// kind is the filter-kind byte: 2 and every even value design a low-pass, every other odd
// value a high-pass. Nothing is validated; order 0 gives no rows.
ButterworthSections butterworth_sos(std::size_t n, double fs, double fc, std::uint8_t kind);

}  // namespace butterworth
