// Power spectral density: the averaged periodograms of the rows and the Spectrum built of them.
#include "norvane/data/spectrum.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <utility>

#include "memory/memory.hpp"
#include "norvane/data/sweep.hpp"
#include "real_fft.hpp"
#include "support/check.hpp"

namespace norvane {

namespace {

// The averaged periodograms of every row, with `lanes` transforms side by side, each lane on
// its own buffers. Segment spectra are computed in parallel a block at a time and then added
// in segment order, so every sum is the sequential one whatever the number of lanes.
std::vector<std::vector<double>> averaged_periodograms(
    const RowSource& rows, std::size_t n, const RealFft& transform,
    const measurement::Measurement& sampling_rate, std::size_t lanes) {
  const std::size_t m = n / 2;
  const bool even = n % 2 == 0;
  const double d = static_cast<double>(n) * measurement::value_in_hertz(sampling_rate);
  const std::size_t segments = rows.cols / n;
  const std::size_t block = psd_block(m);

  std::vector<std::vector<double>> out;
  out.reserve(rows.rows);
  if (m == 0) {  // n = 1 has no bin but 0 Hz: nothing to transform
    out.resize(rows.rows);
    return out;
  }
  std::vector<std::pair<AlignedBuffer<double>, AlignedBuffer<std::complex<double>>>> buffers;
  buffers.reserve(lanes);
  for (std::size_t i = 0; i < lanes; ++i) {
    buffers.emplace_back(transform.make_input(), transform.make_output());
  }

  std::vector<double> spectra;
  std::vector<std::optional<FftError>> failed;
  for (std::size_t r = 0; r < rows.rows; ++r) {
    std::vector<double> acc(m, 0.0);
    for (std::size_t first = 0; first < segments; first += block) {
      const std::size_t count = std::min(block, segments - first);
      spectra.assign(count * m, 0.0);
      failed.assign(count, std::nullopt);
      tbb::parallel_for(
          std::size_t{0}, std::min(lanes, count),
          [&](std::size_t lane) {
            auto& [in, buf] = buffers[lane];
            for (std::size_t s = lane; s < count; s += lanes) {
              // Read where it lies, or written into the transform's input and changed there.
              const double* seg = rows.read(r, (first + s) * n, n, in.data());
              double sum = 0.0;
              for (std::size_t i = 0; i < n; ++i) sum += seg[i];
              const double mean = sum / static_cast<double>(n);
              for (std::size_t i = 0; i < n; ++i) in.data()[i] = seg[i] - mean;
              if (auto done = transform.process(in, buf); !done) {
                failed[s] = done.error();
                continue;
              }
              double* p = spectra.data() + s * m;
              for (std::size_t k = 1; k <= m; ++k) {
                const std::complex<double> x = buf.data()[k];
                const double mag = std::hypot(x.real(), x.imag());
                const double power = mag * mag;
                p[k - 1] = (even && k == m) ? power / d : 2.0 * power / d;
              }
            }
          },
          tbb::simple_partitioner());
      for (std::size_t s = 0; s < count; ++s) {
        // The buffers come from the transform itself, so they always fit it.
        VOLUK_CHECK(!failed[s], message(*failed[s]).data());
        const double* p = spectra.data() + s * m;
        for (std::size_t k = 0; k < m; ++k) acc[k] += p[k];
      }
    }
    const double sf = static_cast<double>(segments);
    for (double& v : acc) v /= sf;
    out.push_back(std::move(acc));
  }
  return out;
}

}  // namespace

std::vector<std::vector<double>> spectrum_rows(const RowSource& rows, std::size_t n,
                                               const RealFft& transform,
                                               const measurement::Measurement& sampling_rate) {
  VOLUK_CHECK(n >= 1, "a segment holds at least one sample");
  // FFTW takes a transform's scratch while it runs and cannot fail gracefully, so as many
  // transforms run side by side as the memory holds. Without a bin there is nothing to
  // transform, so no memory to find for it.
  const std::size_t lanes =
      n / 2 == 0 ? 1
                 : psd_lanes(n, rows.cols, memory::available(),
                             static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()));
  if (lanes == 0) throw std::bad_alloc();
  return averaged_periodograms(rows, n, transform, sampling_rate, lanes);
}

std::vector<std::vector<double>> spectrum_rows(const measurement::Matrix& rows, std::size_t n,
                                               const RealFft& transform,
                                               const measurement::Measurement& sampling_rate) {
  return spectrum_rows(matrix_rows(rows, measurement::Prefix::None, {}), n, transform,
                       sampling_rate);
}

std::optional<Spectrum> spectrum_new(std::vector<std::vector<double>> power,
                                     measurement::Prefix prefix, measurement::Uom uom,
                                     measurement::Measurement1D frequency) {
  auto matrix = measurement::measurement2d_new(std::move(power), prefix, std::move(uom));
  if (!matrix) return std::nullopt;
  return Spectrum{std::move(*matrix), std::move(frequency)};
}

std::string matrix_unit_text(const Spectrum& s) {
  return measurement2d_unit_text(s.power);
}

std::optional<Spectrum> psd_rows(const RowSource& rows, std::size_t n,
                                 const measurement::Measurement& sampling_rate) {
  // A length past the rows has no segment to average: refused rather than 0 / 0.
  if (n == 0 || rows.rows == 0 || n > rows.cols) return std::nullopt;
  auto transform = RealFft::plan(n);
  if (!transform) return std::nullopt;
  auto power = spectrum_rows(rows, n, *transform, sampling_rate);

  const std::size_t m = power.front().size();
  const double df = measurement::value_in_hertz(sampling_rate) / static_cast<double>(n);
  measurement::Vector f(static_cast<Eigen::Index>(m));
  for (std::size_t k = 1; k <= m; ++k)
    f[static_cast<Eigen::Index>(k - 1)] = static_cast<double>(k) * df;
  measurement::Measurement1D frequency{measurement::uom_of(measurement::BaseUnit::Hertz),
                                       measurement::SharedVector(std::move(f)),
                                       measurement::Prefix::None};
  measurement::Uom unit =
      measurement::uom_mul(measurement::uom_mul(rows.uom, rows.uom),
                           measurement::uom_of(measurement::BaseUnit::Hertz, -1));
  return spectrum_new(std::move(power), rows.prefix, std::move(unit), std::move(frequency));
}

std::optional<Spectrum> psd_measurement2d(measurement::Measurement2D matrix, std::size_t n,
                                          const measurement::Measurement& sampling_rate) {
  return psd_rows(matrix_rows(matrix), n, sampling_rate);
}

}  // namespace norvane
