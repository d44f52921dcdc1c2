#pragma once
// Power spectral density: per row, the average of the one-sided periodograms of consecutive
// non-overlapping segments of n samples, each with its mean removed, no window.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "measurement/measurement.hpp"
#include "measurement/measurement2d.hpp"
#include "measurement/prefix.hpp"
#include "measurement/uom.hpp"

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

// Upper bounds of the memory a transform of length n takes, in bytes. FFTW's own allocations
// (the planner's tables, and the scratch of some algorithms while a transform runs) end the
// process when they fail, so they are checked against what is available beforehand.
struct FftMemory {
  std::uint64_t buffers;   // one input and one output
  std::uint64_t planning;  // FFTW's peak while it plans, beside the buffers it plans on
  std::uint64_t plan;      // what the plan keeps, with the scratch of the first running transform
  std::uint64_t scratch;   // FFTW's scratch of each further transform running at the same time
};
FftMemory fft_memory(std::size_t n);

// Memory left free for the rest of the process (the other threads, the answer) when a psd
// decides how much it may take.
inline constexpr std::uint64_t psd_headroom = std::uint64_t{64} << 20;

enum class FftError { InputLength, OutputLength };
std::string_view message(FftError e);

struct FftwFree {
  void operator()(void* p) const noexcept;
};

// A zeroed array from fftw_malloc, so that its alignment is the one the plans were made for.
template <class T>
class AlignedBuffer {
 public:
  static AlignedBuffer zeros(std::size_t n);
  T* data() noexcept { return p_.get(); }
  const T* data() const noexcept { return p_.get(); }
  std::size_t size() const noexcept { return n_; }
  std::span<T> span() noexcept { return {p_.get(), n_}; }

 private:
  std::unique_ptr<T[], FftwFree> p_;
  std::size_t n_ = 0;
};

// A forward real-input FFT of one length, planned once and shared read-only: any number of
// threads may run it at the same time, each on its own buffers.
class RealFft {
 public:
  // Plans on the calling thread. None when n is 0, above max_psd_segment, or FFTW fails;
  // std::bad_alloc when the memory for planning and running one transform is not available.
  static std::optional<RealFft> plan(std::size_t n);

  AlignedBuffer<double> make_input() const;                 // n samples
  AlignedBuffer<std::complex<double>> make_output() const;  // floor(n / 2) + 1 values
  // Transforms n samples into floor(n / 2) + 1 values; the input may be overwritten.
  std::expected<void, FftError> process(AlignedBuffer<double>& input,
                                        AlignedBuffer<std::complex<double>>& output) const;

 private:
  struct State;
  std::size_t n_ = 0;
  std::shared_ptr<State> state_;
};

// One row of floor(n / 2) power values per row of `rows`, in row order. fs in any prefix.
// Runs as many transforms at once as the available memory holds; std::bad_alloc when it
// holds none.
std::vector<std::vector<double>> spectrum_rows(const measurement::Matrix& rows, std::size_t n,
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
// None when n is 0, above max_psd_segment, longer than the rows (no full segment), or the
// matrix has no rows.
std::optional<Spectrum> psd_measurement2d(measurement::Measurement2D matrix, std::size_t n,
                                          const measurement::Measurement& sampling_rate);

}  // namespace norvane
