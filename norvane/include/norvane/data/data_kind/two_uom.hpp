#pragma once
// Data of one unit group, or of two (first: currents, second: voltages), with the sampling
// rate. T is a Measurement2D for gap-free data and a SweepSet for sweeps.
#include <cstddef>
#include <optional>

#include "measurement/measurement.hpp"
#include "measurement/measurement2d.hpp"

namespace norvane {

template <class T>
struct OneUom {
  T data;
  measurement::Measurement sampling_rate;
};

template <class T>
struct TwoUom {
  T first;
  T second;
  measurement::Measurement sampling_rate;
};

// Whether groups of these row counts make a pair: equal, or one of them 1.
bool two_uom_rows_pair(std::size_t rows_first, std::size_t rows_second);
// Present when both matrices have the same number of columns and their rows pair; nothing is
// copied or rescaled.
[[nodiscard]] std::optional<TwoUom<measurement::Measurement2D>> two_uom_new(
    measurement::Measurement2D first, measurement::Measurement2D second,
    measurement::Measurement sampling_rate);
// first and second exchanged, same rate.
TwoUom<measurement::Measurement2D> swap_two_uom(TwoUom<measurement::Measurement2D> t);
measurement::Measurement2D two_uom_second_data(const TwoUom<measurement::Measurement2D>& t);
// (rows, columns) of first.
measurement::Shape two_uom_shape(const TwoUom<measurement::Measurement2D>& t);

}  // namespace norvane
