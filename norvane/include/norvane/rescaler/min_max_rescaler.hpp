#pragma once
// Display down-sampling: a row becomes the minimum and maximum of each chunk of samples, about
// `target` values in all; linspace gives the evenly spaced x positions.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace norvane {

// The smallest and the largest sample that is not NaN, as a sequential scan finds them: a
// sample replaces the minimum only when smaller and the maximum only when larger, so NaN never
// replaces either and the first of equal samples stays. None found: (+∞, −∞). This is the one
// rule of every extreme taken from samples (the chunks of the rescaler, max_value and
// min_value, the XY range, the y range of a recording chart).
struct Extremes {
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();

  // The extremes of the samples after those of this one (the later run on the right): the
  // right side wins only when strictly better, so ties and NaN keep the left.
  void combine(const Extremes& right) {
    if (right.min < min) min = right.min;
    if (right.max > max) max = right.max;
  }
};

// The extremes of a run of samples (vectorised; equal to the sequential scan).
Extremes sample_extremes(std::span<const double> samples);
// The extremes of a row reduced by min_max_rescale, from its (min, max) pairs: those of the
// row it was reduced from, since every chunk's pair is kept (an all-NaN chunk's (+∞, −∞)
// moves neither end).
Extremes reduced_extremes(std::span<const double> pairs);

// The chunk size min_max_rescale uses for a row of `length` samples; 0 when the row comes back
// unreduced.
std::size_t min_max_chunk(std::size_t length, std::uint64_t target);
// The number of values min_max_rescale gives for a row of `length` samples.
std::size_t min_max_rescaled_length(std::size_t length, std::uint64_t target);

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
