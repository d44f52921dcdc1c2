#pragma once
// Power spectral density: per row, the average of the one-sided periodograms of consecutive
// non-overlapping segments of n samples, each with its mean removed, no window.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measurement/measurement.hpp"
#include "measurement/measurement2d.hpp"
#include "measurement/prefix.hpp"
#include "measurement/uom.hpp"
#include "norvane/data/row_source.hpp"

namespace norvane {

struct Spectrum {
  // One row per input row, floor(n / 2) columns (bins 1 … floor(n / 2)); the data's prefix,
  // the data unit squared per hertz.
  measurement::Measurement2D power;
  // k × (fs / n) for k = 1 … floor(n / 2), in hertz, no prefix.
  measurement::Measurement1D frequency;
};

// Largest segment length psd plans a transform for; a user-typed length above it gives no
// result.
inline constexpr std::size_t max_psd_segment = std::size_t{1} << 24;

class RealFft;  // the planned transform (src/data/real_fft.hpp)

// One row of floor(n / 2) power values per row of `rows`, in row order. fs in any prefix.
// n ≥ 1, and `transform` is planned for n (checked; psd_measurement2d refuses other lengths);
// a row shorter than n has no segment and gives NaN. Runs as many transforms at once as the
// available memory holds; std::bad_alloc when it holds none.
std::vector<std::vector<double>> spectrum_rows(const measurement::Matrix& rows, std::size_t n,
                                               const RealFft& transform,
                                               const measurement::Measurement& sampling_rate);
// The same over rows read a segment at a time (into the transform's input where they are not
// in place), so that the rows' samples never need to exist whole.
std::vector<std::vector<double>> spectrum_rows(const RowSource& rows, std::size_t n,
                                               const RealFft& transform,
                                               const measurement::Measurement& sampling_rate);

// None when the rows do not form a matrix (no rows, or rows of different lengths).
std::optional<Spectrum> spectrum_new(std::vector<std::vector<double>> power,
                                     measurement::Prefix prefix, measurement::Uom uom,
                                     measurement::Measurement1D frequency);
inline measurement::Measurement1D spectrum_frequency(const Spectrum& s) {
  return s.frequency;
}
// Unit text of the power matrix, such as "mV²/Hz".
std::string matrix_unit_text(const Spectrum& s);

// The whole psd(n) of a matrix: plans one transform of length n and builds the Spectrum.
// This is where the segment length is decided: none when n is 0, longer than the rows (no full
// segment), above max_psd_segment (no transform is planned), or the matrix has no rows.
std::optional<Spectrum> psd_measurement2d(measurement::Measurement2D matrix, std::size_t n,
                                          const measurement::Measurement& sampling_rate);
// psd_measurement2d of rows read a segment at a time: the same bounds, the same spectrum.
std::optional<Spectrum> psd_rows(const RowSource& rows, std::size_t n,
                                 const measurement::Measurement& sampling_rate);

}  // namespace norvane
