#pragma once
// Scalar measurements, evenly spaced ranges and one-dimensional measurements, each a number
// or array in units of a prefix, with a unit.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "measurement/prefix.hpp"
#include "measurement/shared_array.hpp"
#include "measurement/uom.hpp"

namespace measurement {

struct Measurement {
  double value = 0.0;
  Prefix prefix = Prefix::None;
  Uom uom;
};

enum class Ordering { Less, Equal, Greater };

Measurement measurement_to_prefix(Measurement m, Prefix p);
Measurement auto_prefix(const Measurement& m);
bool measurement_eq(const Measurement& l, const Measurement& r);
[[nodiscard]] std::optional<Ordering> measurement_partial_cmp(const Measurement& l,
                                                              const Measurement& r);
// A copy of the unit, and its text (format_uom).
Uom measurement_uom(const Measurement& m);
std::string measurement_uom_to_string(const Measurement& m);
std::string measurement_unit_label(const Measurement& m);
// The shortest text that reads back as v, as the debug texts write numbers ("?" should it not
// fit).
std::string debug_number_text(double v);
// Measurement { value: 1.0, prefix: Milli, uom: Uom([...]) }
std::string debug_string(const Measurement& m);

// A sampling rate: the value in samples per second, no prefix, hertz to the power one.
Measurement hertz(double samples_per_second);
// The inverse for a rate in any prefix: its value in hertz without a prefix.
double value_in_hertz(const Measurement& rate);

// The values start + i·step for i below the nearest integer to (end − start) / step.
struct MeasurementRange {
  double start = 0.0;
  double end = 0.0;
  double step = 0.0;
  Prefix prefix = Prefix::None;
  Uom uom;
};

// A range whose count saturates cannot be materialised; it is refused before allocating.
enum class RangeError { TooManyValues };

// Largest number of values a range may materialise.
inline constexpr std::size_t max_range_values = std::size_t{1} << 32;

Measurement range_start(const MeasurementRange& r);
Measurement range_end(const MeasurementRange& r);
Measurement range_step(const MeasurementRange& r);
std::size_t range_count(const MeasurementRange& r);  // saturating; 0 for NaN or negative
[[nodiscard]] std::expected<Vector, RangeError> range_values(const MeasurementRange& r);
bool range_eq(const MeasurementRange& l, const MeasurementRange& r);
std::string range_unit_label(const MeasurementRange& r);

struct Measurement1D;
[[nodiscard]] std::expected<Measurement1D, RangeError> range_to_measurement1d(MeasurementRange r);

struct Measurement1D {
  Uom uom;
  SharedVector data;
  Prefix prefix = Prefix::None;
};

Measurement1D measurement1d_to_prefix(Measurement1D m, Prefix p);
inline const SharedVector& measurement1d_data(const Measurement1D& m) {
  return m.data;
}
std::string measurement1d_unit_label(const Measurement1D& m);

}  // namespace measurement
