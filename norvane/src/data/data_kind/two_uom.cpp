// Data of one or two unit groups with their sampling rate.
#include "norvane/data/data_kind/two_uom.hpp"

#include <utility>

namespace norvane {

using measurement::Measurement;
using measurement::Measurement2D;

bool two_uom_rows_pair(std::size_t rows_first, std::size_t rows_second) {
  return rows_first == 1 || rows_second == 1 || rows_first == rows_second;
}

std::optional<TwoUom<Measurement2D>> two_uom_new(Measurement2D first, Measurement2D second,
                                                 Measurement sampling_rate) {
  const auto [rows_a, cols_a] = measurement::measurement2d_shape(first);
  const auto [rows_b, cols_b] = measurement::measurement2d_shape(second);
  if (cols_a != cols_b || !two_uom_rows_pair(rows_a, rows_b)) return std::nullopt;
  return TwoUom<Measurement2D>{std::move(first), std::move(second), std::move(sampling_rate)};
}

TwoUom<Measurement2D> swap_two_uom(TwoUom<Measurement2D> t) {
  // The shape rule is symmetric, so the exchanged pair is always accepted.
  auto swapped = two_uom_new(std::move(t.second), std::move(t.first), std::move(t.sampling_rate));
  return std::move(*swapped);
}

Measurement2D two_uom_second_data(const TwoUom<Measurement2D>& t) {
  return t.second;
}

measurement::Shape two_uom_shape(const TwoUom<Measurement2D>& t) {
  return measurement::measurement2d_shape(t.first);
}

}  // namespace norvane
