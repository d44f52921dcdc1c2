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

// Sweep-order reduction: the later value wins only when strictly better, so ties and
// incomparable values keep the earlier one whatever the split.
template <class Extreme, class Better>
Measurement sweep_set_extreme(const SweepSet& s, Extreme extreme, Better better) {
  struct Partial {
    bool some = false;
    Measurement value;
  };
  auto combine = [&](Partial left, Partial right) -> Partial {
    if (!left.some) return right;
    if (!right.some) return left;
    const auto order = measurement::measurement_partial_cmp(right.value, left.value);
    if (order && *order == better) return right;
    return left;
  };
  Partial result = tbb::parallel_deterministic_reduce(
      tbb::blocked_range<std::size_t>(0, s.sweeps.size()), Partial{},
      [&](const tbb::blocked_range<std::size_t>& r, Partial acc) {
        for (std::size_t i = r.begin(); i != r.end(); ++i)
          acc = combine(std::move(acc), Partial{true, extreme(Amm{s.sweeps[i].data})});
        return acc;
      },
      combine);
  // Callers pass sets with at least one sweep; an empty one has no extreme to give.
  return std::move(result.value);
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
