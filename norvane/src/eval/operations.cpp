// The operations at the operator nodes: arithmetic, union, selections, filter, psd, hist, fit, xy.
#include "norvane/operations.hpp"

#include <tbb/parallel_invoke.h>

#include <utility>
#include <variant>

#include "measurement/measurement2d.hpp"
#include "norvane/data/amm.hpp"
#include "norvane/data/filter_rows.hpp"
#include "norvane/data/time_window.hpp"
#include "norvane/data/unit_groups.hpp"
#include "norvane/transformation_ast/histogram.hpp"

namespace norvane {
namespace {

using measurement::Measurement2D;

// Applies one element-wise operation to two one-unit recordings. Gives none when their sampling
// rates differ or when `op` gives no result. The result keeps the left operand's rate, which is
// equal to the right one's after the check.
template <class Combine>
std::optional<GapFreeOneUom> combine(GapFreeOneUom l, GapFreeOneUom r, Combine op) {
  if (!measurement::measurement_eq(l.sampling_rate, r.sampling_rate)) return std::nullopt;
  auto data = op(std::move(l.data), std::move(r.data));
  if (!data) return std::nullopt;
  return GapFreeOneUom{std::move(*data), std::move(l.sampling_rate)};
}

}  // namespace

// The four arithmetic operators differ only in the measurement2d function they pass to combine, so
// each shares its checks: rates must match, and the measurement function must accept the pair.
std::optional<GapFreeOneUom> add_recordings(GapFreeOneUom l, GapFreeOneUom r) {
  return combine(std::move(l), std::move(r), measurement::measurement2d_add);
}
std::optional<GapFreeOneUom> sub_recordings(GapFreeOneUom l, GapFreeOneUom r) {
  return combine(std::move(l), std::move(r), measurement::measurement2d_sub);
}
std::optional<GapFreeOneUom> mul_recordings(GapFreeOneUom l, GapFreeOneUom r) {
  return combine(std::move(l), std::move(r), measurement::measurement2d_mul);
}
std::optional<GapFreeOneUom> div_recordings(GapFreeOneUom l, GapFreeOneUom r) {
  return combine(std::move(l), std::move(r), measurement::measurement2d_div);
}

// Rates must match, as for arithmetic. unite then joins the two data sets into a two-unit
// recording, or gives none when it does not accept them.
std::optional<GapFreeTwoUom> union_recordings(GapFreeOneUom l, GapFreeOneUom r) {
  if (!measurement::measurement_eq(l.sampling_rate, r.sampling_rate)) return std::nullopt;
  return unite(std::move(l.data), std::move(r.data), std::move(l.sampling_rate));
}

// A one-unit recording passes through unchanged only if its unit is exactly `unit`. For a two-unit
// recording, both groups are handed to last_with_only_unit in the order first, second, and the
// chosen group keeps the recording's rate. Either sweep kind gives none.
std::optional<GapFreeOneUom> only_recording(Recording r, measurement::BaseUnit unit) {
  if (auto* one = std::get_if<GapFreeOneUom>(&r)) {
    if (!measurement::uom_is_only(one->data.uom, unit)) return std::nullopt;
    return std::move(*one);
  }
  if (auto* two = std::get_if<GapFreeTwoUom>(&r)) {
    std::vector<Measurement2D> parts;
    parts.push_back(std::move(two->first));
    parts.push_back(std::move(two->second));
    auto chosen = last_with_only_unit(std::move(parts), unit, std::nullopt);
    if (!chosen) return std::nullopt;
    return GapFreeOneUom{std::move(*chosen), two->sampling_rate};
  }
  return std::nullopt;
}

// Narrows every kind to the same [start, end] bounds. The one-unit sweep case rebuilds its
// wrapper, because roi_sweeps_one takes and returns only the sweep set. The others pass the whole
// recording.
Recording roi_recording(Recording r, const measurement::Measurement& start,
                        const measurement::Measurement& end) {
  return std::visit(
      [&](auto&& data) -> Recording {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, GapFreeOneUom>) {
          return roi_gapfree_one(std::move(data), start, end);
        } else if constexpr (std::is_same_v<T, GapFreeTwoUom>) {
          return roi_gapfree_two(std::move(data), start, end);
        } else if constexpr (std::is_same_v<T, SweepsOneUom>) {
          return SweepsOneUom{roi_sweeps_one(std::move(data.data), start, end),
                              std::move(data.sampling_rate)};
        } else {
          return roi_sweeps_two(std::move(data), start, end);
        }
      },
      std::move(r));
}

// Filtering fails only on the gap-free kinds: a measurement that filter_measurement2d refuses, or
// a pair that two_uom_new no longer accepts. Sweep sets are filtered sweep by sweep and
// recollected, with no failure path here.
std::optional<Recording> filter_recording(Recording r, const iir::Filter& filter) {
  if (auto* one = std::get_if<GapFreeOneUom>(&r)) {
    auto data = filter_measurement2d(std::move(one->data), filter);
    if (!data) return std::nullopt;
    return Recording{GapFreeOneUom{std::move(*data), one->sampling_rate}};
  }
  if (auto* two = std::get_if<GapFreeTwoUom>(&r)) {
    // The two groups are independent signals too: filtered side by side.
    std::optional<Measurement2D> first, second;
    tbb::parallel_invoke([&] { first = filter_measurement2d(std::move(two->first), filter); },
                         [&] { second = filter_measurement2d(std::move(two->second), filter); });
    if (!first || !second) return std::nullopt;
    auto pair = two_uom_new(std::move(*first), std::move(*second), two->sampling_rate);
    if (!pair) return std::nullopt;
    return Recording{std::move(*pair)};
  }
  if (auto* sweeps = std::get_if<SweepsOneUom>(&r)) {
    return Recording{SweepsOneUom{collect_sweep_set(filter_sweeps(std::move(sweeps->data), filter)),
                                  sweeps->sampling_rate}};
  }
  auto& two = std::get<SweepsTwoUom>(r);
  return Recording{SweepsTwoUom{collect_sweep_set(filter_sweeps(std::move(two.first), filter)),
                                collect_sweep_set(filter_sweeps(std::move(two.second), filter)),
                                two.sampling_rate}};
}

// Only a one-unit gap-free recording has a spectrum. `n` is the segment length passed to
// psd_measurement2d together with the rate.
std::optional<Spectrum> psd_recording(Recording r, std::uint64_t n) {
  auto* one = std::get_if<GapFreeOneUom>(&r);
  if (!one) return std::nullopt;
  return psd_measurement2d(std::move(one->data), static_cast<std::size_t>(n), one->sampling_rate);
}

std::optional<Histogram> hist_gapfree_one(GapFreeOneUom r, const HistArgs& args) {
  return row_histograms(std::move(r.data), args);
}

std::optional<Histogram> hist_sweeps_one(SweepsOneUom r, const HistArgs& args) {
  return sweep_set_histogram(std::move(r.data), args);
}

// The fit reads the data through Amm and the recording's sampling rate. A failed fit gives none.
std::optional<FitResult> fit_recording(GapFreeOneUom r) {
  auto fit = linear_fit(Amm{std::move(r.data)}, r.sampling_rate);
  if (!fit) return std::nullopt;
  return FitResult{std::move(*fit)};
}

// The second group is passed as x and the first as y, the same order kept_pipe uses for its xy
// step.
std::optional<XyGraph> xy_recording(GapFreeTwoUom r, std::uint64_t bins) {
  return build_xy_graph(Amm{std::move(r.second)}, Amm{std::move(r.first)},
                        static_cast<std::size_t>(bins));
}

}  // namespace norvane
