// Digital Butterworth design as second-order sections.
#include "butterworth/butterworth.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace butterworth {
namespace {

using Complex = std::complex<double>;

// The quotients are written out rather than left to std::complex so that every design gives
// the same bits whatever the library's division algorithm.
Complex bilinear(Complex s) {
  const double a = 2.0 + s.real();
  const double b = s.imag() + 0.0;
  const double c = 2.0 - s.real();
  const double d = 0.0 - s.imag();
  const double den = d * d + c * c;
  return {(b * d + a * c) / den, (c * b - d * a) / den};
}

double prewarped(double fs, double fc) {
  const double t = std::tan((fc * std::numbers::pi) / fs);
  return t + t;
}

}  // namespace

AnalogPrototype butterworth_analog_prototype(std::size_t n, double fs, double fc) {
  const double w = prewarped(fs, fc);
  AnalogPrototype proto;
  proto.poles.reserve(n);
  const double nn = static_cast<double>(n);
  for (std::size_t k = 0; k < n; ++k) {
    const double theta = ((static_cast<double>(2 * k + 1) + nn) * std::numbers::pi) / (2.0 * nn);
    double im = w * std::sin(theta);
    if (std::abs(im) < 1e-10) im = 0.0;
    proto.poles.emplace_back(w * std::cos(theta), im);
  }
  return proto;
}

ButterworthSections butterworth_sos(std::size_t n, double fs, double fc, std::uint8_t kind) {
  AnalogPrototype proto = butterworth_analog_prototype(n, fs, fc);
  const bool high_pass = kind % 2 == 1;
  double j = 1.0;
  if (high_pass) {
    const double w = prewarped(fs, fc);
    const double w2 = w * w;
    const auto invert = [w2](Complex p) {
      const double m = p.imag() * p.imag() + p.real() * p.real();
      return Complex{p.real() * w2 / m, 0.0 - p.imag() * w2 / m};
    };
    for (auto& z : proto.zeros) z = invert(z);
    for (auto& p : proto.poles) p = invert(p);
    proto.zeros.resize(proto.poles.size(), Complex{0.0, 0.0});
    j = -1.0;
  }
  for (auto& z : proto.zeros) z = bilinear(z);
  for (auto& p : proto.poles) p = bilinear(p);
  const std::size_t m = std::max(proto.zeros.size(), proto.poles.size());
  proto.zeros.resize(m, Complex{-1.0, 0.0});
  proto.poles.resize(m, Complex{-1.0, 0.0});

  const std::size_t rows = (m + 1) / 2;
  ButterworthSections sos{std::vector<SectionRow>(rows, SectionRow{1.0, 1.0, 1.0}),
                          std::vector<SectionRow>(rows, SectionRow{1.0, 1.0, 1.0})};
  for (std::size_t l = 0; l < m / 2; ++l) {
    const Complex p = proto.poles[l];
    const Complex q = proto.zeros[l];
    SectionRow& a = sos.a[l];
    SectionRow& b = sos.b[l];
    a = {1.0, p.real() * -2.0, p.imag() * p.imag() + p.real() * p.real()};
    b = {1.0, q.real() * -2.0, q.imag() * q.imag() + q.real() * q.real()};
    const double g = ((a[1] * j + a[0]) + a[2]) / ((b[1] * j + b[0]) + b[2]);
    for (double& v : b) v *= g;
  }
  if (m % 2 == 1) {
    const std::size_t r = (m - 1) / 2;
    const Complex p = proto.poles[r];
    const Complex q = proto.zeros[r];
    SectionRow& a = sos.a[r];
    SectionRow& b = sos.b[r];
    a = {1.0, -p.real(), 0.0};
    b = {1.0, -q.real(), 0.0};
    const double g = (a[1] * j + a[0]) / (b[1] * j + b[0]);
    for (double& v : b) v *= g;
  }
  return sos;
}

}  // namespace butterworth
