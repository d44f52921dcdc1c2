#pragma once
// Least-squares straight lines y = slope × t + intercept through every row, t in seconds.
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "measurement/measurement.hpp"
#include "measurement/shared_array.hpp"
#include "norvane/data/amm.hpp"

namespace norvane {

struct Linear {
  // Data values per second, on the data's prefix scale; carries the data's prefix and the
  // data unit per second.
  measurement::Measurement slope;
  // The line at t = 0, in the data's prefix and unit.
  measurement::Measurement intercept;
};

struct LinearFit {
  Amm original_data;
  std::vector<Linear> coeffs;  // one per row, in row order
};

// The kinds of fit; the one alternative is the variant "Linear".
using FitResult = std::variant<LinearFit>;

// a, a + 1, …, b − 1; empty when b ≤ a.
measurement::Vector sample_index_array(std::uint64_t a, std::uint64_t b);

// None when the matrix has no sample columns. A single column gives NaN lines.
[[nodiscard]] std::optional<LinearFit> linear_fit(Amm matrix,
                                                  const measurement::Measurement& sampling_rate);

}  // namespace norvane
