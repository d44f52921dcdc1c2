#pragma once
// Two-dimensional measurements (rows of samples with one prefix and one unit) and the four
// element-wise operations of the language's arithmetic, with their unit algebra.
#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "measurement/prefix.hpp"
#include "measurement/shared_array.hpp"
#include "measurement/uom.hpp"

namespace measurement {

struct Measurement2D {
  SharedMatrix data;
  Prefix prefix = Prefix::None;
  Uom uom;
};

using Shape = std::pair<std::size_t, std::size_t>;  // (rows, columns)

enum class MeasurementErrorKind {
  DifferentShapes,
  InvalidShape,
  NotMultipliable,
  CannotAddDifferentMeasurementsTogether
};

struct MeasurementError {
  MeasurementErrorKind kind;
  Shape left{};  // both shapes are set for DifferentShapes only
  Shape right{};
  friend bool operator==(const MeasurementError&, const MeasurementError&) = default;
};
// The variant name, followed for DifferentShapes by the two shapes.
std::string debug_string(const MeasurementError& e);

// The array, sharing its storage.
inline const SharedMatrix& measurement2d_data(const Measurement2D& m) {
  return m.data;
}

inline Shape measurement2d_shape(const Measurement2D& m) {
  return {static_cast<std::size_t>(m.data->rows()), static_cast<std::size_t>(m.data->cols())};
}

[[nodiscard]] std::expected<Measurement2D, MeasurementError> measurement2d_new(
    std::vector<std::vector<double>> rows, Prefix prefix, Uom uom);
// In place when the storage is not shared, into a fresh copy otherwise.
Measurement2D measurement2d_to_prefix(Measurement2D m, Prefix p);
[[nodiscard]] std::expected<Measurement2D, MeasurementError> measurement2d_add(Measurement2D l,
                                                                               Measurement2D r);
[[nodiscard]] std::expected<Measurement2D, MeasurementError> measurement2d_sub(Measurement2D l,
                                                                               Measurement2D r);
// A combined power of ten beyond the prefix table is clamped to Tera or Femto and the
// elements carry the remaining power of ten, so the quantity stays right.
[[nodiscard]] std::expected<Measurement2D, MeasurementError> measurement2d_mul(Measurement2D l,
                                                                               Measurement2D r);
[[nodiscard]] std::expected<Measurement2D, MeasurementError> measurement2d_div(Measurement2D l,
                                                                               Measurement2D r);
std::string measurement2d_unit_label(const Measurement2D& m);
// Measurement2D(<array>, Milli, Uom([...]))
std::string debug_string(const Measurement2D& m);

}  // namespace measurement
