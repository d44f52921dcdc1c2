// The planned real-input FFT of psd, its buffers and its memory bounds, over FFTW.
#include "real_fft.hpp"

#include <fftw3.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>

#include "memory/large_block.hpp"
#include "memory/memory.hpp"
#include "norvane/data/spectrum.hpp"
#include "support/check.hpp"

namespace norvane {
namespace {

// FFTW's planner and plan destruction are not thread-safe; executing a plan is.
std::mutex& planner_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

FftMemory fft_memory(std::size_t n) {
  // Measured over lengths of every kind up to max_psd_segment (powers of two, products of
  // small primes, twice a prime, primes, whose transforms FFTW builds from a padded
  // convolution): planning peaks below 6.1 × 8n bytes, a plan keeps with its first
  // transform's scratch below 9.1 × 8n, and a running transform's scratch stays below 5.3 × 8n;
  // small lengths add tables of a fixed size. The bounds leave a margin above these.
  const auto reals = static_cast<std::uint64_t>(n) * sizeof(double);
  constexpr std::uint64_t fixed = std::uint64_t{2} << 20;
  return FftMemory{reals + (static_cast<std::uint64_t>(n) / 2 + 1) * sizeof(std::complex<double>),
                   reals * 13 / 2 + fixed, reals * 19 / 2 + fixed, reals * 11 / 2 + fixed};
}

std::size_t psd_lanes(std::size_t n, std::size_t length, std::uint64_t available,
                      std::size_t threads) {
  const std::size_t m = n / 2;
  const std::size_t segments = length / n;
  const std::size_t block = psd_block(m);
  const FftMemory need = fft_memory(n);
  const std::uint64_t spectra_bytes = std::min(block, std::max<std::size_t>(segments, 1)) * m * 8;
  const std::uint64_t reserved = spectra_bytes + m * 8;
  const std::uint64_t fit =
      available > reserved ? (available - reserved) / (need.buffers + need.scratch) : 0;
  return static_cast<std::size_t>(
      std::min<std::uint64_t>({fit, static_cast<std::uint64_t>(threads),
                               std::max<std::uint64_t>(std::min(segments, block), 1)}));
}

void FftwFree::operator()(void* p) const noexcept {
  fftw_free(p);
}

struct RealFft::State {
  fftw_plan plan = nullptr;
  ~State() {
    if (plan == nullptr) return;
    std::lock_guard lock(planner_mutex());
    fftw_destroy_plan(plan);
  }
};

std::string_view message(FftError e) {
  switch (e) {
    case FftError::InputLength:
      return "Input buffer has the wrong length";
    case FftError::OutputLength:
      return "Output buffer has the wrong length";
  }
  return "Unknown transform error";
}

template <class T>
AlignedBuffer<T> AlignedBuffer<T>::zeros(std::size_t n) {
  const std::size_t bytes = std::max<std::size_t>(n, 1) * sizeof(T);
  // Written in full at once, so what the rule reports available is what it takes.
  if (bytes >= memory::large_block_threshold) memory::admit(bytes);
  AlignedBuffer b;
  b.n_ = n;
  b.p_.reset(static_cast<T*>(fftw_malloc(bytes)));
  if (!b.p_) throw std::bad_alloc();
  std::fill_n(b.p_.get(), n, T{});
  return b;
}
template class AlignedBuffer<double>;
template class AlignedBuffer<std::complex<double>>;

std::optional<RealFft> RealFft::plan(std::size_t n) {
  VOLUK_CHECK(n >= 1, "a transform has at least one sample");
  if (n > max_psd_segment) return std::nullopt;
  // Planning, and then one transform beside the plan, must fit before FFTW is called at all;
  // the rule's margin is the headroom left for the rest of the process.
  const FftMemory need = fft_memory(n);
  memory::admit(need.buffers + std::max(need.planning, need.plan));
  // Planning with FFTW_ESTIMATE leaves the buffers untouched; the plan is then run on any
  // fftw_malloc'd buffers of the same lengths (same alignment) through the new-array interface.
  auto in = AlignedBuffer<double>::zeros(n);
  auto out = AlignedBuffer<std::complex<double>>::zeros(n / 2 + 1);
  auto state = std::make_shared<State>();
  {
    std::lock_guard lock(planner_mutex());
    state->plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in.data(),
                                       reinterpret_cast<fftw_complex*>(out.data()), FFTW_ESTIMATE);
  }
  if (state->plan == nullptr) return std::nullopt;
  RealFft fft;
  fft.n_ = n;
  fft.state_ = std::move(state);
  return fft;
}

AlignedBuffer<double> RealFft::make_input() const {
  return AlignedBuffer<double>::zeros(n_);
}

AlignedBuffer<std::complex<double>> RealFft::make_output() const {
  return AlignedBuffer<std::complex<double>>::zeros(n_ / 2 + 1);
}

std::expected<void, FftError> RealFft::process(AlignedBuffer<double>& input,
                                               AlignedBuffer<std::complex<double>>& output) const {
  if (input.size() != n_) return std::unexpected(FftError::InputLength);
  if (output.size() != n_ / 2 + 1) return std::unexpected(FftError::OutputLength);
  fftw_execute_dft_r2c(state_->plan, input.data(), reinterpret_cast<fftw_complex*>(output.data()));
  return {};
}

}  // namespace norvane
