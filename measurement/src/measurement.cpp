// Scalar measurements, ranges and one-dimensional measurements.
#include "measurement/measurement.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <charconv>
#include <cmath>

#include "measurement/saturate.hpp"

namespace measurement {
std::string debug_number_text(double v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc{} ? std::string(buf, end) : std::string("?");
}

Measurement measurement_to_prefix(Measurement m, Prefix p) {
  m.value = prefix_ratio(m.prefix, p) * m.value;
  m.prefix = p;
  return m;
}

Measurement auto_prefix(const Measurement& m) {
  const double v = m.value;
  const double n = std::round(std::fabs(v));
  if (n >= 1.0 && n < 1000.0) return m;
  if (m.prefix == Prefix::Tera || m.prefix == Prefix::Femto) return m;

  double w = std::fabs(v);
  int e = prefix_power(m.prefix);
  const bool upward = w < 1.0;  // NaN searches downward in size, towards Tera
  while (!(w >= 1.0 && w < 1000.0)) {
    if (upward) {
      w *= 1000.0;
      e -= 3;
    } else {
      w *= 0.001;
      e += 3;
    }
    if (e >= 12 || e <= -15) break;
  }
  return measurement_to_prefix(m, prefix_from_exponent(e));
}

bool measurement_eq(const Measurement& l, const Measurement& r) {
  if (!uom_eq(l.uom, r.uom)) return false;
  return l.value * prefix_ratio(l.prefix, r.prefix) == r.value;
}

std::optional<Ordering> measurement_partial_cmp(const Measurement& l, const Measurement& r) {
  if (!uom_eq(l.uom, r.uom)) return std::nullopt;
  const double s = l.value * prefix_ratio(l.prefix, r.prefix);
  if (s == r.value) return Ordering::Equal;
  if (s < r.value) return Ordering::Less;
  return Ordering::Greater;
}

Uom measurement_uom(const Measurement& m) {
  return m.uom;
}

std::string measurement_uom_to_string(const Measurement& m) {
  return format_uom(m.uom);
}

std::string measurement_unit_label(const Measurement& m) {
  return unit_label(m.prefix, m.uom);
}

std::string debug_string(const Measurement& m) {
  return "Measurement { value: " + debug_number_text(m.value) +
         ", prefix: " + std::string(prefix_name(m.prefix)) + ", uom: " + debug_string(m.uom) + " }";
}

Measurement hertz(double samples_per_second) {
  return Measurement{samples_per_second, Prefix::None, uom_of(BaseUnit::Hertz)};
}

double value_in_hertz(const Measurement& rate) {
  return measurement_to_prefix(rate, Prefix::None).value;
}

Measurement range_start(const MeasurementRange& r) {
  return {r.start, r.prefix, r.uom};
}
Measurement range_end(const MeasurementRange& r) {
  return {r.end, r.prefix, r.uom};
}
Measurement range_step(const MeasurementRange& r) {
  return {r.step, r.prefix, r.uom};
}

std::size_t range_count(const MeasurementRange& r) {
  return saturating_round((r.end - r.start) / r.step);
}

std::expected<Vector, RangeError> range_values(const MeasurementRange& r) {
  const std::size_t count = range_count(r);
  if (count > max_range_values) return std::unexpected(RangeError::TooManyValues);
  Vector values(static_cast<Eigen::Index>(count));
  for (std::size_t i = 0; i < count; ++i)
    values[static_cast<Eigen::Index>(i)] = static_cast<double>(i) * r.step + r.start;
  return values;
}

bool range_eq(const MeasurementRange& l, const MeasurementRange& r) {
  const double f = prefix_ratio(l.prefix, r.prefix);
  return l.start * f == r.start && l.end * f == r.end && l.step * f == r.step &&
         uom_eq(l.uom, r.uom);
}

std::string range_unit_label(const MeasurementRange& r) {
  return unit_label(r.prefix, r.uom);
}

std::expected<Measurement1D, RangeError> range_to_measurement1d(MeasurementRange r) {
  auto values = range_values(r);
  if (!values) return std::unexpected(values.error());
  return Measurement1D{std::move(r.uom), SharedVector(std::move(*values)), r.prefix};
}

Measurement1D measurement1d_to_prefix(Measurement1D m, Prefix p) {
  const double k = prefix_ratio(m.prefix, p);
  const Vector& in = m.data.read();
  Vector out(in.size());
  tbb::parallel_for(tbb::blocked_range<Eigen::Index>(0, in.size(), 1 << 14),
                    [&](const tbb::blocked_range<Eigen::Index>& chunk) {
                      for (Eigen::Index i = chunk.begin(); i != chunk.end(); ++i)
                        out[i] = in[i] * k;
                    });
  m.data = SharedVector(std::move(out));
  m.prefix = p;
  return m;
}

std::string measurement1d_unit_label(const Measurement1D& m) {
  return unit_label(m.prefix, m.uom);
}

}  // namespace measurement
