// Sweep sets: their accessors, common prefix and extremes.
#include "norvane/data/sweep.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <utility>

#include "norvane/data/extremes.hpp"

namespace norvane {

using measurement::Measurement;
using measurement::Measurement2D;
using measurement::Ordering;

SweepSet collect_sweep_set(std::vector<Sweep> sweeps) {
  Measurement rate = sweeps.empty() ? measurement::hertz(0.0) : sweeps.front().sampling_rate;
  return SweepSet{std::move(sweeps), std::move(rate)};
}

measurement::Shape sweep_set_shape(const SweepSet& s) {
  if (s.sweeps.empty()) return {0, 0};
  return measurement::measurement2d_shape(s.sweeps.front().data);
}

std::string sweep_set_unit_text(const SweepSet& s) {
  if (s.sweeps.empty()) return "unknown";
  return measurement2d_unit_text(s.sweeps.front().data);
}

SweepSet sweep_set_common_prefix(SweepSet s) {
  if (s.sweeps.empty()) return s;
  const measurement::Prefix p = s.sweeps.front().data.prefix;
  // A sweep already in the prefix keeps its samples as they are: scaling by 1 would copy every
  // sweep that is shared (the evaluated value stays with the zoom state while it is charted).
  tbb::parallel_for(std::size_t{0}, s.sweeps.size(), [&](std::size_t i) {
    Sweep& sweep = s.sweeps[i];
    if (sweep.data.prefix != p)
      sweep.data = measurement::measurement2d_to_prefix(std::move(sweep.data), p);
    sweep.sampling_rate = s.sampling_rate;
  });
  return s;
}

namespace {

// Each sweep's extreme in parallel, into its own place, then the sweeps in order: the later
// value wins only when strictly better, so ties and incomparable values keep the earlier one.
// The reduction copies nothing: a copy that fails for want of memory inside a parallel
// reduction's join is not something the work pool unwinds safely.
template <class Extreme, class Better>
Measurement sweep_set_extreme(const SweepSet& s, Extreme extreme, Better better) {
  std::vector<Measurement> extremes(s.sweeps.size());
  tbb::parallel_for(std::size_t{0}, s.sweeps.size(),
                    [&](std::size_t i) { extremes[i] = extreme(Amm{s.sweeps[i].data}); });
  // Callers pass sets with at least one sweep; an empty one has no extreme to give.
  if (extremes.empty()) return Measurement{};
  std::size_t best = 0;
  for (std::size_t i = 1; i < extremes.size(); ++i) {
    const auto order = measurement::measurement_partial_cmp(extremes[i], extremes[best]);
    if (order && *order == better) best = i;
  }
  return std::move(extremes[best]);
}

}  // namespace

Measurement sweep_set_max(const SweepSet& s) {
  return sweep_set_extreme(
      s, [](const Amm& a) { return max_value(a); }, Ordering::Greater);
}

Measurement sweep_set_min(const SweepSet& s) {
  return sweep_set_extreme(
      s, [](const Amm& a) { return min_value(a); }, Ordering::Less);
}

std::string measurement2d_unit_text(const Measurement2D& m) {
  return measurement::measurement2d_unit_label(m);
}

}  // namespace norvane
