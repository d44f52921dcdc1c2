#pragma once
// The operations at the operator nodes of an expression. Each takes its operands by value and
// gives a new value, or nothing; the evaluator turns nothing into the node's error.
#include <cstdint>
#include <optional>

#include "iir/filter.hpp"
#include "measurement/measurement.hpp"
#include "measurement/prefix.hpp"
#include "norvane/data/fit.hpp"
#include "norvane/data/histogram.hpp"
#include "norvane/data/recording.hpp"
#include "norvane/data/spectrum.hpp"
#include "norvane/data/xy_graph.hpp"

namespace norvane {

// Equal sampling rates, equal units and equal shapes; L converted to R's prefix.
[[nodiscard]] std::optional<GapFreeOneUom> add_recordings(GapFreeOneUom l, GapFreeOneUom r);
[[nodiscard]] std::optional<GapFreeOneUom> sub_recordings(GapFreeOneUom l, GapFreeOneUom r);
// Equal sampling rates and shapes: pairing samples taken at different times means nothing.
[[nodiscard]] std::optional<GapFreeOneUom> mul_recordings(GapFreeOneUom l, GapFreeOneUom r);
[[nodiscard]] std::optional<GapFreeOneUom> div_recordings(GapFreeOneUom l, GapFreeOneUom r);
// first = L, second = R; equal rates and shapes that pair.
[[nodiscard]] std::optional<GapFreeTwoUom> union_recordings(GapFreeOneUom l, GapFreeOneUom r);

// The gap-free data whose unit is made of `unit` only; of a pair, the second when both are.
[[nodiscard]] std::optional<GapFreeOneUom> only_recording(Recording r, measurement::BaseUnit unit);
// For the time window: a copy of the recording's sampling rate, and that rate's unit.
inline measurement::Measurement recording_sampling_rate_copy(const Recording& r) {
  return recording_sampling_rate(r);
}
inline measurement::Uom recording_sampling_rate_uom(const Recording& r) {
  return recording_sampling_rate(r).uom;
}
// Columns from index(start) up to index(end), every kind; never fails.
Recording roi_recording(Recording r, const measurement::Measurement& start,
                        const measurement::Measurement& end);
// Every row through its own fresh copy of the filter.
[[nodiscard]] std::optional<Recording> filter_recording(Recording r, const iir::Filter& filter);
// The counts typed by the user are bounded once, by the data kind that uses them; the
// operations below hand them on unchecked, and a refused count is no result.
// One-unit gap-free only; the segment length is psd_measurement2d's to refuse.
[[nodiscard]] std::optional<Spectrum> psd_recording(Recording r, std::uint64_t n);
// The bin count is row_histograms' and sweep_set_histogram's to refuse.
[[nodiscard]] std::optional<Histogram> hist_gapfree_one(GapFreeOneUom r, const HistArgs& args);
[[nodiscard]] std::optional<Histogram> hist_sweeps_one(SweepsOneUom r, const HistArgs& args);
// None for a recording without samples (linear_fit's refusal).
[[nodiscard]] std::optional<FitResult> fit_recording(GapFreeOneUom r);
// x = second, y = first; the bin count is build_xy_graph's to refuse.
[[nodiscard]] std::optional<XyGraph> xy_recording(GapFreeTwoUom r, std::uint64_t bins);

}  // namespace norvane
