// Windows of samples: columns by index, and by time through the sampling rate.
#include "norvane/data/time_window.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "measurement/saturate.hpp"
#include "memory/large_block.hpp"

namespace norvane {

using measurement::Matrix;
using measurement::Measurement;
using measurement::Measurement2D;
using measurement::SharedMatrix;

// Both ends are cut to n and the end is raised to at least the begin, so the window is never
// reversed and never passes n: from 5, to 3, n 10 gives 5..5, which is empty; from 12, to 20, n 10
// gives 10..10.
ColumnWindow clamp_columns(std::uint64_t from, std::uint64_t to, std::uint64_t n) {
  const std::uint64_t begin = std::min(from, n);
  return {static_cast<std::size_t>(begin),
          static_cast<std::size_t>(std::max(std::min(to, n), begin))};
}

ColumnWindow clamp_within(ColumnWindow w, ColumnWindow within) {
  const ColumnWindow cut = clamp_columns(w.begin, w.end, within.size());
  return {within.begin + cut.begin, within.begin + cut.end};
}

// Reversed or out-of-range bounds are clamped first, so the result may have zero columns; the
// chosen columns are copied into a new matrix that keeps the prefix and unit.
Measurement2D slice_samples(Measurement2D m, std::uint64_t start, std::uint64_t end) {
  const ColumnWindow w = clamp_columns(start, end, static_cast<std::uint64_t>(m.data->cols()));
  Matrix out =
      m.data->middleCols(static_cast<Eigen::Index>(w.begin), static_cast<Eigen::Index>(w.size()));
  return Measurement2D{SharedMatrix(std::move(out)), m.prefix, std::move(m.uom)};
}

namespace {

// The time is read in its unprefixed unit, so 300 ms and 0.3 s give the same index. A rate of 0 Hz
// makes the period infinite, and any finite time then gives a quotient of 0.
std::uint64_t time_to_index(const Measurement& rate, const Measurement& time) {
  const double hz = measurement::value_in_hertz(rate);
  const double t = measurement::measurement_to_prefix(time, measurement::Prefix::None).value;
  // Divided by the period, not multiplied by the rate: 0.3 s at 10 kHz is index 2999.
  const double period = 1.0 / hz;
  return measurement::saturating_size(t / period);
}

// The bounds' indices, not yet clamped to the row.
ColumnWindow window(const Measurement& rate, Eigen::Index cols, const TimeBound& from,
                    const TimeBound& to) {
  // An absent bound stands for the row's start or end. A present one may lie past cols or before
  // the other bound; the callers' clamping handles both cases.
  return ColumnWindow{from ? time_to_index(rate, *from) : 0,
                      to ? time_to_index(rate, *to) : static_cast<std::size_t>(cols)};
}

}  // namespace

// Unlike the roi_ functions, this returns the clamped indices themselves, with end never below
// begin and neither above columns.
std::pair<std::uint64_t, std::uint64_t> roi_columns(const Measurement& rate, std::uint64_t columns,
                                                    const TimeBound& from, const TimeBound& to) {
  const ColumnWindow w = window(rate, static_cast<Eigen::Index>(columns), from, to);
  const ColumnWindow cut = clamp_columns(w.begin, w.end, columns);
  return {cut.begin, cut.end};
}

std::uint64_t rate_time_to_index(const Measurement& rate, const Measurement& time) {
  return time_to_index(rate, time);
}

// Each overload converts with the rate stored in its recording, so the same time maps to different
// columns at different rates.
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
  const ColumnWindow w = window(data.sampling_rate, data.data.data->cols(), from, to);
  data.data = slice_samples(std::move(data.data), w.begin, w.end);
  return data;
}

// A single window, computed from first's column count, is cut from both groups. slice_samples
// clamps it against each group's own width, so a narrower second keeps fewer columns.
TwoUom<Measurement2D> roi_gapfree_two(TwoUom<Measurement2D> data, TimeBound from, TimeBound to) {
  const ColumnWindow w = window(data.sampling_rate, data.first.data->cols(), from, to);
  data.first = slice_samples(std::move(data.first), w.begin, w.end);
  data.second = slice_samples(std::move(data.second), w.begin, w.end);
  return data;
}

Sweep roi_sweep(Sweep data, TimeBound from, TimeBound to) {
  const ColumnWindow w = window(data.sampling_rate, data.data.data->cols(), from, to);
  data.data = slice_samples(std::move(data.data), w.begin, w.end);
  return data;
}

SweepSet roi_sweeps_one(SweepSet data, TimeBound from, TimeBound to) {
  // roi_sweep of every sweep. The windows of thousands of sweeps are made at once: their
  // arrays are cut up front from a few mappings in huge pages, then each task fills and
  // replaces its own sweep in place, so the order is kept.
  const std::size_t count = data.sweeps.size();
  // This first pass takes each sweep's window from its own rate and width, and sums the bytes of
  // all windows to size the run below.
  std::vector<ColumnWindow> windows(count);
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Matrix& m = data.sweeps[i].data.data.read();
    const auto [s, e] =
        roi_columns(data.sweeps[i].sampling_rate, static_cast<std::uint64_t>(m.cols()), from, to);
    windows[i] = {s, e};
    bytes += static_cast<std::size_t>(m.rows()) * windows[i].size() * sizeof(double);
  }
  // These start empty and are resized only while the run is open; the run's scope ends before the
  // parallel fill.
  std::vector<Matrix> out(count);
  {
    memory::LargeBlockRun run(bytes);
    for (std::size_t i = 0; i < count; ++i)
      out[i].resize(data.sweeps[i].data.data->rows(), static_cast<Eigen::Index>(windows[i].size()));
  }
  // Each task reads and writes only index i of windows, out and data.sweeps, so no two tasks touch
  // the same element.
  tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) {
    Measurement2D& m = data.sweeps[i].data;
    // Sized as the window already, so the assignment writes into the array cut above.
    out[i] = m.data->middleCols(static_cast<Eigen::Index>(windows[i].begin), out[i].cols());
    // The sweep's matrix is replaced, its prefix kept and its unit moved over. Its sampling rate
    // is left as it was, so later time-to-index conversions still match.
    m = Measurement2D{SharedMatrix(std::move(out[i])), m.prefix, std::move(m.uom)};
  });
  return data;
}

// Each set is windowed on its own, using each sweep's own rate and width, so the two sets' sweeps
// can end up with different column counts.
TwoUom<SweepSet> roi_sweeps_two(TwoUom<SweepSet> data, TimeBound from, TimeBound to) {
  data.first = roi_sweeps_one(std::move(data.first), from, to);
  data.second = roi_sweeps_one(std::move(data.second), from, to);
  return data;
}

}  // namespace norvane
