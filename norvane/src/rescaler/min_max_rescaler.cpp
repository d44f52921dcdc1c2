// The min-max rescaler, linspace, and the one scan for the extremes of samples.
#include "norvane/rescaler/min_max_rescaler.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>

#include "measurement/saturate.hpp"

namespace norvane {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// Two doubles side by side; the element-wise `a < b ? a : b` compiles to one minpd-style
// instruction where the target has one.
typedef double Pair __attribute__((vector_size(16)));

// The extremes as the sequential scan finds them: a sample replaces the running minimum only
// when smaller, the running maximum only when larger, so NaN never replaces either and the
// first of several equal extremes is kept. Independent lanes keep the pipeline busy; lanes can
// only disagree with the scan on which zero (+0 or −0) comes first, mended at the end.
Extremes scan(const double* x, std::size_t n) {
  Pair mn0 = {inf, inf}, mn1 = mn0;
  Pair mx0 = {-inf, -inf}, mx1 = mx0;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    Pair a, b;
    std::memcpy(&a, x + i, sizeof a);
    std::memcpy(&b, x + i + 2, sizeof b);
    mn0 = a < mn0 ? a : mn0;
    mx0 = a > mx0 ? a : mx0;
    mn1 = b < mn1 ? b : mn1;
    mx1 = b > mx1 ? b : mx1;
  }
  double lo = inf;
  double hi = -inf;
  for (const double v : {mn0[0], mn0[1], mn1[0], mn1[1]}) lo = v < lo ? v : lo;
  for (const double v : {mx0[0], mx0[1], mx1[0], mx1[1]}) hi = v > hi ? v : hi;
  for (; i < n; ++i) {
    lo = x[i] < lo ? x[i] : lo;
    hi = x[i] > hi ? x[i] : hi;
  }
  // Any extreme other than zero is bit-identical wherever it occurs; a zero extreme is the
  // first sample that compares equal to zero.
  if (lo == 0.0) lo = *std::find(x, x + n, 0.0);
  if (hi == 0.0) hi = *std::find(x, x + n, 0.0);
  return {lo, hi};
}

}  // namespace

Extremes sample_extremes(std::span<const double> samples) {
  return scan(samples.data(), samples.size());
}

Extremes reduced_extremes(std::span<const double> pairs) {
  Extremes e;
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
    if (pairs[i] < e.min) e.min = pairs[i];
    if (pairs[i + 1] > e.max) e.max = pairs[i + 1];
  }
  return e;
}

// ratio ≥ 1 makes the chunk at least 2 samples.
std::size_t min_max_chunk(std::size_t length, std::uint64_t target) {
  if (target == 0) return 0;
  const double ratio = static_cast<double>(length) / static_cast<double>(target);
  if (ratio < 1.0) return 0;
  return measurement::saturating_size(ratio + ratio);
}

std::size_t min_max_rescaled_length(std::size_t length, std::uint64_t target) {
  const std::size_t chunk = min_max_chunk(length, target);
  if (chunk == 0) return length;
  return 2 * (length / chunk + (length % chunk != 0 ? 1 : 0));
}

namespace {

std::vector<double> reduce(std::span<const double> row, std::size_t chunk) {
  const std::size_t length = row.size();
  const std::size_t chunks = length / chunk + (length % chunk != 0 ? 1 : 0);
  std::vector<double> out(2 * chunks);
  const double* data = row.data();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t c = r.begin(); c != r.end(); ++c) {
                        const std::size_t first = c * chunk;
                        const std::size_t n = std::min(chunk, length - first);
                        const Extremes e = scan(data + first, n);
                        out[2 * c] = e.min;
                        out[2 * c + 1] = e.max;
                      }
                    });
  return out;
}

}  // namespace

std::vector<double> min_max_rescale(std::vector<double> row, std::uint64_t target) {
  const std::size_t chunk = min_max_chunk(row.size(), target);
  if (chunk == 0) return row;
  return reduce(row, chunk);
}

std::vector<double> min_max_rescale_copy(std::span<const double> row, std::uint64_t target) {
  const std::size_t chunk = min_max_chunk(row.size(), target);
  if (chunk == 0) return {row.begin(), row.end()};
  return reduce(row, chunk);
}

std::vector<double> linspace(double start, double end, std::uint64_t n) {
  if (n == 0) return {};
  if (n == 1) return {start + (end - start) * 0.5};
  const double step = (end - start) / static_cast<double>(n - 1);
  std::vector<double> out(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) {
                        out[i] = static_cast<double>(i) * step + start;
                      }
                    });
  return out;
}

}  // namespace norvane
