#pragma once
// A loaded recording: gap-free or sweeps, with one or two unit groups, and its accessors.
// In the two-group kinds the current group is `first` and the voltage group `second`.
#include <utility>
#include <variant>
#include <vector>

#include "measurement/measurement.hpp"
#include "measurement/measurement2d.hpp"
#include "norvane/data/data_kind/two_uom.hpp"
#include "norvane/data/sweep.hpp"

namespace norvane {

using GapFreeTwoUom = TwoUom<measurement::Measurement2D>;
using GapFreeOneUom = OneUom<measurement::Measurement2D>;
using SweepsOneUom = OneUom<SweepSet>;
using SweepsTwoUom = TwoUom<SweepSet>;

// Alternatives in this order: GapFreeTwoUom, GapFreeOneUom, SweepsOneUom, SweepsTwoUom.
using Recording = std::variant<GapFreeTwoUom, GapFreeOneUom, SweepsOneUom, SweepsTwoUom>;

// The recording-level sampling rate, for every kind.
measurement::Measurement recording_sampling_rate(const Recording& r);
// (rows, columns) of the matrix, of first, or of the first sweep of the (first) set.
measurement::Shape recording_shape(const Recording& r);

// Per-row statistics by kind, alternatives in this order: gap-free one group, sweeps of one
// group (one entry per sweep), gap-free two groups (first, second), sweeps of two groups.
using SweepsStats = std::vector<measurement::Measurement1D>;
using RecordingStats =
    std::variant<measurement::Measurement1D, SweepsStats,
                 std::pair<measurement::Measurement1D, measurement::Measurement1D>,
                 std::pair<SweepsStats, SweepsStats>>;

RecordingStats recording_row_means(const Recording& r);
RecordingStats recording_row_stds(const Recording& r);

}  // namespace norvane
