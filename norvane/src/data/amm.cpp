// Row statistics, extremes, stacking, slicing and time windows of matrices, and union and
// selection by unit.
#include "norvane/data/amm.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "measurement/saturate.hpp"
#include "measurement/uom.hpp"
#include "norvane/memory_bound.hpp"
#include "norvane/rescaler/min_max_rescaler.hpp"
#include "put_rows.hpp"

namespace norvane {

using measurement::Matrix;
using measurement::Measurement;
using measurement::Measurement1D;
using measurement::Measurement2D;
using measurement::SharedMatrix;
using measurement::SharedVector;
using measurement::Vector;

std::string debug_string(const Amm& a) {
  return "Amm(" + measurement::debug_string(a.matrix) + ")";
}

namespace {

// Row sums are taken in fixed blocks of sum_block samples, each block left to right, then the
// block sums left to right: the same bits for any number of threads (a row of one block sums
// exactly as a plain loop), and the blocks of all rows run in parallel.
constexpr Eigen::Index sum_block = Eigen::Index{1} << 15;

// For each row i, the sum over its samples v of term(i, v).
template <class Term>
Vector row_sums(const Matrix& m, Term term) {
  const Eigen::Index rows = m.rows();
  const Eigen::Index cols = m.cols();
  const Eigen::Index blocks = (cols + sum_block - 1) / sum_block;
  std::vector<double> partial(static_cast<std::size_t>(rows * blocks));
  tbb::parallel_for(tbb::blocked_range<Eigen::Index>(0, rows * blocks),
                    [&](const tbb::blocked_range<Eigen::Index>& r) {
                      for (Eigen::Index k = r.begin(); k != r.end(); ++k) {
                        const Eigen::Index i = k / blocks;
                        const Eigen::Index begin = (k % blocks) * sum_block;
                        const Eigen::Index end = std::min(cols, begin + sum_block);
                        const double* x = m.data() + i * cols;
                        double sum = 0.0;
                        for (Eigen::Index j = begin; j < end; ++j) sum += term(i, x[j]);
                        partial[static_cast<std::size_t>(k)] = sum;
                      }
                    });
  Vector sums(rows);
  for (Eigen::Index i = 0; i < rows; ++i) {
    double sum = 0.0;
    for (Eigen::Index b = 0; b < blocks; ++b)
      sum += partial[static_cast<std::size_t>(i * blocks + b)];
    sums[i] = sum;
  }
  return sums;
}

Vector means_of(const Matrix& m) {
  Vector means = row_sums(m, [](Eigen::Index, double v) { return v; });
  const auto n = static_cast<double>(m.cols());
  for (Eigen::Index i = 0; i < means.size(); ++i)
    means[i] = m.cols() == 0 ? std::numeric_limits<double>::quiet_NaN() : means[i] / n;
  return means;
}

Measurement1D per_row(const Amm& a, Vector values) {
  return Measurement1D{a.matrix.uom, SharedVector(std::move(values)), a.matrix.prefix};
}

// Row-major scan in contiguous runs; a run's extremes replace those to their left only when
// strictly better, so NaN and ties keep the earlier sample, as a sequential scan does.
Extremes matrix_extremes(const Matrix& m) {
  const double* p = m.data();
  const std::size_t n = static_cast<std::size_t>(m.size());
  return tbb::parallel_deterministic_reduce(
      tbb::blocked_range<std::size_t>(0, n, 1 << 14), Extremes{},
      [&](const tbb::blocked_range<std::size_t>& r, Extremes left) {
        left.combine(sample_extremes({p + r.begin(), r.size()}));
        return left;
      },
      [](Extremes left, const Extremes& right) {
        left.combine(right);
        return left;
      });
}

}  // namespace

Measurement1D row_means(const Amm& a) {
  return per_row(a, means_of(a.matrix.data.read()));
}

Measurement1D row_stds(const Amm& a) {
  const Matrix& m = a.matrix.data.read();
  const Vector means = means_of(m);
  Vector stds = row_sums(m, [&](Eigen::Index i, double v) {
    const double d = v - means[i];
    return d * d;
  });
  // One sample gives 0 / 0 = NaN; no sample has no deviation at all.
  const auto degrees = static_cast<double>(m.cols() - 1);
  for (Eigen::Index i = 0; i < stds.size(); ++i)
    stds[i] =
        m.cols() == 0 ? std::numeric_limits<double>::quiet_NaN() : std::sqrt(stds[i] / degrees);
  return per_row(a, std::move(stds));
}

Measurement max_value(const Amm& a) {
  return Measurement{matrix_extremes(a.matrix.data.read()).max, a.matrix.prefix, a.matrix.uom};
}

Measurement min_value(const Amm& a) {
  return Measurement{matrix_extremes(a.matrix.data.read()).min, a.matrix.prefix, a.matrix.uom};
}

std::optional<Measurement2D> stack_rows(std::vector<Measurement2D> parts) {
  if (parts.empty()) return std::nullopt;
  const Eigen::Index cols = parts.front().data->cols();
  std::uint64_t rows = 0;
  for (const Measurement2D& p : parts) {
    if (p.data->cols() != cols) return std::nullopt;
    rows += static_cast<std::uint64_t>(p.data->rows());
  }
  if (!fits_in_memory(rows, static_cast<std::uint64_t>(cols) * sizeof(double))) return std::nullopt;
  const measurement::Prefix prefix = parts.front().prefix;
  Matrix out(static_cast<Eigen::Index>(rows), cols);
  Eigen::Index at = 0;
  for (Measurement2D& p : parts) {
    const Matrix& m = p.data.read();
    put_rows(out, at, m, measurement::prefix_ratio(p.prefix, prefix));
    at += m.rows();
    p.data = SharedMatrix();  // release each part once it is copied
  }
  return Measurement2D{SharedMatrix(std::move(out)), prefix, std::move(parts.front().uom)};
}

std::optional<Measurement2D> stack_rows(Measurement2D a, Measurement2D b) {
  std::vector<Measurement2D> parts;
  parts.push_back(std::move(a));
  parts.push_back(std::move(b));
  return stack_rows(std::move(parts));
}

Measurement2D slice_samples(Measurement2D m, std::uint64_t start, std::uint64_t end) {
  const auto n = static_cast<std::uint64_t>(m.data->cols());
  const std::uint64_t s = std::min(start, n);
  const std::uint64_t e = std::max(std::min(end, n), s);
  Matrix out = m.data->middleCols(static_cast<Eigen::Index>(s), static_cast<Eigen::Index>(e - s));
  return Measurement2D{SharedMatrix(std::move(out)), m.prefix, std::move(m.uom)};
}

namespace {

std::uint64_t time_to_index(const Measurement& rate, const Measurement& time) {
  const double hz = measurement::value_in_hertz(rate);
  const double t = measurement::measurement_to_prefix(time, measurement::Prefix::None).value;
  // Divided by the period, not multiplied by the rate: 0.3 s at 10 kHz is index 2999.
  const double period = 1.0 / hz;
  return measurement::saturating_size(t / period);
}

struct Window {
  std::uint64_t start;
  std::uint64_t end;
};

Window window(const Measurement& rate, Eigen::Index cols, const TimeBound& from,
              const TimeBound& to) {
  return Window{from ? time_to_index(rate, *from) : 0,
                to ? time_to_index(rate, *to) : static_cast<std::uint64_t>(cols)};
}

}  // namespace

std::uint64_t one_uom_time_to_index(const OneUom<Measurement2D>& data, const Measurement& time) {
  return time_to_index(data.sampling_rate, time);
}
std::uint64_t one_uom_time_to_index(const Sweep& data, const Measurement& time) {
  return time_to_index(data.sampling_rate, time);
}
std::uint64_t two_uom_time_to_index(const TwoUom<Measurement2D>& data, const Measurement& time) {
  return time_to_index(data.sampling_rate, time);
}

OneUom<Measurement2D> roi_gapfree_one(OneUom<Measurement2D> data, TimeBound from, TimeBound to) {
  const Window w = window(data.sampling_rate, data.data.data->cols(), from, to);
  data.data = slice_samples(std::move(data.data), w.start, w.end);
  return data;
}

TwoUom<Measurement2D> roi_gapfree_two(TwoUom<Measurement2D> data, TimeBound from, TimeBound to) {
  const Window w = window(data.sampling_rate, data.first.data->cols(), from, to);
  data.first = slice_samples(std::move(data.first), w.start, w.end);
  data.second = slice_samples(std::move(data.second), w.start, w.end);
  return data;
}

Sweep roi_sweep(Sweep data, TimeBound from, TimeBound to) {
  const Window w = window(data.sampling_rate, data.data.data->cols(), from, to);
  data.data = slice_samples(std::move(data.data), w.start, w.end);
  return data;
}

SweepSet roi_sweeps_one(SweepSet data, TimeBound from, TimeBound to) {
  // Each task replaces its own sweep in place, so the order is kept.
  tbb::parallel_for(std::size_t{0}, data.sweeps.size(), [&](std::size_t i) {
    data.sweeps[i] = roi_sweep(std::move(data.sweeps[i]), from, to);
  });
  return data;
}

TwoUom<SweepSet> roi_sweeps_two(TwoUom<SweepSet> data, TimeBound from, TimeBound to) {
  data.first = roi_sweeps_one(std::move(data.first), from, to);
  data.second = roi_sweeps_one(std::move(data.second), from, to);
  return data;
}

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
