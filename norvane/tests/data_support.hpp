/*
 * Small builders for the data tests, making measurement values from nested row lists, a
 * row-and-column ramp, flat copies of one-dimensional data and seconds values. The matrix builders
 * fill a fresh Eigen matrix, then wrap it in a SharedMatrix with a prefix and a unit from uom_of;
 * by default there is no prefix and the unit is volts.
 */
#pragma once
// Small builders shared by the data tests.
#include <cstddef>
#include <initializer_list>
#include <vector>

#include "measurement/measurement.hpp"
#include "measurement/measurement2d.hpp"
#include "norvane/data/data_kind/two_uom.hpp"

namespace norvane::test {

inline measurement::Measurement2D matrix(std::vector<std::vector<double>> rows,
                                         measurement::Prefix prefix = measurement::Prefix::None,
                                         measurement::BaseUnit unit = measurement::BaseUnit::Volt) {
  const auto r = static_cast<Eigen::Index>(rows.size());
  // The column count comes from the first row, so every row needs at least that many entries;
  // extra entries are ignored. No rows gives a 0 × 0 matrix.
  const auto c = rows.empty() ? Eigen::Index{0} : static_cast<Eigen::Index>(rows[0].size());
  measurement::Matrix m(r, c);
  for (Eigen::Index i = 0; i < r; ++i)
    for (Eigen::Index j = 0; j < c; ++j)
      m(i, j) = rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
  return {measurement::SharedMatrix(std::move(m)), prefix, measurement::uom_of(unit)};
}

// rows × cols, element (i, j) = i * 1000 + j.
inline measurement::Measurement2D ramp(Eigen::Index rows, Eigen::Index cols,
                                       measurement::Prefix prefix = measurement::Prefix::None,
                                       measurement::BaseUnit unit = measurement::BaseUnit::Volt) {
  measurement::Matrix m(rows, cols);
  for (Eigen::Index i = 0; i < rows; ++i)
    for (Eigen::Index j = 0; j < cols; ++j) m(i, j) = static_cast<double>(i * 1000 + j);
  return {measurement::SharedMatrix(std::move(m)), prefix, measurement::uom_of(unit)};
}

inline std::vector<double> values(const measurement::Measurement1D& m) {
  // The copy follows the data's storage order.
  return std::vector<double>(m.data->data(), m.data->data() + m.data->size());
}

inline measurement::Measurement seconds(double v,
                                        measurement::Prefix p = measurement::Prefix::None) {
  return {v, p, measurement::uom_of(measurement::BaseUnit::Second)};
}

}  // namespace norvane::test
