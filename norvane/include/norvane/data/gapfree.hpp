#pragma once
// Loading one recording file: a gap-free file becomes its channels grouped by unit, a file of
// sweeps a current set (unit text containing A) and a voltage set (containing V).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "abf/abf_reader.hpp"
#include "abf/abf_v2.hpp"
#include "abf/error.hpp"
#include "measurement/measurement2d.hpp"
#include "measurement/uom.hpp"
#include "norvane/data/channel_rows.hpp"
#include "norvane/data/recording.hpp"
#include "norvane/data/sweep_sets.hpp"

namespace norvane {

enum class RecordingKind { GapFree, Sweeps };

struct OpenedRecording {
  abf::AbfFile file;
  RecordingKind kind = RecordingKind::GapFree;
};

enum class OpenRecordingErrorKind { PathDoesNotExist, Reader };
struct OpenRecordingError {
  OpenRecordingErrorKind kind = OpenRecordingErrorKind::PathDoesNotExist;
  std::error_code os_error{};  // for PathDoesNotExist: why the metadata could not be read
  abf::OpenError reader{};     // for Reader only
};
// "Path does not exist", or the reader's text.
std::string message(const OpenRecordingError& e);

// Fails when the path's metadata cannot be read (following links) or the reader fails.
[[nodiscard]] std::expected<OpenedRecording, OpenRecordingError> open_recording(
    const std::string& path);
// The file opened by the reader, a recording of sweeps that would take more memory than the
// process can still get refused from the header that the reader read (std::bad_alloc).
[[nodiscard]] std::expected<abf::AbfReader, OpenRecordingError> open_recording_reader(
    const std::string& path);
// The recording of the file, or nothing when it cannot be opened or gives no usable data; a
// recording of sweeps that would not fit is refused before it is read, as the reader opens it.
[[nodiscard]] std::optional<Recording> load_recording_file(const std::string& path);
// The recording that load_recording_file makes of a file read whole.
[[nodiscard]] std::optional<Recording> recording_of_file(abf::AbfFile file);

// Distinct channel units in channel order of their first channel (unparsable texts skipped).
std::vector<measurement::Uom> distinct_channel_units(const abf::AbfFile& file);
// The channels of each distinct unit, by index in map order, sorted by unit (stable): the
// groups of gap_free_groups before those whose channels differ in length are dropped.
struct UnitChannels {
  measurement::Uom uom;
  std::vector<std::uint32_t> members;
};
std::vector<UnitChannels> unit_channels(const abf::AbfFile& file);
// Sweep 0 of each channel in physical values widened to doubles, one channel after another in
// the given order, each as it is (no prefix conversion): the row-major samples of a group's
// matrix when the channels are equally long and share their prefix.
std::vector<double> concat_first_sweeps(const std::vector<const abf::AbfChannel*>& channels);
// One matrix per unit (a row per channel), sorted by unit. Channels whose prefix differs from
// the group's first channel are converted to that prefix. Taken by value: a file moved in
// gives up each channel's samples once its group is built.
std::vector<measurement::Measurement2D> gap_free_groups(abf::AbfFile file);

// Two gap-free groups in sorted order put in the order of a pair: the later of the sorted two
// is `first` (currents before voltages, but seconds or hertz before currents). Any other count
// is left as it is.
template <class Group>
void to_pair_order(std::vector<Group>& sorted) {
  if (sorted.size() == 2) std::swap(sorted[0], sorted[1]);
}

}  // namespace norvane
