#pragma once
// Per-row means and sample standard deviations of a kept recording, from its 16-bit samples:
// the very numbers recording_row_means and recording_row_stds give of its widened doubles.
#include "norvane/data/kept_recording.hpp"
#include "norvane/data/recording.hpp"

namespace norvane {

// Both tables, each matrix's means found once: the deviations are summed about them, so the
// samples are widened twice, not three times. The samples are widened block by block, in the
// blocks that the sums run in, so the doubles of a matrix never exist whole.
struct KeptRowStatistics {
  RecordingStats means;
  RecordingStats stds;
};
KeptRowStatistics kept_row_statistics(const KeptRecording& k);

}  // namespace norvane
