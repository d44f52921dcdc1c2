#pragma once
// The forward real-input FFT that psd runs on every segment: one plan of one length, shared by
// the threads, its buffers, and the bounds of the memory it takes.
#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace norvane {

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

// The segments of a row whose spectra of `bins` values a psd holds at once: about 32 MiB.
inline std::size_t psd_block(std::size_t bins) {
  return std::max<std::size_t>(1, (std::size_t{1} << 22) / std::max<std::size_t>(bins, 1));
}

// How many transforms of length n a psd over rows of `length` samples runs side by side: as
// many as `available` bytes (what the memory rule leaves, its margin held back) hold, each
// with its buffers and FFTW's scratch, beside the spectra of one block and the row's sums; at most
// `threads`, and at most the segments of one block (at least 1). 0 when not one fits.
std::size_t psd_lanes(std::size_t n, std::size_t length, std::uint64_t available,
                      std::size_t threads);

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
  // Plans on the calling thread. n ≥ 1 (checked). None when n is above max_psd_segment (the
  // longest transform psd takes), or FFTW fails; std::bad_alloc when the memory for planning
  // and running one transform is not available.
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

}  // namespace norvane
