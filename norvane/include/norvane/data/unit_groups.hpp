#pragma once
// Unit groups out of matrices: two joined into a pair, or the one of a base unit picked.
#include <optional>
#include <vector>

#include "measurement/measurement.hpp"
#include "measurement/measurement2d.hpp"
#include "measurement/prefix.hpp"
#include "norvane/data/data_kind/two_uom.hpp"

namespace norvane {

// first = a, second = b when the shapes pair (two_uom_new); none otherwise.
[[nodiscard]] std::optional<TwoUom<measurement::Measurement2D>> unite(
    measurement::Measurement2D a, measurement::Measurement2D b,
    measurement::Measurement sampling_rate);
// The last matrix whose unit is made of `unit` only, else `start`.
[[nodiscard]] std::optional<measurement::Measurement2D> last_with_only_unit(
    std::vector<measurement::Measurement2D> list, measurement::BaseUnit unit,
    std::optional<measurement::Measurement2D> start);

}  // namespace norvane
