// Union of two matrices into a unit-group pair, and selection of a matrix by base unit.
#include "norvane/data/unit_groups.hpp"

#include <utility>

#include "measurement/uom.hpp"

namespace norvane {

using measurement::Measurement;
using measurement::Measurement2D;

std::optional<TwoUom<Measurement2D>> unite(Measurement2D a, Measurement2D b,
                                           Measurement sampling_rate) {
  return two_uom_new(std::move(a), std::move(b), std::move(sampling_rate));
}

std::optional<Measurement2D> last_with_only_unit(std::vector<Measurement2D> list,
                                                 measurement::BaseUnit unit,
                                                 std::optional<Measurement2D> start) {
  std::optional<Measurement2D> result = std::move(start);
  for (Measurement2D& m : list)
    if (measurement::uom_is_only(m.uom, unit)) result = std::move(m);
  return result;
}

}  // namespace norvane
