#pragma once
// A recording kept as the loader read it: each group's channels with their 16-bit samples and
// scaling, the sweeps the loader made of them and the column window cut out of each, widened
// to the loader's doubles only where they are asked for. About a quarter of the doubles.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "abf/channel.hpp"
#include "measurement/measurement.hpp"
#include "measurement/measurement2d.hpp"
#include "measurement/prefix.hpp"
#include "measurement/uom.hpp"
#include "norvane/data/recording.hpp"
#include "norvane/data/time_window.hpp"

namespace norvane {

// One matrix of the loader, or one set of sweeps: a row per channel, in the group's prefix.
struct KeptGroup {
  std::vector<abf::AbfChannel> channels;  // samples shared with the loader, not copied
  std::vector<std::uint32_t> sweeps;      // the channels' sweep of each matrix; {0} gap-free
  std::vector<ColumnWindow> windows;      // one per entry of `sweeps`
  measurement::Prefix prefix = measurement::Prefix::None;
  measurement::Uom uom;
};

// Which Recording alternative the groups make: one or two groups, gap-free or sweeps.
enum class KeptKind { GapFreeTwo, GapFreeOne, SweepsOne, SweepsTwo };

struct KeptRecording {
  KeptKind kind = KeptKind::GapFreeOne;
  std::vector<KeptGroup> groups;  // first, then second for the two-group kinds
  measurement::Measurement sampling_rate;
};

// The bytes the kept samples hold (each channel's array counted once per group).
std::uint64_t kept_bytes(const KeptRecording& k);

// The bytes of the doubles that widening it gives.
std::uint64_t kept_widened_bytes(const KeptRecording& k);

// The time window of roi_recording over the kept form: every matrix's window narrowed as that
// recording's columns are. Samples outside the windows are let go where the windows are of one
// length (a copy of what is inside them).
KeptRecording kept_roi(KeptRecording k, const TimeBound& from, const TimeBound& to);
// The one group whose unit and prefix are those of m, as a one-group gap-free recording; none
// when no group or more than one matches, or the kind has sweeps.
std::optional<KeptRecording> kept_group_of(KeptRecording k, const measurement::Measurement2D& m);

// The group that only_recording keeps of the widened recording: of one gap-free group, that
// group when its unit is made of `unit` alone; of two, the later such; none for sweeps.
std::optional<std::size_t> kept_only_group(const KeptRecording& k, measurement::BaseUnit unit);

// Whether r has the kind, units, prefixes, rates and shapes that widening k gives.
bool kept_matches(const KeptRecording& k, const Recording& r);

// Matrix `sweep` of group `group`, columns [w.begin, w.end) of its window (clamped to it),
// widened as the loader widens them.
measurement::Measurement2D widen_kept_matrix(const KeptGroup& group, std::size_t sweep,
                                             ColumnWindow w);
// Each row of matrix `sweep` of the group, columns [w.begin, w.end) of its window (clamped to
// it), as min_max_rescale_copy reduces them once widened: the same numbers, widened a chunk at a
// time so that the window's doubles never exist. None when the columns are too few to be
// reduced (min_max_chunk gives 0).
std::optional<std::vector<std::vector<double>>> kept_matrix_min_max(const KeptGroup& group,
                                                                    std::size_t sweep,
                                                                    ColumnWindow w,
                                                                    std::uint64_t target);
// Every sweep of the group, columns windows[i] of sweep i's window (clamped to it), widened as
// the loader widens them, in parallel, each sweep carrying `rate`.
SweepSet widen_kept_sweeps(const KeptGroup& group, const std::vector<ColumnWindow>& windows,
                           const measurement::Measurement& rate);
// The whole recording in doubles: the values the loader gave (with the windows cut).
Recording widen_kept(const KeptRecording& k);

}  // namespace norvane
