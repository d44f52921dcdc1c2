// Two-dimensional measurements and their arithmetic.
#include "measurement/measurement2d.hpp"

#include "measurement/measurement.hpp"

namespace measurement {
namespace {

std::string shape_text(Shape s) {
  std::string text = "(";
  text += std::to_string(s.first);
  text += ", ";
  text += std::to_string(s.second);
  text += ")";
  return text;
}

std::unexpected<MeasurementError> different_shapes(const Measurement2D& l, const Measurement2D& r) {
  return std::unexpected(MeasurementError{MeasurementErrorKind::DifferentShapes,
                                          measurement2d_shape(l), measurement2d_shape(r)});
}

// One pass over both operands of equal shapes: out[i] = op(a[i], b[i]). The result is written
// over an operand that nobody else holds (each element is read before it is written), so
// operands moved in make no third array; into a fresh array when both are shared.
template <class Op>
SharedMatrix elementwise(SharedMatrix a, SharedMatrix b, Op op) {
  SharedMatrix* into = a.unique() ? &a : b.unique() ? &b : nullptr;
  SharedMatrix fresh = into ? SharedMatrix() : SharedMatrix(Matrix(b->rows(), b->cols()));
  if (!into) into = &fresh;
  const double* pa = a->data();
  const double* pb = b->data();
  double* po = into->write().data();  // held alone: never a copy
  for (Eigen::Index i = 0, n = b->size(); i < n; ++i) po[i] = op(pa[i], pb[i]);
  return std::move(*into);
}

// A combined power of ten outside the table is clamped to its end; the elements then carry
// the power the prefix cannot (always a power of the table, as both operands' powers are).
struct CombinedPrefix {
  Prefix prefix;
  double scale;  // 1.0 inside the table
};

// 10^power for a multiple of three, as a product of table factors. A leftover can exceed
// the table itself (tera over femto leaves 10^15 above Tera), so it is taken in steps.
double power_of_ten(int power) {
  double scale = 1.0;
  for (; power > 12; power -= 12) scale *= prefix_factor(Prefix::Tera);
  for (; power < -15; power += 15) scale *= prefix_factor(Prefix::Femto);
  return scale * prefix_factor(prefix_from_exponent(power));
}

CombinedPrefix combined_prefix(int exponent) {
  if (exponent > 12) return {Prefix::Tera, power_of_ten(exponent - 12)};
  if (exponent < -15) return {Prefix::Femto, power_of_ten(exponent + 15)};
  return {prefix_from_exponent(exponent), 1.0};
}

template <class Op>
std::expected<Measurement2D, MeasurementError> product(Measurement2D l, Measurement2D r,
                                                       int exponent, Uom unit, Op op) {
  const CombinedPrefix target = combined_prefix(exponent);
  if (measurement2d_shape(l) != measurement2d_shape(r)) return different_shapes(l, r);
  const double scale = target.scale;
  SharedMatrix data = scale == 1.0
                          ? elementwise(std::move(l.data), std::move(r.data), op)
                          : elementwise(std::move(l.data), std::move(r.data),
                                        [&](double a, double b) { return op(a, b) * scale; });
  return Measurement2D{std::move(data), target.prefix, std::move(unit)};
}

template <class Op>
std::expected<Measurement2D, MeasurementError> sum(Measurement2D l, Measurement2D r, Op op) {
  if (!uom_eq(l.uom, r.uom))
    return std::unexpected(
        MeasurementError{MeasurementErrorKind::CannotAddDifferentMeasurementsTogether});
  if (measurement2d_shape(l) != measurement2d_shape(r)) return different_shapes(l, r);
  // The left side is converted to the right side's prefix, then combined.
  const double k = prefix_ratio(l.prefix, r.prefix);
  const Prefix prefix = r.prefix;
  SharedMatrix data = elementwise(std::move(l.data), std::move(r.data),
                                  [&](double a, double b) { return op(a * k, b); });
  return Measurement2D{std::move(data), prefix, std::move(l.uom)};
}

}  // namespace

std::string debug_string(const MeasurementError& e) {
  switch (e.kind) {
    case MeasurementErrorKind::DifferentShapes:
      return "DifferentShapes(" + shape_text(e.left) + ", " + shape_text(e.right) + ")";
    case MeasurementErrorKind::InvalidShape:
      return "InvalidShape";
    case MeasurementErrorKind::NotMultipliable:
      return "NotMultipliable";
    case MeasurementErrorKind::CannotAddDifferentMeasurementsTogether:
      return "CannotAddDifferentMeasurementsTogether";
  }
  return "MeasurementError";
}

std::expected<Measurement2D, MeasurementError> measurement2d_new(
    std::vector<std::vector<double>> rows, Prefix prefix, Uom uom) {
  if (rows.empty()) return std::unexpected(MeasurementError{MeasurementErrorKind::InvalidShape});
  const std::size_t cols = rows.front().size();
  for (const auto& row : rows)
    if (row.size() != cols)
      return std::unexpected(MeasurementError{MeasurementErrorKind::InvalidShape});
  Matrix m(static_cast<Eigen::Index>(rows.size()), static_cast<Eigen::Index>(cols));
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = 0; j < cols; ++j)
      m(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = rows[i][j];
  return Measurement2D{SharedMatrix(std::move(m)), prefix, std::move(uom)};
}

Measurement2D measurement2d_to_prefix(Measurement2D m, Prefix p) {
  const double k = prefix_ratio(m.prefix, p);
  if (m.data.unique()) {
    m.data.write() *= k;
  } else {
    m.data = SharedMatrix(Matrix(m.data.read() * k));
  }
  m.prefix = p;
  return m;
}

std::expected<Measurement2D, MeasurementError> measurement2d_add(Measurement2D l, Measurement2D r) {
  return sum(std::move(l), std::move(r), [](double a, double b) { return a + b; });
}

std::expected<Measurement2D, MeasurementError> measurement2d_sub(Measurement2D l, Measurement2D r) {
  return sum(std::move(l), std::move(r), [](double a, double b) { return a - b; });
}

std::expected<Measurement2D, MeasurementError> measurement2d_mul(Measurement2D l, Measurement2D r) {
  const int e = prefix_power(l.prefix) + prefix_power(r.prefix);
  Uom unit = normalise_uom(uom_mul_units(l.uom, r.uom));
  return product(std::move(l), std::move(r), e, std::move(unit),
                 [](double a, double b) { return a * b; });
}

std::expected<Measurement2D, MeasurementError> measurement2d_div(Measurement2D l, Measurement2D r) {
  const int e = prefix_power(l.prefix) - prefix_power(r.prefix);
  Uom unit = normalise_uom(uom_div_units(l.uom, r.uom));
  return product(std::move(l), std::move(r), e, std::move(unit),
                 [](double a, double b) { return a / b; });
}

std::string measurement2d_unit_label(const Measurement2D& m) {
  return unit_label(m.prefix, m.uom);
}

std::string debug_string(const Measurement2D& m) {
  // Rows as nested lists; long arrays are abbreviated, the shape follows.
  constexpr Eigen::Index shown = 6;
  const Matrix& a = m.data.read();
  std::string text = "Measurement2D([";
  for (Eigen::Index i = 0; i < a.rows(); ++i) {
    if (i == shown && a.rows() > 2 * shown) {
      text += ", ...";
      i = a.rows() - shown;
    }
    if (i) text += ", ";
    text += "[";
    for (Eigen::Index j = 0; j < a.cols(); ++j) {
      if (j == shown && a.cols() > 2 * shown) {
        text += ", ...";
        j = a.cols() - shown;
      }
      if (j) text += ", ";
      text += debug_number_text(a(i, j));
    }
    text += "]";
  }
  text += "], shape=(" + std::to_string(a.rows()) + ", " + std::to_string(a.cols()) + ")";
  return text + ", " + std::string(prefix_name(m.prefix)) + ", " + debug_string(m.uom) + ")";
}

}  // namespace measurement
