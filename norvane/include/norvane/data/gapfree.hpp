#pragma once
// Loading one recording file: a gap-free file becomes its channels grouped by unit, a file of
// sweeps a current set (unit text containing A) and a voltage set (containing V).
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "abf/abf_reader.hpp"
#include "abf/abf_v2.hpp"
#include "abf/error.hpp"
#include "measurement/measurement2d.hpp"
#include "measurement/prefix.hpp"
#include "measurement/uom.hpp"
#include "norvane/data/kept_recording.hpp"
#include "norvane/data/recording.hpp"
#include "norvane/data/sweep.hpp"
#include "norvane/data/sweeps_cost.hpp"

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
// The recording of the file, or nothing when it cannot be opened or gives no usable data. A
// recording of sweeps that would take more memory than the process can still get is refused
// from its header, before it is read: std::bad_alloc.
[[nodiscard]] std::optional<Recording> load_recording_file(const std::string& path);
// The same recording, and its samples as the file holds them, for keeping it small.
struct LoadedRecording {
  Recording recording;
  KeptRecording kept;
};
[[nodiscard]] std::optional<LoadedRecording> load_recording_file_kept(const std::string& path);

// The file opened by the reader, the recording of sweeps that would not fit refused from the
// header that the reader read (std::bad_alloc), as load_recording_file refuses it.
[[nodiscard]] std::expected<abf::AbfReader, OpenRecordingError> open_recording_reader(
    const std::string& path);
// load_recording_file_kept of an opened file: its samples read whole.
[[nodiscard]] std::optional<LoadedRecording> load_recording_reader_kept(
    const abf::AbfReader& reader);

// What load_recording_file_kept keeps of a file, laid out before any sample is read: every
// channel's samples still empty, each window a whole sweep of `sweep_length` columns, and the
// channel indices of each group. Only for files whose channels are equally long and whose
// sweeps are equally long, where that is exactly the loader's kept form; none for the others.
struct KeptLayout {
  KeptRecording recording;
  std::vector<std::vector<std::uint32_t>> members;  // per group, its channels' indices
  std::uint64_t sweep_length = 0;
};
[[nodiscard]] std::optional<KeptLayout> kept_layout(const abf::AbfLayout& layout);
// The layout's recording with its windows' samples read from the file (one window shared by
// every matrix, as the windows of such a layout stay), each group's channels holding just
// those samples; none when the file no longer holds them. std::bad_alloc, before anything is
// read, when the samples do not fit.
[[nodiscard]] std::optional<KeptRecording> read_kept_windows(const abf::AbfReader& reader,
                                                             KeptLayout layout);

// A matrix row of the loader brought to the group's prefix: times the ratio of the channel's
// prefix to `prefix`, untouched when they are equal.
void scale_row_to_prefix(std::span<double> row, const abf::AbfChannel& channel,
                         measurement::Prefix prefix);
// Samples [from, from + out.size()) of sweep `index` of the channel as the loader writes them
// into a matrix of the group's `prefix`; false, with nothing written, past the sweep.
[[nodiscard]] bool write_channel_row(const abf::AbfChannel& channel, std::uint32_t index,
                                     std::size_t from, std::span<double> out,
                                     measurement::Prefix prefix);

// Distinct channel units in channel order of their first channel (unparsable texts skipped).
std::vector<measurement::Uom> distinct_channel_units(const abf::AbfFile& file);
// Sweep 0 of each channel in physical values widened to doubles, one channel after another in
// the given order, each as it is (no prefix conversion): the row-major samples of a group's
// matrix when the channels are equally long and share their prefix.
std::vector<double> concat_first_sweeps(const std::vector<const abf::AbfChannel*>& channels);
// One matrix per unit (a row per channel), sorted by unit. Channels whose prefix differs from
// the group's first channel are converted to that prefix. Taken by value: a file moved in
// gives up each channel's samples once its group is built.
std::vector<measurement::Measurement2D> gap_free_groups(abf::AbfFile file);
// The set of the channels whose unit text contains `letter` ("A" or "V"); none without sweeps.
[[nodiscard]] std::optional<SweepSet> sweep_set_for_unit(const abf::AbfFile& file,
                                                         std::string_view letter);

}  // namespace norvane
