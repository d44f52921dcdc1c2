#pragma once
// Display down-sampling: a row becomes the minimum and maximum of each chunk of samples, about
// `target` values in all; linspace gives the evenly spaced x positions.
#include <cstdint>
#include <span>
#include <vector>

namespace norvane {

// A row shorter than target comes back as it is, without a copy. Otherwise chunks of
// floor(2 · length / target) samples give (min, max) each, NaN skipped; a chunk of only NaN
// gives (+∞, −∞). Parallel over chunks, equal to the sequential pass. target ≥ 1 (0 gives the
// row back unchanged).
std::vector<double> min_max_rescale(std::vector<double> row, std::uint64_t target);
// The same on a borrowed row (a matrix row, say), so that no full copy is made first; a short
// row is copied.
std::vector<double> min_max_rescale_copy(std::span<const double> row, std::uint64_t target);

// n values i · (end − start) / (n − 1) + start; one value is the middle, zero values none.
std::vector<double> linspace(double start, double end, std::uint64_t n);

}  // namespace norvane
