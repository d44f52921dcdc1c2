// Recordings by kind: shape, sampling rate and the per-row statistics of the eval answer.
#include "norvane/data/recording.hpp"

#include <tbb/parallel_for.h>

#include <utility>

#include "norvane/data/row_statistics.hpp"
#include "support/overloaded.hpp"

namespace norvane {

using measurement::Measurement;
using measurement::Measurement1D;
using measurement::Measurement2D;

namespace {

template <class Stat>
SweepsStats per_sweep(const SweepSet& s, Stat stat) {
  // Each sweep's statistics are its own: computed in parallel, each into its own place.
  SweepsStats out(s.sweeps.size());
  tbb::parallel_for(std::size_t{0}, s.sweeps.size(),
                    [&](std::size_t i) { out[i] = stat(Amm{s.sweeps[i].data}); });
  return out;
}

template <class Stat>
RecordingStats recording_stats(const Recording& r, Stat stat) {
  return std::visit(
      support::Overloaded{
          [&](const GapFreeOneUom& g) -> RecordingStats { return stat(Amm{g.data}); },
          [&](const SweepsOneUom& s) -> RecordingStats { return per_sweep(s.data, stat); },
          [&](const GapFreeTwoUom& g) -> RecordingStats {
            return std::pair{stat(Amm{g.first}), stat(Amm{g.second})};
          },
          [&](const SweepsTwoUom& s) -> RecordingStats {
            return std::pair{per_sweep(s.first, stat), per_sweep(s.second, stat)};
          }},
      r);
}

}  // namespace

Measurement recording_sampling_rate(const Recording& r) {
  return std::visit([](const auto& k) { return k.sampling_rate; }, r);
}

measurement::Shape recording_shape(const Recording& r) {
  return std::visit(
      support::Overloaded{
          [](const GapFreeOneUom& g) { return measurement::measurement2d_shape(g.data); },
          [](const GapFreeTwoUom& g) { return two_uom_shape(g); },
          [](const SweepsOneUom& s) { return sweep_set_shape(s.data); },
          [](const SweepsTwoUom& s) { return sweep_set_shape(s.first); }},
      r);
}

RecordingStats recording_row_means(const Recording& r) {
  return recording_stats(r, [](const Amm& a) { return row_means(a); });
}

RecordingStats recording_row_stds(const Recording& r) {
  return recording_stats(r, [](const Amm& a) { return row_stds(a); });
}

}  // namespace norvane
