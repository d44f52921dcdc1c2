#pragma once
// Stacking matrices: the rows of one below those of another, in one copy.
#include <optional>
#include <vector>

#include "measurement/measurement2d.hpp"

namespace norvane {

// The rows of every part in order, each converted to the first part's prefix, joined in one
// copy; the first part's prefix and unit (the others' units are taken to be its). None for no
// parts, when the column counts differ, or when the joined matrix would not fit in memory.
[[nodiscard]] std::optional<measurement::Measurement2D> stack_rows(
    std::vector<measurement::Measurement2D> parts);
// Rows of a, then rows of b converted to a's prefix.
[[nodiscard]] std::optional<measurement::Measurement2D> stack_rows(measurement::Measurement2D a,
                                                                   measurement::Measurement2D b);

}  // namespace norvane
